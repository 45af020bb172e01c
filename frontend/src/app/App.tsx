import { useEffect, useState } from "react";
import { RelinkDialog } from "../projects/RelinkDialog";
import { MessageLine } from "./ToastText";
import { DEFAULT_NOTES_WIDTH, DEFAULT_TRANS_WIDTH, dragFirstSplitter, dragSecondSplitter, type PaneWidths } from "./paneWidth";
import { Splitter } from "./Splitter";
import { startUp } from "./startup";
import {
  AboutDialogPlaceholder,
  NotesPanePlaceholder,
  PlayerPlaceholder,
  SetupDialogPlaceholder,
  TimelinePlaceholder,
  TopBarPlaceholder,
  TranscriptPanePlaceholder,
  TransportPlaceholder,
} from "./placeholders";
import "../styles/tokens.css";
import "../styles/shared.css";
import "../styles/placeholders.css";

export const DROP_OVERLAY_TEXT = "Drop videos to append to the timeline";

export function App() {
  const [dragging, setDragging] = useState(false);
  const [widths, setWidths] = useState<PaneWidths>({ notes: DEFAULT_NOTES_WIDTH, trans: DEFAULT_TRANS_WIDTH });

  useEffect(() => startUp(setDragging), []);

  return (
    <div className="app">
      <TopBarPlaceholder />
      <div className="main-row">
        <div className="left-col">
          <PlayerPlaceholder />
          <TransportPlaceholder />
        </div>
        <Splitter onDrag={(dx) => setWidths((w) => dragFirstSplitter(w, dx))} />
        <div className="pane-wrap" style={{ width: widths.notes }}>
          <NotesPanePlaceholder />
        </div>
        <Splitter onDrag={(dx) => setWidths((w) => dragSecondSplitter(w, dx))} />
        <div className="pane-wrap" style={{ width: widths.trans }}>
          <TranscriptPanePlaceholder />
        </div>
      </div>
      <TimelinePlaceholder />
      <SetupDialogPlaceholder />
      <RelinkDialog />
      <AboutDialogPlaceholder />
      {dragging && (
        <div className="drop-overlay">
          <div className="drop-overlay-inner">{DROP_OVERLAY_TEXT}</div>
        </div>
      )}
      <MessageLine />
    </div>
  );
}
