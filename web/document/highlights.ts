// The passages a user highlights, per file path, kept in the app-data file "highlights.json" and painted
// over the rendered text of the page and of highlightable frames wherever the quote can be found again.

import { invokeCommand } from "../base/ipc";
import { setCustomHighlight, supportsCustomHighlights } from "../base/customHighlights";
import { anchorQuote, rangesOverlap, selectionContext, stripWhite, textIndexOf } from "../base/textAnchor";
import { notifyAll } from "../base/listeners";

export interface HighlightRecord {
  id: string;
  quote: string;
  prefix: string;
  suffix: string;
  page: number | null;
  at: string;
}

export const HIGHLIGHTS_FILE = "highlights.json";
export const HIGHLIGHTS_BAD_FILE = "highlights.bad.json";
export const HIGHLIGHTS_PER_DOCUMENT = 500;
export const HIGHLIGHT_QUOTE_LIMIT = 2000;
export const HIGHLIGHT_RECT_LIMIT = 600;
export const USER_HIGHLIGHT = "vesk-user-highlight";
export const USER_HIGHLIGHT_RULE = `::highlight(${USER_HIGHLIGHT}){background-color:rgba(255,221,51,.55);color:inherit}`;
export const USER_HIGHLIGHT_RECT_CLASS = "vesk-user-highlight-rect";
const FRAME_SELECTOR = "iframe[data-vesk-highlightable]";

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export const highlightDeps: { invoke: Invoke } = {
  invoke: (name, args) => invokeCommand(name, args),
};

const files = new Map<string, HighlightRecord[]>();
const listeners = new Set<() => void>();
let loading: Promise<void> | null = null;
let loaded = false;
let readFailed = false;
let counter = 0;

function notify(): void {
  notifyAll(listeners);
}

export function onHighlightsChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Reads the stored form, keeping what is well formed and dropping the rest.
export function parseHighlights(text: string): Map<string, HighlightRecord[]> {
  const out = new Map<string, HighlightRecord[]>();
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return out;
  }
  const filesField = (data as { files?: unknown } | null)?.files;
  if (!filesField || typeof filesField !== "object" || Array.isArray(filesField)) return out;
  for (const [path, items] of Object.entries(filesField as Record<string, unknown>)) {
    if (!Array.isArray(items)) continue;
    const records: HighlightRecord[] = [];
    for (const item of items) {
      if (records.length >= HIGHLIGHTS_PER_DOCUMENT) break;
      if (!item || typeof item !== "object" || Array.isArray(item)) continue;
      const o = item as Record<string, unknown>;
      if (typeof o.id !== "string" || typeof o.quote !== "string" || !o.quote.trim()) continue;
      records.push({
        id: o.id,
        quote: o.quote,
        prefix: typeof o.prefix === "string" ? o.prefix : "",
        suffix: typeof o.suffix === "string" ? o.suffix : "",
        page: typeof o.page === "number" && Number.isFinite(o.page) ? o.page : null,
        at: typeof o.at === "string" ? o.at : "",
      });
    }
    if (records.length) out.set(path, records);
  }
  return out;
}

export function serializeHighlights(): string {
  const out: Record<string, HighlightRecord[]> = {};
  for (const [path, list] of files) if (list.length) out[path] = list;
  return JSON.stringify({ version: 1, files: out });
}

function save(): void {
  if (!loaded || readFailed) return;
  highlightDeps.invoke("write_app_data", { name: HIGHLIGHTS_FILE, content: serializeHighlights() }).catch(() => {});
}

export function loadHighlights(): Promise<void> {
  loading ??= (async () => {
    let text: string | null;
    try {
      text = await highlightDeps.invoke<string | null>("read_app_data", { name: HIGHLIGHTS_FILE });
    } catch {
      // Never written back this run: an unreadable file is not replaced by what little is in memory.
      readFailed = true;
      loaded = true;
      notify();
      return;
    }
    const raw = text ?? "";
    if (raw.trim()) {
      try {
        JSON.parse(raw);
      } catch {
        await highlightDeps.invoke("write_app_data", { name: HIGHLIGHTS_BAD_FILE, content: raw }).catch(() => {});
      }
    }
    const addedWhileLoading = files.size > 0;
    for (const [path, stored] of parseHighlights(raw)) {
      const current = files.get(path) ?? [];
      const known = new Set(current.map((h) => h.id));
      files.set(path, [...stored.filter((h) => !known.has(h.id)), ...current]);
    }
    loaded = true;
    notify();
    // What was added before the file was read had no chance to be written yet.
    if (addedWhileLoading) save();
  })();
  return loading;
}

