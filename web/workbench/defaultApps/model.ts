// The page's side of the default apps: which group a file belongs to, what a group's row shows, and the drop
// counter that offers the dialog again when the user keeps dropping one kind of file onto the window.
import { invokeCommand } from "../../base/ipc";

export type DefaultOpenGroup = "markdown" | "image" | "video" | "pdf";
export const GROUP_ORDER: readonly DefaultOpenGroup[] = ["markdown", "image", "video", "pdf"];

export interface DefaultOpenExtension {
  ext: string;
  vesk: boolean;
  current: string | null;
  previous: string | null;
}
export interface DefaultOpenGroupStatus {
  id: string;
  exts: DefaultOpenExtension[];
}
// "xdg" is the Linux answer (the user's MIME associations); "none" means this build cannot change defaults.
export interface DefaultOpenStatus {
  mode: string;
  groups: DefaultOpenGroupStatus[];
}
export type GroupState = "off" | "on" | "partial";

export interface DefaultOpenRequest {
  reason: "settings" | "intro" | "nudge";
  group?: DefaultOpenGroup;
}
export const DEFAULT_OPEN_EVENT = "vesk:default-open";

export const INTRO_KEY = "vesk:default-open-intro:v1";
export const DRAGS_KEY = "vesk:default-open-drags:v1";
export const NEVER_KEY = "vesk:default-open-never:v1";

export const GROUP_LABEL: Record<DefaultOpenGroup, string> = {
  markdown: "dopMarkdown",
  image: "dopImage",
  video: "dopVideo",
  pdf: "dopPdf",
};
const FALLBACK_APP: Record<DefaultOpenGroup, string> = {
  markdown: "dopAppNotepad",
  image: "dopAppPhotos",
  video: "dopAppMediaPlayer",
  pdf: "dopAppEdge",
};
const GROUP_OF_EXT: Record<string, DefaultOpenGroup> = {
  md: "markdown",
  markdown: "markdown",
  png: "image",
  jpg: "image",
  jpeg: "image",
  mp4: "video",
  mov: "video",
  pdf: "pdf",
};

export function defaultOpenGroupOfPath(path: string): DefaultOpenGroup | null {
  const dot = path.lastIndexOf(".");
  if (dot < 0) return null;
  const ext = path.slice(dot + 1);
  if (ext === "" || /[./\\]/.test(ext)) return null;
  return Object.prototype.hasOwnProperty.call(GROUP_OF_EXT, ext.toLowerCase()) ? GROUP_OF_EXT[ext.toLowerCase()] : null;
}

export function groupStatus(status: DefaultOpenStatus | null, group: DefaultOpenGroup): DefaultOpenGroupStatus | null {
  return status?.groups.find((g) => g.id === group) ?? null;
}

export function defaultOpenGroupState(g: DefaultOpenGroupStatus | null | undefined): GroupState {
  if (!g || g.exts.length === 0) return "off";
  const on = g.exts.filter((e) => e.vesk).length;
  if (on === 0) return "off";
  return on === g.exts.length ? "on" : "partial";
}

// The program a group goes back to when switched off. Linux has no fixed fallback program, so only the
// Windows answer names one; elsewhere no recorded handler gives the empty text.
export function previousAppName(status: DefaultOpenStatus | null, group: DefaultOpenGroup, t: (key: string) => string): string {
  if (!status || status.mode === "none") return "";
  const names: string[] = [];
  for (const e of groupStatus(status, group)?.exts ?? []) {
    if (e.previous && !names.includes(e.previous)) names.push(e.previous);
  }
  if (names.length > 0) return names.join(" / ");
  return status.mode === "windows" ? t(FALLBACK_APP[group]) : "";
}

export interface KeyStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function pageStorage(): KeyStore | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// Storage can be missing or refuse: a failed read is an absent key, a failed write is ignored.
export function readKey(store: KeyStore | null, key: string): string | null {
  try {
    return store ? store.getItem(key) : null;
  } catch {
    return null;
  }
}
export function writeKey(store: KeyStore | null, key: string, value: string): void {
  try {
    store?.setItem(key, value);
  } catch {
    /* the feature goes on without it */
  }
}

function readCounts(store: KeyStore | null): Record<string, number> {
  const raw = readKey(store, DRAGS_KEY);
  if (raw === null) return {};
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return {};
    const out: Record<string, number> = {};
    for (const [k, v] of Object.entries(parsed as Record<string, unknown>)) {
      if (typeof v === "number" && Number.isFinite(v)) out[k] = v;
    }
    return out;
  } catch {
    return {};
  }
}

export function openDefaultAppSettings(request: DefaultOpenRequest): void {
  window.dispatchEvent(new CustomEvent(DEFAULT_OPEN_EVENT, { detail: request }));
}

export interface NudgeDeps {
  store: KeyStore | null;
  status: () => Promise<DefaultOpenStatus>;
  open: (request: DefaultOpenRequest) => void;
}

const liveDeps = (): NudgeDeps => ({
  store: pageStorage(),
  status: () => invokeCommand<DefaultOpenStatus>("default_open_status"),
  open: openDefaultAppSettings,
});

// Counts one drop per group per call, and offers the dialog at every third drop of a group not yet ours.
export async function noteOpenedForDefaultApp(paths: readonly string[], deps: NudgeDeps = liveDeps()): Promise<void> {
  const groups = new Set<DefaultOpenGroup>();
  for (const p of paths) {
    const g = defaultOpenGroupOfPath(p);
    if (g) groups.add(g);
  }
  if (groups.size === 0) return;
  const counts = readCounts(deps.store);
  for (const g of groups) counts[g] = (counts[g] ?? 0) + 1;
  writeKey(deps.store, DRAGS_KEY, JSON.stringify(counts));
  if (readKey(deps.store, NEVER_KEY) === "1") return;
  const picked = GROUP_ORDER.find((g) => groups.has(g) && counts[g] % 3 === 0);
  if (!picked) return;
  let status: DefaultOpenStatus;
  try {
    status = await deps.status();
  } catch {
    return;
  }
  if (!status || status.mode === "none") return;
  if (defaultOpenGroupState(groupStatus(status, picked)) !== "on") deps.open({ reason: "nudge", group: picked });
}

export function requestOf(detail: unknown): DefaultOpenRequest {
  if (!detail || typeof detail !== "object") return { reason: "settings" };
  const d = detail as { reason?: unknown; group?: unknown };
  const reason = d.reason === "intro" || d.reason === "nudge" ? d.reason : "settings";
  const group = GROUP_ORDER.find((g) => g === d.group);
  return group ? { reason, group } : { reason };
}
