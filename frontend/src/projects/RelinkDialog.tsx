// Import as editor: link each clip of somebody else's project to a file here.
import { useAppStore } from "../store/appStore";
import { formatTime } from "../store/formatTime";
import "./relink.css";

export function RelinkDialog() {
  const relink = useAppStore((s) => s.relink);
  const cancelRelink = useAppStore((s) => s.cancelRelink);
  const relinkAutoFolder = useAppStore((s) => s.relinkAutoFolder);
  const relinkManual = useAppStore((s) => s.relinkManual);
  const finishRelink = useAppStore((s) => s.finishRelink);
  if (!relink) return null;
  const unresolved = relink.items.filter((it) => it.resolved === null).length;

  return (
    <div className="modal-backdrop layer-relink" onClick={() => cancelRelink()}>
      <div className="modal" data-view="relink" onClick={(e) => e.stopPropagation()}>
        <div className="modal-title">Import as editor</div>
        <div className="dim setup-desc">
          Link each clip in this project to a video file on this machine.{" "}
          {unresolved > 0 ? (
            <span className="warn">{unresolved} clip(s) still need a file.</span>
          ) : (
            <span className="ok">All clips are linked.</span>
          )}
        </div>
        <div className="setup-row">
          <span>Auto-link missing clips by filename from a folder:</span>
          <button className="small-btn" onClick={() => void relinkAutoFolder()}>
            Auto-Link Folder…
          </button>
        </div>
        <div className="relink-list">
          {relink.items.map((it, i) => (
            <div className="relink-row" key={i}>
              <span className="relink-name" title={"Original: " + it.clip.path}>
                {it.clip.name}
              </span>
              <span className="dim">{formatTime(it.clip.duration)}</span>
              <span className={"relink-path " + (it.resolved !== null ? "ok" : "warn")} title={it.resolved ?? ""}>
                {/* The bidi isolate keeps a path's slashes in place in the right-to-left box. */}
                <bdi>{it.resolved ?? "missing"}</bdi>
              </span>
              <button className="small-btn" onClick={() => void relinkManual(it.clip.id)}>
                Browse…
              </button>
            </div>
          ))}
        </div>
        <div className="modal-footer">
          <span className="dim">Unlinked clips keep their notes but can't play until linked.</span>
          <span className="relink-actions">
            <button className="small-btn primary" onClick={() => void finishRelink()}>
              Open Project
            </button>
            <button className="small-btn" onClick={() => cancelRelink()}>
              Cancel
            </button>
          </span>
        </div>
      </div>
    </div>
  );
}
