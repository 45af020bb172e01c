import { Fragment } from "react";
import { openUrl } from "../platform";
import { useAppStore } from "../store/appStore";
import { errorText } from "../store/errorText";

const LINK = /(https?:\/\/\S+)/;

/** Pieces of a message: web links (up to the next white space) and plain text. */
export function splitLinks(text: string): { text: string; link: boolean }[] {
  return text
    .split(LINK)
    .filter((p) => p !== "")
    .map((p) => ({ text: p, link: /^https?:\/\//.test(p) }));
}

/** The address opened for a link: trailing ".", "," and ")" belong to the sentence. */
export function linkTarget(piece: string): string {
  return piece.replace(/[.,)]+$/, "");
}

export function ToastText({ text }: { text: string }) {
  return (
    <>
      {splitLinks(text).map((p, i) =>
        p.link ? (
          <a
            key={i}
            className="toast-link"
            onClick={(e) => {
              e.preventDefault();
              e.stopPropagation(); // opening a link keeps the message
              openUrl(linkTarget(p.text)).catch((err) =>
                useAppStore.getState().setError("Couldn't open link: " + errorText(err)),
              );
            }}
          >
            {p.text}
          </a>
        ) : (
          <Fragment key={i}>{p.text}</Fragment>
        ),
      )}
    </>
  );
}

export function MessageLine() {
  const error = useAppStore((s) => s.error);
  const setError = useAppStore((s) => s.setError);
  if (!error) return null;
  return (
    <div className="toast error" role="status" onClick={() => setError(null)}>
      <ToastText text={error} />
      <span className="toast-close">×</span>
    </div>
  );
}
