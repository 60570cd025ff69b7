// Streams directly under a compound file's root, read straight from its sector tables into one byte array
// each. cfb (and the copy inside SheetJS) gathers every stream of the file into plain arrays of numbers
// when it parses, which for a 7 MB workbook costs seconds and hundreds of megabytes; the views need one or
// two named streams. Every sector number and chain is checked against the file: a broken or looping table
// is refused, never followed.

const FREE = 0xffffffff;
const END_OF_CHAIN = 0xfffffffe;

export class CompoundFileError extends Error {}

export interface CompoundStreams {
  // Root-level stream names as stored.
  readonly names: readonly string[];
  // The stream's bytes, its name compared without regard to case; null when there is none.
  read(name: string): Uint8Array | null;
}

interface Entry {
  name: string;
  type: number;
  left: number;
  right: number;
  child: number;
  start: number;
  size: number;
}

function fail(what: string): never {
  throw new CompoundFileError("damaged compound file: " + what);
}

export function readCompoundStreams(bytes: Uint8Array): CompoundStreams {
  if (bytes.length < 512) fail("shorter than its header");
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const u32 = (at: number) => (at + 4 <= bytes.length ? view.getUint32(at, true) : fail("read past the end"));
  const shift = view.getUint16(0x1e, true);
  const miniShift = view.getUint16(0x20, true);
  if ((shift !== 9 && shift !== 12) || miniShift !== 6) fail("sector size");
  const ssz = 1 << shift;
  const sectors = Math.floor((bytes.length - ssz) / ssz) + (bytes.length % ssz ? 1 : 0);
  const sectorAt = (n: number) => {
    if (n >= sectors) fail("sector number past the end");
    return (n + 1) * ssz;
  };

  // The FAT's own sectors: 109 in the header, the rest in the DIFAT chain.
  const fatCount = u32(0x2c);
  if (fatCount > sectors) fail("FAT size");
  const fatSectors: number[] = [];
  for (let i = 0; i < 109 && fatSectors.length < fatCount; i++) fatSectors.push(u32(0x4c + i * 4));
  let difat = u32(0x44);
  const perDifat = ssz / 4 - 1;
  for (let guard = 0; fatSectors.length < fatCount; guard++) {
    if (difat === END_OF_CHAIN || difat === FREE || guard > sectors) fail("DIFAT chain");
    const at = sectorAt(difat);
    for (let i = 0; i < perDifat && fatSectors.length < fatCount; i++) fatSectors.push(u32(at + i * 4));
    difat = u32(at + perDifat * 4);
  }
  const perSector = ssz / 4;
  const fat = new Uint32Array(fatCount * perSector);
  fatSectors.forEach((s, k) => {
    const at = sectorAt(s);
    for (let i = 0; i < perSector; i++) fat[k * perSector + i] = u32(at + i * 4);
  });

  // A chain of big sectors into one array, at most `limit` bytes; a chain longer than the file loops.
  const chain = (start: number, limit: number): Uint8Array => {
    const out = new Uint8Array(limit);
    const visited = new Uint8Array(fat.length);
    let filled = 0;
    let s = start;
    while (filled < limit) {
      if (s === END_OF_CHAIN || s >= fat.length || visited[s]) fail("sector chain");
      visited[s] = 1;
      const at = sectorAt(s);
      const n = Math.min(ssz, limit - filled);
      if (at + n > bytes.length) fail("sector past the end");
      out.set(bytes.subarray(at, at + n), filled);
      filled += n;
      s = fat[s];
    }
    return out;
  };
  const chainLength = (start: number): number => {
    const visited = new Uint8Array(fat.length);
    let n = 0;
    for (let s = start; s !== END_OF_CHAIN; s = fat[s]) {
      if (s >= fat.length || visited[s]) fail("sector chain");
      visited[s] = 1;
      n++;
    }
    return n;
  };

  const dirStart = u32(0x30);
  const dir = chain(dirStart, chainLength(dirStart) * ssz);
  const dirView = new DataView(dir.buffer);
  const entries: Entry[] = [];
  for (let at = 0; at + 128 <= dir.length; at += 128) {
    const nameBytes = Math.min(64, dirView.getUint16(at + 64, true));
    let name = "";
    for (let i = 0; i + 1 < nameBytes - 1; i += 2) name += String.fromCharCode(dirView.getUint16(at + i, true));
    entries.push({
      name,
      type: dir[at + 66],
      left: dirView.getUint32(at + 68, true),
      right: dirView.getUint32(at + 72, true),
      child: dirView.getUint32(at + 76, true),
      start: dirView.getUint32(at + 116, true),
      size: dirView.getUint32(at + 120, true),
    });
  }
  const root = entries[0];
  if (!root || root.type !== 5) fail("root entry");

  // The root's children: its child and every entry reached from it through left and right.
  const children: Entry[] = [];
  const seen = new Set<number>();
  const stack = [root.child];
  while (stack.length) {
    const i = stack.pop()!;
    if (i >= entries.length || seen.has(i)) continue;
    seen.add(i);
    const e = entries[i];
    children.push(e);
    stack.push(e.left, e.right);
  }
  const cutoff = u32(0x38);
  let mini: { stream: Uint8Array; fat: Uint32Array } | null = null;
  const miniTables = () => {
    if (mini) return mini;
    const stream = chain(root.start, Math.min(root.size, chainLength(root.start) * ssz));
    const miniStart = u32(0x3c);
    const miniFat = miniStart === END_OF_CHAIN ? new Uint8Array(0) : chain(miniStart, chainLength(miniStart) * ssz);
    const table = new Uint32Array(miniFat.length / 4);
    const mv = new DataView(miniFat.buffer);
    for (let i = 0; i < table.length; i++) table[i] = mv.getUint32(i * 4, true);
    mini = { stream, fat: table };
    return mini;
  };
  const miniChain = (start: number, size: number): Uint8Array => {
    const { stream, fat: mfat } = miniTables();
    const out = new Uint8Array(size);
    let filled = 0;
    const visited = new Uint8Array(mfat.length);
    let s = start;
    while (filled < size) {
      if (s >= mfat.length || visited[s]) fail("mini sector chain");
      visited[s] = 1;
      const at = s * 64;
      const n = Math.min(64, size - filled);
      if (at + n > stream.length) fail("mini sector past the end");
      out.set(stream.subarray(at, at + n), filled);
      filled += n;
      s = mfat[s];
    }
    return out;
  };

  const streams = children.filter((e) => e.type === 2);
  return {
    names: streams.map((e) => e.name),
    read(name) {
      const wanted = name.toUpperCase();
      const e = streams.find((x) => x.name.toUpperCase() === wanted);
      if (!e) return null;
      if (e.size === 0) return new Uint8Array(0);
      if (e.size > bytes.length) fail("stream larger than the file");
      return e.size < cutoff ? miniChain(e.start, e.size) : chain(e.start, e.size);
    },
  };
}
