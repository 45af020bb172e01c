export const DEFAULT_NOTES_WIDTH = 290;
export const DEFAULT_TRANS_WIDTH = 430;

/** A pane stays between the minimum and max(700, 42 % of the window's width now). */
export function clampPaneWidth(width: number, minimum = 160): number {
  const max = Math.max(700, 0.42 * window.innerWidth);
  return Math.min(Math.max(width, minimum), max);
}

export interface PaneWidths {
  notes: number;
  trans: number;
}

/** First splitter: dragging right narrows the notes pane. */
export function dragFirstSplitter(w: PaneWidths, dx: number): PaneWidths {
  return { ...w, notes: clampPaneWidth(w.notes - dx) };
}

/** Second splitter: the notes pane grows by what the transcript pane gives up. */
export function dragSecondSplitter(w: PaneWidths, dx: number): PaneWidths {
  const s = clampPaneWidth(w.notes + dx);
  return { notes: s, trans: clampPaneWidth(w.trans - (s - w.notes)) };
}
