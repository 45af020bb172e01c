import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAppStore, useAppStore } from "../store/appStore";
import { clip } from "../testing/fixtures";
import { RelinkDialog } from "./RelinkDialog";

const st = () => useAppStore.getState();
const data = { version: 1, clips: [], notes: [], beepTrack: null, trackNames: {} };

beforeEach(() => resetAppStore());
afterEach(cleanup);

describe("RelinkDialog", () => {
  it("shows nothing without a session", () => {
    const { container } = render(<RelinkDialog />);
    expect(container.innerHTML).toBe("");
  });

  it("lists the items with their state and wires its buttons", () => {
    const relinkManual = vi.fn(async () => {});
    const relinkAutoFolder = vi.fn(async () => {});
    const finishRelink = vi.fn(async () => {});
    useAppStore.setState({
      relinkManual,
      relinkAutoFolder,
      finishRelink,
      relink: {
        path: "/in/show.nbproj",
        data,
        items: [
          { clip: clip("a", 65, { path: "/their/a.mp4", name: "a.mp4" }), resolved: "/here/a.mp4" },
          { clip: clip("b", 5, { path: "/their/b.mp4", name: "b.mp4" }), resolved: null },
        ],
      },
    });
    const view = render(<RelinkDialog />);
    const text = view.container.textContent!;
    expect(text).toContain("Import as editor");
    expect(text).toContain("Link each clip in this project to a video file on this machine. 1 clip(s) still need a file.");
    expect(view.getByText("1 clip(s) still need a file.").className).toBe("warn");
    const rows = view.container.querySelectorAll(".relink-row");
    expect(rows).toHaveLength(2);
    expect(rows[0].querySelector(".relink-name")!.getAttribute("title")).toBe("Original: /their/a.mp4");
    expect(rows[0].textContent).toContain("1:05");
    expect(rows[0].querySelector(".relink-path")!.className).toBe("relink-path ok");
    expect(rows[1].querySelector(".relink-path")!.className).toBe("relink-path warn");
    expect(rows[1].querySelector(".relink-path")!.textContent).toBe("missing");
    fireEvent.click(rows[1].querySelector("button")!);
    expect(relinkManual).toHaveBeenCalledWith("b");
    fireEvent.click(view.getByText("Auto-Link Folder\u2026"));
    expect(relinkAutoFolder).toHaveBeenCalled();
    fireEvent.click(view.getByText("Open Project"));
    expect(finishRelink).toHaveBeenCalled();
    expect(view.getAllByText("Browse\u2026")).toHaveLength(2);
    // Clicks inside stay inside; the backdrop cancels.
    fireEvent.click(view.container.querySelector(".modal")!);
    expect(st().relink).not.toBeNull();
    fireEvent.click(view.container.querySelector(".modal-backdrop")!);
    expect(st().relink).toBeNull();
  });

  it("says when every clip is linked", () => {
    useAppStore.setState({
      relink: { path: "/p", data, items: [{ clip: clip("a", 1), resolved: "/x/a.mp4" }] },
    });
    const view = render(<RelinkDialog />);
    expect(view.getByText("All clips are linked.").className).toBe("ok");
  });
});
