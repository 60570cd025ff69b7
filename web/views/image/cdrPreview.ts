import JSZip from "jszip";
import { readZipEntryCapped } from "../../base/zipEntry";

export type CdrContainer = "zip" | "riff" | "unknown";

export function cdrContainerKind(b: Uint8Array): CdrContainer {
  if (b.length >= 2 && b[0] === 0x50 && b[1] === 0x4b) return "zip";
  if (b.length >= 4 && b[0] === 0x52 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x46) return "riff";
  return "unknown";
}

const PREVIEW_TYPES: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", bmp: "image/bmp", gif: "image/gif", webp: "image/webp" };

// A preview picture of a drawing is a few MiB at most. An entry that inflates beyond this is no preview but a
// ZIP bomb, whatever its header declares: it is read as a stream and dropped once it passes the cap, so it
// can neither take the page's memory nor hold it up.
export const MAX_PREVIEW_ENTRY_BYTES = 64 * 1024 * 1024;

function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

// Over the cap, the entry is not a preview: null, and the next candidate is tried.
class OverCap extends Error {}
async function readCapped(entry: JSZip.JSZipObject, cap: number): Promise<Uint8Array | null> {
  try {
    return await readZipEntryCapped(entry, cap, () => new OverCap());
  } catch (err) {
    if (err instanceof OverCap) return null;
    throw err;
  }
}

// The largest raster picture a CorelDRAW X4-or-later package stores; of two equally long ones the first.
export async function largestCdrPreview(bytes: Uint8Array, cap = MAX_PREVIEW_ENTRY_BYTES): Promise<Blob | null> {
  const zip = await JSZip.loadAsync(bytes);
  let kept: { data: Uint8Array; type: string } | null = null;
  for (const entry of Object.values(zip.files)) {
    if (entry.dir) continue;
    const type = PREVIEW_TYPES[extensionOf(entry.name)];
    if (!type) continue;
    const data = await readCapped(entry, cap);
    if (data && data.length > (kept?.data.length ?? 0)) kept = { data, type };
  }
  return kept ? new Blob([kept.data as Uint8Array<ArrayBuffer>], { type: kept.type }) : null;
}
