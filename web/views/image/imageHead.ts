import { toAssetUrl } from "../../base/assetUrl";
import { invokeCommand } from "../../base/ipc";
import { fileExtension } from "../../base/paths";
import { readFileBytes } from "../../document/prefetch";

// A raster picture is shown straight from the asset scheme: its bytes make one trip, into the web view's
// decoder, instead of crossing the command channel and then going round again as a blob. Before that
// load starts, only what the view needs ahead travels: the head of the file, where PNG and JPEG declare
// their resolution, and the file's size and time, which the editor compares later with what it reads as
// the save's expected bytes. SVG is still read whole: its entities are checked before WebKit sees it.
export const HEAD_BYTES = 64 * 1024;

export interface ImageHead {
  head: Uint8Array;
  // The file's size and modification time when the picture was about to load; null when unknown.
  stamp: string | null;
}

export function isCheckedWhole(path: string): boolean {
  return fileExtension(path) === "svg";
}

export function stampOf(answer: unknown): string | null {
  const entry = Array.isArray(answer) ? (answer[0] as { size?: unknown; mtime?: unknown } | undefined) : undefined;
  if (!entry || typeof entry.size !== "number" || typeof entry.mtime !== "number") return null;
  return `${entry.size}:${entry.mtime}`;
}

export async function fileStamp(path: string): Promise<string | null> {
  return stampOf(await invokeCommand<unknown>("stat_files", { paths: [path] }).catch(() => null));
}

// A missing or unreadable file fails here with the scheme's own text, as the whole read did.
async function readHead(path: string): Promise<Uint8Array> {
  const res = await fetch(toAssetUrl(path), { cache: "no-store", headers: { Range: `bytes=0-${HEAD_BYTES - 1}` } });
  if (!res.ok) throw new Error((await res.text().catch(() => "")) || `HTTP ${res.status}`);
  return new Uint8Array(await res.arrayBuffer());
}

export async function readImageHead(path: string): Promise<ImageHead> {
  const [head, stamp] = await Promise.all([readHead(path), fileStamp(path)]);
  return { head, stamp };
}

// The view's first read: the whole file for SVG, the head otherwise.
export function firstImageRead(path: string): Promise<ArrayBuffer | ImageHead> {
  return isCheckedWhole(path) ? readFileBytes(path) : readImageHead(path);
}
