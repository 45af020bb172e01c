import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAppStore, useAppStore } from "../store/appStore";
import { installBridge, settle, type FakeBridge } from "../testing/fakeBridge";
import { App, DROP_OVERLAY_TEXT } from "./App";
import { clampPaneWidth, dragFirstSplitter, dragSecondSplitter } from "./paneWidth";

const st = () => useAppStore.getState();

beforeEach(() => {
  resetAppStore();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__NABRISK_BRIDGE__;
});

async function mount(bridge: FakeBridge) {
  const view = render(<App />);
  await act(() => settle(20));
  void bridge;
  return view;
}

describe("start-up", () => {
  it.each([
    ["found", { found: true, source: "path" }, false],
    ["not found", { found: false, source: null }, true],
    ["failing", () => Promise.reject("ffmpeg check failed"), true],
  ])("ffmpeg %s -> setup open %s", async (_name, status, setupOpen) => {
    const bridge = installBridge({ ffmpeg_status: status });
    const view = await mount(bridge);
    expect(st().setupOpen).toBe(setupOpen);
    expect(view.container.querySelector('[data-view="setup"]') !== null).toBe(setupOpen);
    expect(st().appVersion).toBe("26.0.3");
    expect(st().whisper).toEqual({ binary: null, models: [], vc_runtime: true });
    if (typeof status === "function") expect(st().error).toBe("ffmpeg check failed");
  });

  it("asks in order and subscribes to drops and the three progress events", async () => {
    const bridge = installBridge();
    await mount(bridge);
    expect(bridge.commands()).toEqual([
      "is_store_build",
      "whisper_status",
      "support_info",
      "ffmpeg_status",
      "plugin:updater|check",
    ]);
    expect([...bridge.handlers.keys()].sort()).toEqual(
      ["download_progress", "nabrisk://drag-drop", "pipeline_progress", "transcribe_progress"].sort(),
    );
  });

  it("keeps appVersion empty when support_info fails", async () => {
    const bridge = installBridge({ support_info: () => Promise.reject("boom") });
    await mount(bridge);
    expect(st().appVersion).toBe("");
    expect(st().error).toBeNull();
  });

  it("feeds progress events into the store and shows the drop overlay", async () => {
    const bridge = installBridge();
    const view = await mount(bridge);
    act(() => bridge.emit("pipeline_progress", { clip_id: "c", stage: "audio", track: 0, progress: 0.3 }));
    expect(st().jobs.c.progress).toBe(0.3);
    act(() => bridge.emit("nabrisk://drag-drop", { type: "over" }));
    expect(view.getByText(DROP_OVERLAY_TEXT)).toBeTruthy();
    act(() => bridge.emit("nabrisk://drag-drop", { type: "drop", paths: ["/x/readme.txt"] }));
    expect(view.queryByText(DROP_OVERLAY_TEXT)).toBeNull();
    expect(view.getByRole("status").textContent).toContain("No supported video files in drop.");
  });

  it("removes every subscription and handler when it goes away", async () => {
    const bridge = installBridge();
    const view = await mount(bridge);
    expect(bridge.listenerCount()).toBe(4);
    view.unmount();
    expect(bridge.listenerCount()).toBe(0);
    fireEvent.keyDown(window, { key: "k" });
    expect(st().playing).toBe(false);
  });

  it("drops subscriptions granted after it went away", async () => {
    const bridge = installBridge();
    const view = render(<App />);
    view.unmount();
    await act(() => settle(20));
    expect(bridge.listenerCount()).toBe(0);
  });
});

