// Stand-ins that hold the place of views still to come, so the layout is
// the real one meanwhile. Each is labelled with the view it stands for.
import { useAppStore } from "../store/appStore";
import { formatTime } from "../store/formatTime";
import { baseName } from "../platform";
import { BEEP_FILE_NAME, BEEP_URL } from "../assets/beep";

function Label({ text }: { text: string }) {
  return <div className="placeholder-label">{text}</div>;
}

export function TopBarPlaceholder() {
  const setSetupOpen = useAppStore((s) => s.setSetupOpen);
  const setAboutOpen = useAppStore((s) => s.setAboutOpen);
  const newProject = useAppStore((s) => s.newProject);
  const openProject = useAppStore((s) => s.openProject);
  const importAsEditor = useAppStore((s) => s.importAsEditor);
  const importVideos = useAppStore((s) => s.importVideos);
  const projectPath = useAppStore((s) => s.projectPath);
  const clips = useAppStore((s) => s.clips);
  return (
    <div className="top-bar placeholder" data-view="top-bar">
      <button className="small-btn" onClick={() => void newProject()}>
        New
      </button>
      <button className="small-btn" onClick={() => void openProject()}>
        Open
      </button>
      <button className="small-btn" onClick={() => void importAsEditor()}>
        Import as Editor
      </button>
      <button className="small-btn primary" onClick={() => void importVideos()}>
        + Import Videos
      </button>
      <span title={projectPath ?? ""}>{projectPath ? baseName(projectPath) : "No project"}</span>
      <span className="dim">{clips.length} clip(s)</span>
      <span className="dim" data-view="clip-names">
        {clips.map((c) => c.name + (c.processed ? "" : " (processing)")).join(", ")}
      </span>
      <Label text="Top bar" />
      <div className="spacer" />
      <TimeDisplay />
      <button className="small-btn" onClick={() => setSetupOpen(true)}>
        Setup
      </button>
      <button className="small-btn" onClick={() => setAboutOpen(true)}>
        About
      </button>
    </div>
  );
}

function TimeDisplay() {
  const now = useAppStore((s) => s.currentTime);
  const total = useAppStore((s) => s.totalDuration());
  return (
    <span className="dim">
      {formatTime(now)} / {formatTime(total)}
    </span>
  );
}

export function PlayerPlaceholder() {
  return (
    <div className="player placeholder" data-view="player">
      <Label text="Player" />
    </div>
  );
}

export function TransportPlaceholder() {
  return (
    <div className="mixer placeholder" data-view="transport">
      <Label text="Transport" />
    </div>
  );
}

export function NotesPanePlaceholder() {
  return (
    <div className="panel" data-view="notes">
      <div className="panel-header">
        <span className="panel-title">Keystones</span>
      </div>
      <div className="hint">Keystones pane</div>
    </div>
  );
}

export function TranscriptPanePlaceholder() {
  return (
    <div className="panel" data-view="transcript">
      <div className="panel-header">
        <span className="panel-title">Transcript</span>
      </div>
      <div className="hint">Transcript pane</div>
    </div>
  );
}

export function TimelinePlaceholder() {
  return (
    <div className="timeline-wrap placeholder" data-view="timeline">
      <Label text="Timeline" />
    </div>
  );
}

export function SetupDialogPlaceholder() {
  const open = useAppStore((s) => s.setupOpen);
  const ffmpeg = useAppStore((s) => s.ffmpeg);
  const setSetupOpen = useAppStore((s) => s.setSetupOpen);
  if (!open) return null;
  return (
    <div className="modal-backdrop" onClick={() => setSetupOpen(false)}>
      <div className="modal" data-view="setup" onClick={(e) => e.stopPropagation()}>
        <div className="modal-title">Setup</div>
        <div className="setup-desc">
          ffmpeg:{" "}
          {ffmpeg?.found ? <span className="ok">found ({ffmpeg.source})</span> : <span className="warn">not found</span>}
        </div>
        <div className="setup-desc">
          <a href={BEEP_URL} download={BEEP_FILE_NAME}>
            Beep marker sound
          </a>
        </div>
        <div className="modal-footer">
          <span className="dim">Setup dialog</span>
          <button className="small-btn" onClick={() => setSetupOpen(false)}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

export function AboutDialogPlaceholder() {
  const open = useAppStore((s) => s.aboutOpen);
  const appVersion = useAppStore((s) => s.appVersion);
  const setAboutOpen = useAppStore((s) => s.setAboutOpen);
  if (!open) return null;
  return (
    <div className="modal-backdrop" onClick={() => setAboutOpen(false)}>
      <div className="modal" data-view="about" onClick={(e) => e.stopPropagation()}>
        <div className="modal-title">Nabrisk</div>
        <div className="dim">
          {appVersion ? `v${appVersion} - ` : ""}Local review and transcription of recordings
        </div>
        <div className="modal-footer">
          <span className="dim">About dialog</span>
          <button className="small-btn" onClick={() => setAboutOpen(false)}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
