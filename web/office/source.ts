// Where an Office view gets its package from. A package up to 256 MiB is fetched whole through the asset
// scheme; a larger .docx, .xlsx or .xlsm is read as the native side's part index (metadata parts only, media
// left empty and served one by one through the office scheme), and the whole package is assembled from
// ranged reads only when a save needs it, checked against the fingerprint taken at load.
import { toAssetUrl, withRevisionTag } from "../base/assetUrl";
import { insideApp, invokeCommand } from "../base/ipc";

export interface OfficeSource {
  bytes: Uint8Array;
  original: Uint8Array | null;
  mediaUrl?: (part: string) => string;
  readOriginal(): Promise<Uint8Array>;
}

export interface LoadOfficeSourceOptions {
  path: string;
  revision: number;
  sourceBytes?: Uint8Array | null;
  changedMessage?: string;
  // The package as `readOfficeEarly` read it for this open, when the open flow started that read.
  early?: Promise<Uint8Array | null> | null;
}

export const LARGE_PACKAGE_BYTES = 268_435_456;
export const RANGE_BYTES = 8_388_608;
const LARGE_KINDS = /\.(docx|xlsx|xlsm)$/i;

function hex(text: string): string {
  let out = "";
  for (const b of new TextEncoder().encode(text)) out += b.toString(16).padStart(2, "0");
  return out;
}

export function officeMediaUrl(path: string, part: string, revision: number): string {
  const name = part.startsWith("/") ? part.slice(1) : part;
  return `${toAssetUrl(`${hex(path)}.${hex(name)}`, "office")}?revision=${revision}`;
}

function asError(err: unknown): Error {
  return err instanceof Error ? err : new Error(String(err));
}

async function command<T>(name: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await invokeCommand<T>(name, args);
  } catch (err) {
    throw asError(err);
  }
}

async function bytesCommand(name: string, args: Record<string, unknown>): Promise<Uint8Array> {
  const answer = await command<unknown>(name, args);
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (answer instanceof Uint8Array) return answer;
  throw new Error(`${name} answered no bytes`);
}

// The byte length a content fingerprint ("<algorithm>:<hash>:<length>") names, or null.
function fingerprintLength(fingerprint: string): number | null {
  const m = /:(\d+)$/.exec(fingerprint);
  return m ? Number(m[1]) : null;
}

async function statSize(path: string): Promise<number | null> {
  const entries = await command<{ path: string; size: number }[] | null>("stat_files", { paths: [path] });
  const entry = Array.isArray(entries) ? entries[0] : undefined;
  return entry && typeof entry.size === "number" ? entry.size : null;
}

function wholeSource(bytes: Uint8Array): OfficeSource {
  return { bytes, original: bytes, readOriginal: async () => bytes };
}

async function largeSource(path: string, revision: number, size: number, changedMessage: string): Promise<OfficeSource> {
  // The fingerprint reads the whole file, the index only its directory and metadata parts. Both are asked
  // for at once, and the document shows from the index while the fingerprint is still reading: only a save
  // needs it. A fingerprint that fails fails that save.
  const loaded = command<string>("binary_source_fingerprint", { path });
  loaded.catch(() => {});
  const index = await bytesCommand("read_office_index", { path });

  async function readOriginal(): Promise<Uint8Array> {
    const fingerprint = await loaded;
    // A fingerprint that names another length than the stat did means the file changed between the two
    // calls at load: the buffer below would have the wrong size.
    if (fingerprintLength(fingerprint) !== size) throw new Error(changedMessage);
    if ((await command<string>("binary_source_fingerprint", { path })) !== fingerprint) throw new Error(changedMessage);
    const whole = new Uint8Array(size);
    for (let offset = 0; offset < size; offset += RANGE_BYTES) {
      const length = Math.min(RANGE_BYTES, size - offset);
      const range = await bytesCommand("read_office_range", { path, offset, length });
      if (range.length !== length) throw new Error(`read_office_range answered ${range.length} bytes instead of ${length}`);
      whole.set(range, offset);
    }
    if ((await command<string>("binary_source_fingerprint", { path })) !== fingerprint) throw new Error(changedMessage);
    return whole;
  }

  return { bytes: index, original: null, mediaUrl: (part) => officeMediaUrl(path, part, revision), readOriginal };
}

async function isLargePackage(path: string): Promise<number | null> {
  if (!insideApp() || !LARGE_KINDS.test(path)) return null;
  const size = await statSize(path);
  return size !== null && size > LARGE_PACKAGE_BYTES ? size : null;
}

async function readWholePackage(path: string, revision: number): Promise<Uint8Array> {
  let response: Response;
  try {
    response = await fetch(withRevisionTag(toAssetUrl(path), revision), { cache: "no-store" });
  } catch (err) {
    throw asError(err);
  }
  if (!response.ok) {
    void response.body?.cancel().catch(() => {});
    throw new Error(`Office read failed: ${response.status}`);
  }
  return new Uint8Array(await response.arrayBuffer());
}

// An Office view's read started by the open flow, beside the file's checks and the fetch of the view's
// module: the whole package, or null for a package too large to read whole, which the view loads from its
// index as usual.
export async function readOfficeEarly(path: string): Promise<Uint8Array | null> {
  if ((await isLargePackage(path)) !== null) return null;
  return readWholePackage(path, 0);
}

export async function loadOfficeSource(opts: LoadOfficeSourceOptions): Promise<OfficeSource> {
  const { path, revision } = opts;
  const changedMessage = opts.changedMessage ?? "Source changed";
  if (opts.sourceBytes) return wholeSource(opts.sourceBytes.slice());
  if (opts.early) {
    const bytes = await opts.early;
    if (bytes) return wholeSource(bytes);
  }

  const size = await isLargePackage(path);
  if (size !== null) return largeSource(path, revision, size, changedMessage);
  return wholeSource(await readWholePackage(path, revision));
}