describe("update check", () => {
  it("never asks the updater in a store install", async () => {
    const bridge = installBridge({ is_store_build: true });
    await mount(bridge);
    expect(bridge.commands()).not.toContain("plugin:updater|check");
  });

  it.each([
    ["Update", true],
    ["Later", false],
  ])("answer %s installs: %s", async (answer, installs) => {
    const bridge = installBridge({
      "plugin:updater|check": { version: "27.0.0", notes: "Faster.", date: null },
      "plugin:dialog|message": answer,
      "plugin:updater|download_and_install": null,
      "plugin:process|restart": null,
    });
    await mount(bridge);
    const ask = bridge.calls.find((c) => c.cmd === "plugin:dialog|message")!;
    expect(ask.args).toEqual({
      message: "Nabrisk 27.0.0 is available.\n\nFaster.\n\nUpdate now? The app will restart.",
      options: { title: "Update available", kind: "info", buttons: { ok: "Update", cancel: "Later" } },
    });
    const cmds = bridge.commands();
    expect(cmds.includes("plugin:updater|download_and_install")).toBe(installs);
    expect(cmds.includes("plugin:process|restart")).toBe(installs);
    if (installs) expect(cmds.indexOf("plugin:process|restart")).toBeGreaterThan(cmds.indexOf("plugin:updater|download_and_install"));
  });

  it("only warns on the console when it fails", async () => {
    const bridge = installBridge({ "plugin:updater|check": () => Promise.reject("offline") });
    await mount(bridge);
    expect(console.warn).toHaveBeenCalledWith("update check failed:", "offline");
    expect(st().error).toBeNull();
  });
});

describe("message line", () => {
  it("opens links without the trailing punctuation and keeps the message", async () => {
    const bridge = installBridge({ "plugin:opener|open_url": null });
    const view = await mount(bridge);
    act(() => st().setError("See https://example.com/help). Then retry."));
    const link = view.getByText("https://example.com/help).");
    expect(link.className).toBe("toast-link");
    fireEvent.click(link);
    await act(() => settle());
    expect(bridge.calls.find((c) => c.cmd === "plugin:opener|open_url")!.args).toEqual({ url: "https://example.com/help" });
    expect(st().error).toBe("See https://example.com/help). Then retry.");
    fireEvent.click(view.getByRole("status"));
    expect(st().error).toBeNull();
    expect(view.queryByRole("status")).toBeNull();
  });

  it("reports a link that cannot be opened", async () => {
    const bridge = installBridge({ "plugin:opener|open_url": () => Promise.reject("no handler") });
    const view = await mount(bridge);
    act(() => st().setError("Go to http://a.test, now"));
    fireEvent.click(view.getByText("http://a.test,"));
    await act(() => settle());
    expect(st().error).toBe("Couldn't open link: no handler");
  });
});

describe("pane widths", () => {
  it.each([
    [1600, 100, 160],
    [1600, 690, 690],
    [1600, 900, 700],
    [2000, 900, 840],
    [2000, 500, 500],
  ])("window %s: %s -> %s", (inner, w, want) => {
    vi.stubGlobal("innerWidth", inner);
    expect(clampPaneWidth(w)).toBe(want);
    vi.unstubAllGlobals();
  });

  it("moves width between the panes within their limits", () => {
    vi.stubGlobal("innerWidth", 1600);
    expect(dragFirstSplitter({ notes: 290, trans: 430 }, 50)).toEqual({ notes: 240, trans: 430 });
    expect(dragFirstSplitter({ notes: 290, trans: 430 }, 500)).toEqual({ notes: 160, trans: 430 });
    expect(dragSecondSplitter({ notes: 290, trans: 430 }, 100)).toEqual({ notes: 390, trans: 330 });
    // The transcript pane stops at 160; the notes pane still takes its own step.
    expect(dragSecondSplitter({ notes: 290, trans: 200 }, 100)).toEqual({ notes: 390, trans: 160 });
    vi.unstubAllGlobals();
  });

  it("resizes the notes pane by dragging the splitter", async () => {
    vi.stubGlobal("innerWidth", 1600);
    const bridge = installBridge();
    const view = await mount(bridge);
    const [first] = view.container.querySelectorAll(".splitter");
    const pane = view.container.querySelector(".pane-wrap") as HTMLElement;
    expect(pane.style.width).toBe("290px");
    fireEvent.mouseDown(first, { clientX: 1000 });
    fireEvent.mouseMove(window, { clientX: 1040 });
    fireEvent.mouseMove(window, { clientX: 1060 });
    fireEvent.mouseUp(window);
    fireEvent.mouseMove(window, { clientX: 1500 });
    expect(pane.style.width).toBe("230px");
    vi.unstubAllGlobals();
  });
});