export function highlightsFor(path: string | null | undefined): HighlightRecord[] {
  return path ? [...(files.get(path) ?? [])] : [];
}

export function addHighlight(path: string, range: Range, page: number | null): HighlightRecord | null {
  const quote = range.toString().trim();
  if (!/\S/.test(quote)) return null;
  const list = files.get(path) ?? [];
  if (list.length >= HIGHLIGHTS_PER_DOCUMENT) return null;
  const body = range.startContainer.ownerDocument?.body ?? undefined;
  const { prefix, suffix } = selectionContext(range, body);
  const record: HighlightRecord = {
    id: "h" + Date.now().toString(36) + (counter++).toString(36),
    quote: quote.slice(0, HIGHLIGHT_QUOTE_LIMIT),
    prefix,
    suffix,
    page,
    at: new Date().toISOString(),
  };
  files.set(path, [...list, record]);
  notify();
  save();
  return record;
}

export function removeHighlights(path: string, ids: readonly string[]): void {
  const list = files.get(path);
  if (!list) return;
  const drop = new Set(ids);
  const rest = list.filter((h) => !drop.has(h.id));
  if (rest.length === list.length) return;
  if (rest.length) files.set(path, rest);
  else files.delete(path);
  notify();
  save();
}

function minimumScore(h: HighlightRecord): number {
  return Math.min(6, stripWhite(h.prefix).length + stripWhite(h.suffix).length);
}

function foundRanges(path: string, root: Node): { id: string; range: Range }[] {
  const list = files.get(path);
  if (!list?.length) return [];
  const index = textIndexOf(root);
  const found: { id: string; range: Range }[] = [];
  for (const h of list) {
    const range = anchorQuote(h, index, minimumScore(h));
    if (range) found.push({ id: h.id, range });
  }
  return found;
}

export function touchingHighlights(path: string, range: Range): string[] {
  const doc = range.startContainer.ownerDocument;
  if (!doc?.body) return [];
  return foundRanges(path, doc.body)
    .filter((f) => rangesOverlap(f.range, range))
    .map((f) => f.id);
}

export function toggleHighlight(path: string, range: Range, page: number | null): "removed" | "added" | "none" {
  const touching = touchingHighlights(path, range);
  if (touching.length) {
    removeHighlights(path, touching);
    return "removed";
  }
  return addHighlight(path, range, page) ? "added" : "none";
}

export interface HighlightRect {
  key: string;
  left: number;
  top: number;
  width: number;
  height: number;
}

interface Target {
  doc: Document;
  win: Window;
  frame: HTMLIFrameElement | null;
}

function paintTargets(): Target[] {
  const targets: Target[] = [{ doc: document, win: window, frame: null }];
  for (const frame of Array.from(document.querySelectorAll<HTMLIFrameElement>(FRAME_SELECTOR))) {
    try {
      const doc = frame.contentDocument;
      const win = frame.contentWindow;
      if (doc?.body && win) targets.push({ doc, win, frame });
    } catch {
      /* a frame of another origin */
    }
  }
  return targets;
}

// Paints the path's highlights; gives the rectangles to draw for the targets without custom highlights.
export function paintHighlights(path: string | null): HighlightRect[] {
  const rects: HighlightRect[] = [];
  for (const { doc, win, frame } of paintTargets()) {
    const found = path && doc.body ? foundRanges(path, doc.body) : [];
    if (supportsCustomHighlights(win)) {
      setCustomHighlight(USER_HIGHLIGHT, found.map((f) => f.range), win);
      if (frame && found.length && !doc.querySelector("style[data-vesk-user-highlight]")) {
        const style = doc.createElement("style");
        style.setAttribute("data-vesk-user-highlight", "");
        style.textContent = USER_HIGHLIGHT_RULE;
        (doc.head ?? doc.documentElement).appendChild(style);
      }
      continue;
    }
    const shift = frame ? frame.getBoundingClientRect() : { left: 0, top: 0 };
    for (const { id, range } of found) {
      Array.from(range.getClientRects?.() ?? []).forEach((r, n) => {
        if (rects.length >= HIGHLIGHT_RECT_LIMIT) return;
        if (r.width < 1 || r.height < 1) return;
        const left = r.left + shift.left;
        const top = r.top + shift.top;
        if (left + r.width < 0 || top + r.height < 0 || left > window.innerWidth || top > window.innerHeight) return;
        rects.push({ key: `${id}:${n}`, left, top, width: r.width, height: r.height });
      });
    }
  }
  return rects;
}

// Tests start from a fresh page load.
export function resetHighlightsForTest(): void {
  files.clear();
  listeners.clear();
  loading = null;
  loaded = false;
  readFailed = false;
  counter = 0;
}
