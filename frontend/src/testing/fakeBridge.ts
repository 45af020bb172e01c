// A stand-in native bridge for page tests: answers commands from a table
// and lets a test send events.
import type { NativeBridge, PlatformEvent } from "../platform";

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export class FakeBridge implements NativeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  handlers = new Map<string, Set<(e: PlatformEvent<unknown>) => void>>();
  /** A thrown string or a rejected promise stands for a command error. */
  answers: Record<string, Answer> = {};

  async call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    if (!(cmd in this.answers)) throw `Command ${cmd} not found`;
    const a = this.answers[cmd];
    return typeof a === "function" ? await (a as (x: Record<string, unknown>) => unknown)(args) : a;
  }

  async listen(event: string, handler: (e: PlatformEvent<unknown>) => void) {
    if (!this.handlers.has(event)) this.handlers.set(event, new Set());
    this.handlers.get(event)!.add(handler);
    return () => {
      this.handlers.get(event)?.delete(handler);
    };
  }

  assetBase(): string {
    return "http://127.0.0.1:1/asset/";
  }

  emit(event: string, payload: unknown): void {
    for (const h of this.handlers.get(event) ?? []) h({ event, payload });
  }

  listenerCount(): number {
    let n = 0;
    for (const s of this.handlers.values()) n += s.size;
    return n;
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}

export function installBridge(answers: Record<string, Answer> = {}): FakeBridge {
  const b = new FakeBridge();
  b.answers = {
    is_store_build: false,
    "plugin:updater|check": null,
    whisper_status: { binary: null, models: [], vc_runtime: true },
    support_info: { version: "26.0.3", os: "linux", arch: "x86_64", install_source: "direct" },
    ffmpeg_status: { found: true, source: "path" },
    ...answers,
  };
  window.__NABRISK_BRIDGE__ = b;
  return b;
}

/** Lets pending promise callbacks run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
