// How far long reads (PDF, Word, Markdown, EPUB) got, kept in local storage for the most recent documents,
// so that opening one again can offer to resume there.

import { fileExtension } from "../base/paths";

export interface ReadingPosition {
  ratio: number;
  page: number | null;
  at: string;
}

export const READING_POSITIONS_KEY = "vesk.readingPos";
export const READING_POSITIONS_LIMIT = 200;
export const RESUME_MIN_RATIO = 0.03;
const TRACKED = new Set(["pdf", "doc", "docx", "md", "markdown", "epub"]);

export function isTrackedReadingPath(path: string): boolean {
  return TRACKED.has(fileExtension(path).toLowerCase());
}

function readAll(): Record<string, ReadingPosition> {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(READING_POSITIONS_KEY) ?? "{}");
    if (value && typeof value === "object" && !Array.isArray(value)) return value as Record<string, ReadingPosition>;
  } catch {
    /* unreadable: counts as empty and is replaced by the next write */
  }
  return {};
}

export function recordReadingPosition(path: string, ratio: number, page: number | null): void {
  if (!path || !isTrackedReadingPath(path) || !Number.isFinite(ratio)) return;
  const all = readAll();
  delete all[path];
  all[path] = { ratio: Math.min(1, Math.max(0, ratio)), page, at: new Date().toISOString() };
  const keys = Object.keys(all);
  for (let i = 0; i < keys.length - READING_POSITIONS_LIMIT; i++) delete all[keys[i]];
  try {
    localStorage.setItem(READING_POSITIONS_KEY, JSON.stringify(all));
  } catch {
    /* storage full or unavailable: the position is simply not kept */
  }
}

export function readingPositionToOffer(path: string): ReadingPosition | null {
  if (!path || !isTrackedReadingPath(path)) return null;
  const entry = readAll()[path] as Partial<ReadingPosition> | undefined;
  if (!entry || typeof entry !== "object" || typeof entry.ratio !== "number" || !Number.isFinite(entry.ratio)) return null;
  if (entry.ratio < RESUME_MIN_RATIO) return null;
  return {
    ratio: Math.min(1, entry.ratio),
    page: typeof entry.page === "number" && Number.isFinite(entry.page) ? entry.page : null,
    at: typeof entry.at === "string" ? entry.at : "",
  };
}
