// The one way the Office views read a package: the central directory is checked first (entry count,
// encryption, duplicate and unsafe names), and every part is inflated on demand through a capped streaming
// inflate that must end exactly at the declared size with the declared CRC-32. No library sees bytes that
// did not pass here.
import { Inflate } from "fflate";
import { crc32 } from "./crc32";
import { localSpan, OfficePackageError, readCentralDirectory, type CentralEntry } from "./zipDirectory";

export { OfficePackageError } from "./zipDirectory";

export interface PackageLimits {
  maxEntries: number;
  maxPartBytes: number;
  maxTotalBytes: number;
  tooManyEntries: string;
  partTooLarge: (name: string) => string;
  partExpands: string;
  totalExpands: string;
}

export const DEFAULT_PACKAGE_LIMITS: Readonly<PackageLimits> = {
  maxEntries: 10_000,
  maxPartBytes: 64 * 1024 * 1024,
  maxTotalBytes: 256 * 1024 * 1024,
  tooManyEntries: "too many Office parts",
  partTooLarge: (name) => `Office metadata part too large: ${name}`,
  partExpands: "Office metadata expands beyond the per-part limit",
  totalExpands: "Office metadata expands beyond the safe limit",
};

export interface OfficePackage {
  // The package's parts in directory order; folder entries are left out.
  readonly names: readonly string[];
  has(name: string): boolean;
  read(name: string): Uint8Array;
  // The same part through the platform's own DEFLATE decoder where there is one (several times the script
  // inflater's speed on a large part), under the same checks; `read` where there is none.
  readNative(name: string): Promise<Uint8Array>;
  text(name: string): string;
}

// Local header, or the end record of an empty archive.
export function isZip(bytes: Uint8Array): boolean {
  return (
    bytes.length >= 4 &&
    bytes[0] === 0x50 &&
    bytes[1] === 0x4b &&
    ((bytes[2] === 0x03 && bytes[3] === 0x04) || (bytes[2] === 0x05 && bytes[3] === 0x06))
  );
}

// Small enough that one push cannot inflate to more than ~16 MiB (DEFLATE expands at most ~1032:1).
const INPUT_SLICE = 16 * 1024;

function damaged(name: string, what: string): OfficePackageError {
  return new OfficePackageError(`damaged Office package: ${name}: ${what}`);
}

function inflateExact(data: Uint8Array, e: CentralEntry, limits: PackageLimits): Uint8Array {
  const out = new Uint8Array(e.size);
  let filled = 0;
  let ended = false;
  const inflater = new Inflate((chunk, final) => {
    if (filled + chunk.length > e.size) throw new OfficePackageError(limits.partExpands);
    out.set(chunk, filled);
    filled += chunk.length;
    if (final) ended = true;
  });
  try {
    if (data.length === 0) inflater.push(data, true);
    for (let at = 0; at < data.length; at += INPUT_SLICE) {
      const end = Math.min(data.length, at + INPUT_SLICE);
      inflater.push(data.subarray(at, end), end === data.length);
      if (ended) break;
    }
  } catch (err) {
    if (err instanceof OfficePackageError) throw err;
    throw damaged(e.name, err instanceof Error ? err.message : String(err));
  }
  if (!ended) throw damaged(e.name, "compressed data ends early");
  if (filled !== e.size) throw damaged(e.name, "part is shorter than its declared size");
  return out;
}

function nativeInflater(): DecompressionStream | null {
  if (typeof DecompressionStream !== "function") return null;
  try {
    return new DecompressionStream("deflate-raw");
  } catch {
    return null;
  }
}

// As inflateExact, through a DecompressionStream. The input goes in slices, each taken only once the
// output before it is read, so a bomb never expands by more than one slice's worth past the declared size.
async function inflateExactNative(data: Uint8Array, e: CentralEntry, limits: PackageLimits, stream: DecompressionStream): Promise<Uint8Array> {
  const out = new Uint8Array(e.size);
  let filled = 0;
  const writer = stream.writable.getWriter();
  const reader = stream.readable.getReader();
  let failure: unknown = null;
  const feeding = (async () => {
    for (let at = 0; at < data.length && failure === null; at += INPUT_SLICE) await writer.write(data.subarray(at, Math.min(data.length, at + INPUT_SLICE)) as Uint8Array<ArrayBuffer>);
    if (failure === null) await writer.close();
  })();
  feeding.catch(() => {});
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (filled + value.length > e.size) throw new OfficePackageError(limits.partExpands);
      out.set(value, filled);
      filled += value.length;
    }
    await feeding;
  } catch (err) {
    failure = err;
    void reader.cancel().catch(() => {});
    void writer.abort().catch(() => {});
    if (err instanceof OfficePackageError) throw err;
    throw damaged(e.name, err instanceof Error ? err.message : String(err));
  }
  if (filled !== e.size) throw damaged(e.name, "part is shorter than its declared size");
  return out;
}

function decodeText(bytes: Uint8Array): string {
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder("utf-16le").decode(bytes);
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder("utf-16be").decode(bytes);
  return new TextDecoder("utf-8").decode(bytes);
}

// The ahead-of-time form of inflateExactNative: null whenever the part does not come out at exactly its declared
// size or the engine has no such decompressor. The synchronous reader then inflates the part itself and reports
// what it finds, so the outcome never depends on which inflater ran.
async function inflateNative(data: Uint8Array, e: CentralEntry, limits: PackageLimits): Promise<Uint8Array | null> {
  const stream = nativeInflater();
  if (!stream) return null;
  try {
    return await inflateExactNative(data, e, limits, stream);
  } catch {
    return null;
  }
}

