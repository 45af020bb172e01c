import { afterEach, describe, expect, it } from "vitest";
import { askDialog, assetUrl, invoke, listen, type NativeBridge } from ".";

function fakeBridge(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
  const calls: [string, Record<string, unknown>][] = [];
  const bridge: NativeBridge = {
    call: async (cmd, args) => {
      calls.push([cmd, args]);
      return answer(cmd, args);
    },
    listen: async () => () => {},
    assetBase: () => "http://127.0.0.1:4242/0123456789abcdef0123456789abcdef/",
  };
  window.__NABRISK_BRIDGE__ = bridge;
  return calls;
}

afterEach(() => {
  delete window.__NABRISK_BRIDGE__;
});

describe("platform module", () => {
  it("encodes the whole path as one component of the asset URL", () => {
    fakeBridge(() => null);
    expect(assetUrl("/home/u/My Clips/a #1?.mp4")).toBe(
      "http://127.0.0.1:4242/0123456789abcdef0123456789abcdef/%2Fhome%2Fu%2FMy%20Clips%2Fa%20%231%3F.mp4",
    );
  });

  it("asks yes/no through the message dialog", async () => {
    const calls = fakeBridge((_cmd, args) => (args.message === "Create one now?" ? "Yes" : "No"));
    expect(await askDialog("Create one now?", { title: "Create project" })).toBe(true);
    expect(await askDialog("Other?")).toBe(false);
    expect(calls[0]).toEqual([
      "plugin:dialog|message",
      { message: "Create one now?", options: { title: "Create project", buttons: { ok: "Yes", cancel: "No" } } },
    ]);
  });

  it("rejects clearly without the window", async () => {
    await expect(invoke("support_info")).rejects.toThrow("the native bridge is not available");
    await expect(listen("x", () => {})).rejects.toThrow("the native bridge is not available");
  });
});
