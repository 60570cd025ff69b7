import * as CFB from "cfb";

// The body text of a Word 97-2003 binary file, read from its piece table. Layout is not rendered: the view
// shows the text alone. Failures are thrown as the Chinese messages the view shows under its error line.

const u16 = (b: Uint8Array, o: number): number => (o + 2 <= b.length ? b[o] | (b[o + 1] << 8) : fail("CLX 结构异常"));
const u32 = (b: Uint8Array, o: number): number =>
  o + 4 <= b.length ? (b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (b[o + 3] << 24)) >>> 0 : fail("CLX 结构异常");

function fail(message: string): never {
  throw new Error(message);
}

// 0x80-0x9F of an 8-bit piece follow Windows-1252; the curly single quotes read as a plain apostrophe and the
// five unassigned bytes are dropped.
const CP1252_HIGH: Record<number, string> = {
  0x80: "€", 0x82: "‚", 0x83: "ƒ", 0x84: "„", 0x85: "…", 0x86: "†", 0x87: "‡", 0x88: "ˆ", 0x89: "‰", 0x8a: "Š",
  0x8b: "‹", 0x8c: "Œ", 0x8e: "Ž", 0x91: "'", 0x92: "'", 0x93: "“", 0x94: "”", 0x95: "•", 0x96: "–", 0x97: "—",
  0x98: "˜", 0x99: "™", 0x9a: "š", 0x9b: "›", 0x9c: "œ", 0x9e: "ž", 0x9f: "Ÿ",
};

function decode8bit(bytes: Uint8Array): string {
  let out = "";
  for (const b of bytes) {
    if (b >= 0x80 && b <= 0x9f) out += CP1252_HIGH[b] ?? "";
    else out += String.fromCharCode(b);
  }
  return out;
}

function decodeUtf16(bytes: Uint8Array): string {
  const n = bytes.length >> 1;
  let out = "";
  for (let i = 0; i < n; i += 8192) {
    const codes: number[] = [];
    for (let k = i; k < Math.min(n, i + 8192); k++) codes.push(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    out += String.fromCharCode(...codes);
  }
  return out;
}

function stream(cfb: CFB.CFB$Container, name: string): Uint8Array | null {
  const entry = cfb.FileIndex.find((e, i) => e.type === 2 && e.name === name && cfb.FullPaths[i] === `${cfb.FullPaths[0]}${name}`);
  if (!entry?.content) return null;
  return entry.content instanceof Uint8Array ? entry.content : Uint8Array.from(entry.content as ArrayLike<number>);
}

export function readLegacyDocText(bytes: Uint8Array): string {
  let cfb: CFB.CFB$Container;
  try {
    cfb = CFB.read(bytes, { type: "array" });
  } catch {
    fail("不是 Word 文档（缺 WordDocument 流）");
  }
  const wd = stream(cfb, "WordDocument");
  if (!wd) fail("不是 Word 文档（缺 WordDocument 流）");
  if (wd.length < 426 || u16(wd, 0) !== 0xa5ec) fail("不是 Word 二进制格式");
  const tableName = u16(wd, 10) & 0x0200 ? "1Table" : "0Table";
  const table = stream(cfb, tableName);
  if (!table) fail(`缺 ${tableName} 流`);
  const fcClx = u32(wd, 418);
  const lcbClx = u32(wd, 422);
  const ccpText = u32(wd, 76);
  if (lcbClx === 0 || fcClx + lcbClx > table.length) fail("CLX 越界");
  const end = fcClx + lcbClx;

  let at = fcClx;
  let pieces = -1;
  while (at < end) {
    const marker = table[at];
    if (marker === 1) at += 3 + u16(table, at + 1);
    else if (marker === 2) {
      pieces = at;
      break;
    } else fail("CLX 结构异常");
  }
  if (pieces < 0) fail("找不到 piece table");
  const size = u32(table, pieces + 1);
  const n = Math.floor((size - 4) / 12);
  if (n <= 0) fail("piece table 为空");
  const cps = pieces + 5;
  const pcds = cps + 4 * (n + 1);
  // A size that claims more than the CLX holds would read other data as positions.
  if (pcds + 8 * n > end) fail("CLX 结构异常");

  let text = "";
  for (let i = 0; i < n && text.length < ccpText; i++) {
    const start = u32(table, cps + 4 * i);
    const next = u32(table, cps + 4 * (i + 1));
    const length = next > start ? next - start : 0;
    const fc = u32(table, pcds + 8 * i + 2);
    if (fc & 0x40000000) {
      const from = Math.floor((fc & 0x3fffffff) / 2);
      text += decode8bit(wd.subarray(Math.min(from, wd.length), Math.min(from + length, wd.length)));
    } else {
      const from = fc & 0x3fffffff;
      text += decodeUtf16(wd.subarray(Math.min(from, wd.length), Math.min(from + 2 * length, wd.length)));
    }
  }
  return cleanLegacyText(text.slice(0, ccpText));
}

export function cleanLegacyText(text: string): string {
  return text
    .replace(/\r/g, "\n")
    .replace(/\x07/g, "\t")
    .replace(/\x0b/g, "\n")
    .replace(/[\x00-\x08\x0c-\x1f]/g, "")
    .replace(/\t+\n/g, "\n");
}
