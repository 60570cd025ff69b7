// How the 3D model view decides what to show, and the texts of its STEP flow; no React, no engine.
import { fill, type Translator } from "../../base/i18n";

// A model is large when its size is strictly greater (decimal bytes, not MiB).
export const LARGE_MODEL_BYTES = 100_000_000;
// A STEP file larger than this is never meshed in the page's worker.
export const STEP_WORKER_LIMIT = 90_000_000;
// Roughly how many bytes of memory the converter needs per byte of STEP text.
const STEP_MEMORY_FACTOR = 7;

export type ModelRoute =
  | { kind: "classic"; stepGlbPath?: string }
  | { kind: "large"; url: string; size: number; format: string; stepGlbPath?: string };

export function isStepPath(path: string): boolean {
  return /\.(step|stp)$/i.test(path);
}

export function extensionOf(path: string): string {
  const name = baseNameOf(path);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function baseNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const name = path.slice(cut + 1);
  return name || "model";
}

const STREAMABLE = new Set(["stl", "ply", "obj", "glb", "gltf"]);

// The route of a file that is not STEP: large only for the formats the streaming renderer reads and only
// when the size is known.
export function routeForFile(path: string, size: number | null, url: string): ModelRoute {
  const format = extensionOf(path);
  if (STREAMABLE.has(format) && size !== null && size > LARGE_MODEL_BYTES) return { kind: "large", url, size, format };
  return { kind: "classic" };
}

export function routeForStepGlb(glbPath: string, size: number | null, url: string): ModelRoute {
  if (size !== null && size > LARGE_MODEL_BYTES) return { kind: "large", url, size, format: "glb", stepGlbPath: glbPath };
  return { kind: "classic", stepGlbPath: glbPath };
}

// The warning shown beside a conversion that will need most of the computer's memory, or null.
export function memoryWarning(size: number | null, memory: number | null): { need: number; have: number } | null {
  if (size === null || memory === null || !(memory > 0)) return null;
  if (size * STEP_MEMORY_FACTOR <= 0.8 * memory) return null;
  return { need: Math.ceil((size * STEP_MEMORY_FACTOR) / 1e9), have: Math.round(memory / 2 ** 30) };
}

export function crashGigabytes(size: number | null): number {
  return Math.max(2, Math.ceil(((size ?? 0) * STEP_MEMORY_FACTOR) / 1e9));
}

export function formatElapsed(t: Translator, seconds: number): string {
  const m = Math.floor(seconds / 60);
  const r = seconds % 60;
  const n = m > 0 ? fill(t("stepMinSec"), { m, s: r }) : fill(t("stepSec"), { s: r });
  return fill(t("stepElapsed"), { n });
}

const KNOWN_CODES = new Set(["stepSizeLimit", "stepTooLarge", "stepInvalidFile", "stepEmpty", "stepWriteFailed", "stepOutOfMemory"]);

// An error code of the STEP flow as the user reads it; other texts (a system error) stay as they are.
export function stepErrorText(t: Translator, code: string): string {
  return KNOWN_CODES.has(code) ? t(code) : code;
}

export function formatMeasure(value: number): string {
  if (Math.abs(value) >= 1000) return Math.round(value).toString();
  const rounded = Math.round(value * 100) / 100;
  return String(Number(rounded.toFixed(2)));
}