export function readPackage(bytes: Uint8Array, limits?: Partial<PackageLimits>): OfficePackage {
  return openPackage(bytes, { ...DEFAULT_PACKAGE_LIMITS, ...limits }, new Map());
}

// The same package, with some compressed parts already inflated elsewhere (another worker): `read` hands each
// out once, under every check a read makes (sizes, limits, CRC-32), as if it had inflated the part itself.
export function readPackageWithParts(bytes: Uint8Array, limits: Partial<PackageLimits>, inflated: Map<string, Uint8Array>): OfficePackage {
  return openPackage(bytes, { ...DEFAULT_PACKAGE_LIMITS, ...limits }, inflated);
}

// The same package, with its compressed parts inflated beforehand by the engine's decompressor, all at once:
// a script inflater runs cold on a package's first open and takes several times longer. Every check of the
// synchronous reader still applies when a part is read (sizes, limits, CRC-32); a part the engine could not
// inflate exactly is inflated by the script inflater then, with its usual errors.
const INFLATING_AT_ONCE = 4;

export async function readPackageInflated(bytes: Uint8Array, limits?: Partial<PackageLimits>): Promise<OfficePackage> {
  const lim: PackageLimits = { ...DEFAULT_PACKAGE_LIMITS, ...limits };
  const ahead = new Map<string, Uint8Array>();
  const directory = readCentralDirectory(bytes, { maxEntries: lim.maxEntries, tooManyEntries: lim.tooManyEntries });
  const pkg = openPackage(bytes, lim, ahead, directory);
  let total = 0;
  const jobs: { e: CentralEntry; data: Uint8Array }[] = [];
  for (const e of directory.entries) {
    if (e.isDirectory || e.method !== 8 || e.size === 0 || e.size > lim.maxPartBytes) continue;
    // Only as much as the reads could take in all; the rest is left to the reads, which refuse it.
    if (total + e.size > lim.maxTotalBytes) break;
    total += e.size;
    let data: Uint8Array;
    try {
      const span = localSpan(bytes, e, directory.directoryOffset);
      data = bytes.subarray(span.dataStart, span.dataEnd);
    } catch {
      continue;
    }
    jobs.push({ e, data });
  }
  // A few at a time: each decompressor holds its window and buffers until it ends, and a deck has hundreds of parts.
  let next = 0;
  const inflateNext = async (): Promise<void> => {
    for (let job = jobs[next++]; job; job = jobs[next++]) {
      const out = await inflateNative(job.data, job.e, lim);
      if (out) ahead.set(job.e.name, out);
    }
  };
  await Promise.all(Array.from({ length: Math.min(INFLATING_AT_ONCE, jobs.length) }, inflateNext));
  return pkg;
}

function openPackage(
  bytes: Uint8Array,
  lim: PackageLimits,
  ahead: Map<string, Uint8Array>,
  directory = readCentralDirectory(bytes, { maxEntries: lim.maxEntries, tooManyEntries: lim.tooManyEntries }),
): OfficePackage {
  const parts = new Map<string, CentralEntry>();
  for (const e of directory.entries) if (!e.isDirectory) parts.set(e.name, e);
  const names = Object.freeze([...parts.keys()]);
  // Each part counts once towards the sum, however often a view reads it.
  const counted = new Set<string>();
  let total = 0;

  // The part's entry and compressed bytes, once its size passed the limits.
  function locate(name: string): { e: CentralEntry; data: Uint8Array } {
    const e = parts.get(name);
    if (!e) throw new OfficePackageError(`Office package part missing: ${name}`);
    if (e.size > lim.maxPartBytes) throw new OfficePackageError(lim.partTooLarge(name));
    if (!counted.has(name)) {
      if (total + e.size > lim.maxTotalBytes) throw new OfficePackageError(lim.totalExpands);
      total += e.size;
      counted.add(name);
    }
    const span = localSpan(bytes, e, directory.directoryOffset);
    return { e, data: bytes.subarray(span.dataStart, span.dataEnd) };
  }

  async function readNative(name: string): Promise<Uint8Array> {
    const e = parts.get(name);
    const stream = e && e.method === 8 && e.size > 0 ? nativeInflater() : null;
    if (!stream) return read(name);
    const { data } = locate(name);
    let out: Uint8Array;
    try {
      out = await inflateExactNative(data, e!, lim, stream);
    } catch (err) {
      if (err instanceof OfficePackageError && err.message === lim.partExpands) throw err;
      // A stream the platform's decoder refuses gets the script inflater's verdict and message.
      return read(name);
    }
    if (crc32(out) !== e!.crc) throw damaged(name, "CRC-32 does not match");
    return out;
  }

  function read(name: string): Uint8Array {
    const { e, data } = locate(name);
    let out: Uint8Array;
    if (e.method === 0) {
      if (e.compressedSize !== e.size) throw damaged(name, "stored sizes differ");
      out = data.slice();
    } else if (e.method === 8) {
      // A part inflated beforehand is handed out once, so no two reads share one array.
      const early = ahead.get(name);
      ahead.delete(name);
      out = early ?? inflateExact(data, e, lim);
    } else {
      throw new OfficePackageError(`Office package entry uses an unsupported compression method (${e.method}): ${name}`);
    }
    if (crc32(out) !== e.crc) throw damaged(name, "CRC-32 does not match");
    return out;
  }

  return {
    names,
    has: (name) => parts.has(name),
    read,
    readNative,
    text: (name) => decodeText(read(name)),
  };
}
