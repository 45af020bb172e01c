// The page's only way to reach the platform: back-end commands, events,
// asset URLs, dialogs, the opener, the updater, process restart, file drops
// and path helpers. Every other module imports from here, so tests can
// replace the whole platform with one vi.mock("../platform").
//
// The window injects the native side (window.__NABRISK_BRIDGE__) before
// the page's scripts run; without it (plain browser, unit tests) calls
// reject with a clear text instead of hanging.

export type UnlistenFn = () => void;

export interface PlatformEvent<T> {
  event: string;
  payload: T;
}

/** Calls a back-end command; rejects with the command's error text. */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await bridge().call(cmd, args)) as T;
}

/** Subscribes to a back-end event by name. */
export async function listen<T>(event: string, handler: (e: PlatformEvent<T>) => void): Promise<UnlistenFn> {
  return bridge().listen(event, handler as (e: PlatformEvent<unknown>) => void);
}

/** A URL the web view can load (media, images, fetch) for a local file. */
export function assetUrl(path: string): string {
  return bridge().assetBase() + encodeURIComponent(path);
}

// ---- file drops -----------------------------------------------------------

export type DragDropEvent =
  | { type: "enter"; paths: string[] }
  | { type: "over" }
  | { type: "drop"; paths: string[] }
  | { type: "leave" };

export async function onDragDropEvent(handler: (e: DragDropEvent) => void): Promise<UnlistenFn> {
  return listen<DragDropEvent>("nabrisk://drag-drop", (e) => handler(e.payload));
}

// ---- dialogs ----------------------------------------------------------------

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface MessageDialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  /** Custom button labels: [ok] or [ok, cancel]. */
  buttons?: { ok?: string; cancel?: string };
}

/** Paths chosen, or null when cancelled (an array when `multiple`). */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options });
}

/** The chosen path, or null when cancelled. */
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke("plugin:dialog|save", { options });
}

/** Shows a message; answers the label of the button pressed. */
export function messageDialog(message: string, options: MessageDialogOptions = {}): Promise<string> {
  return invoke("plugin:dialog|message", { message, options });
}

/** A yes/no question; true for yes. */
export async function askDialog(message: string, options: MessageDialogOptions = {}): Promise<boolean> {
  const buttons = { ok: options.buttons?.ok ?? "Yes", cancel: options.buttons?.cancel ?? "No" };
  const pressed = await messageDialog(message, { ...options, buttons });
  return pressed === buttons.ok;
}

// ---- opener -------------------------------------------------------------------

/** Opens an http, https, mailto or tel address in the system's handler. */
export function openUrl(url: string): Promise<void> {
  return invoke("plugin:opener|open_url", { url });
}

/** Shows a file or folder in the system's file browser. */
export function revealItemInDir(path: string): Promise<void> {
  return invoke("plugin:opener|reveal_item_in_dir", { path });
}

// ---- updater and process --------------------------------------------------------

export interface UpdateInfo {
  version: string;
  notes: string;
  date: string | null;
}

/** The offered update, or null when there is none. */
export function checkForUpdates(): Promise<UpdateInfo | null> {
  return invoke("plugin:updater|check", {});
}

/** Downloads, verifies and installs the update offered by the last check. */
export function downloadAndInstallUpdate(): Promise<void> {
  return invoke("plugin:updater|download_and_install", {});
}

/** Starts the application again and ends this process. */
export function relaunch(): Promise<void> {
  return invoke("plugin:process|restart", {});
}

// ---- paths ----------------------------------------------------------------------

/** The separator every page path is joined and split with. */
export const PATH_SEPARATOR = "/";

export function joinPath(base: string, name: string): string {
  if (base === "" || base.endsWith(PATH_SEPARATOR)) return base + name;
  return base + PATH_SEPARATOR + name;
}

export function splitPath(path: string): string[] {
  return path.split(PATH_SEPARATOR);
}

/** The text after the last separator. */
export function baseName(path: string): string {
  const parts = splitPath(path);
  return parts[parts.length - 1];
}

/** The text before the last separator ("" when there is none). */
export function dirName(path: string): string {
  const i = path.lastIndexOf(PATH_SEPARATOR);
  return i < 0 ? "" : path.slice(0, i);
}

// ---- the native bridge ----------------------------------------------------------

export interface NativeBridge {
  /** Resolves with the command's value; rejects with its error text. */
  call(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: PlatformEvent<unknown>) => void): Promise<UnlistenFn>;
  /** "http://127.0.0.1:PORT/TOKEN/": the window's loopback asset server. */
  assetBase(): string;
}

declare global {
  interface Window {
    __NABRISK_BRIDGE__?: NativeBridge;
  }
}

function bridge(): NativeBridge {
  const b = typeof window !== "undefined" ? window.__NABRISK_BRIDGE__ : undefined;
  if (!b) throw new Error("the native bridge is not available");
  return b;
}
