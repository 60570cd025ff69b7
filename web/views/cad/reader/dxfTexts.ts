// The texts of a DXF drawing, read and rewritten on its group codes. Only the values of texts that already
// exist change; every other byte of the file stays as it was, so geometry, unknown objects and the writer's
// own formatting survive an edit. Offsets are byte offsets into the file: the structure is ASCII, and only
// the text values are decoded, with the drawing's own code page.

import { decoderFor, encodeText, textEncodingOf } from "./codePages";

export const MAX_DRAWING_BYTES = 67_108_864;

export type CadSpace = "model" | "paper" | "block";

export interface CadTextItem {
  h: string;
  k: "text" | "mtext" | "attrib" | "dim";
  v: string;
  x: number;
  y: number;
  ht: number;
  layer: string;
  sp: CadSpace;
  blk: string;
  tag?: string;
  ins?: string;
  m?: number;
  o?: string;
}

export class DxfError extends Error {}

// One entity: the pairs from its "0" group up to the next one.
interface Entity {
  type: string;
  first: number;
  end: number;
  handle: string;
  owner: string;
  // The block whose definition holds the entity (BLOCKS section), else "".
  block: string;
  paperFlag: boolean;
  section: string;
}

export interface DxfDocument {
  bytes: Uint8Array;
  encoding: string;
  eol: string;
  codes: Int32Array;
  // Per pair: start and end (before the line break) of its value line, start of its code line.
  valueStart: Uint32Array;
  valueEnd: Uint32Array;
  codeStart: Uint32Array;
  pairs: number;
  entities: Entity[];
  blockRecords: Map<string, string>;
}

// Handles are hexadecimal; the module writes them upper case without leading zeros and reads any case.
export function normalizeHandle(raw: string): string | null {
  const t = raw.trim();
  if (!/^[0-9a-fA-F]+$/.test(t)) return null;
  const digits = t.replace(/^0+(?=.)/, "").toUpperCase();
  return digits.length > 16 ? null : digits;
}

const latin1 = new TextDecoder("latin1");

function asciiLine(bytes: Uint8Array, start: number, end: number): string {
  return latin1.decode(bytes.subarray(start, end));
}

// A group code line: up to four digits with an optional minus, between blanks. Read from the bytes, since a
// large drawing has millions of them.
function groupCode(bytes: Uint8Array, start: number, end: number): number | null {
  let i = start;
  while (i < end && (bytes[i] === 0x20 || bytes[i] === 0x09)) i += 1;
  let e = end;
  while (e > i && (bytes[e - 1] === 0x20 || bytes[e - 1] === 0x09)) e -= 1;
  let negative = false;
  if (i < e && bytes[i] === 0x2d) {
    negative = true;
    i += 1;
  }
  if (e - i < 1 || e - i > 4) return null;
  let n = 0;
  for (; i < e; i += 1) {
    const d = bytes[i] - 0x30;
    if (d < 0 || d > 9) return null;
    n = n * 10 + d;
  }
  return negative ? -n : n;
}

export function parseDxf(bytes: Uint8Array): DxfDocument {
  if (bytes.length > MAX_DRAWING_BYTES) throw new DxfError("Drawing exceeds the 64 MiB limit");
  if (bytes.length === 0) throw new DxfError("DXF: empty file");
  if (asciiLine(bytes, 0, Math.min(22, bytes.length)).startsWith("AutoCAD Binary DXF")) {
    throw new DxfError("DXF: binary DXF is not supported");
  }
  let offset = bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf ? 3 : 0;
  // Line starts and ends, two lines per pair.
  let capacity = 1 << 16;
  let starts = new Uint32Array(capacity);
  let ends = new Uint32Array(capacity);
  let lines = 0;
  let eol = "\r\n";
  let sawEol = false;
  while (offset < bytes.length) {
    let nl = bytes.indexOf(0x0a, offset);
    const last = nl < 0;
    if (last) nl = bytes.length;
    let end = nl;
    if (end > offset && bytes[end - 1] === 0x0d) end -= 1;
    if (!sawEol && !last) {
      eol = end < nl ? "\r\n" : "\n";
      sawEol = true;
    }
    if (lines === capacity) {
      capacity *= 2;
      const s = new Uint32Array(capacity);
      s.set(starts);
      starts = s;
      const e = new Uint32Array(capacity);
      e.set(ends);
      ends = e;
    }
    starts[lines] = offset;
    ends[lines] = end;
    lines += 1;
    offset = nl + 1;
  }
  // A trailing empty line after the final break is no line of its own.
  if (lines > 0 && starts[lines - 1] === ends[lines - 1] && starts[lines - 1] === bytes.length) lines -= 1;
  if (lines % 2 !== 0) throw new DxfError("DXF: odd number of lines");
  const pairs = lines / 2;
  const codes = new Int32Array(pairs);
  const valueStart = new Uint32Array(pairs);
  const valueEnd = new Uint32Array(pairs);
  const codeStart = new Uint32Array(pairs);
  for (let i = 0; i < pairs; i += 1) {
    const cs = starts[2 * i];
    const ce = ends[2 * i];
    const code = groupCode(bytes, cs, ce);
    if (code === null) throw new DxfError(`DXF: group code is not a number at line ${2 * i + 1}`);
    codes[i] = code;
    codeStart[i] = cs;
    valueStart[i] = starts[2 * i + 1];
    valueEnd[i] = ends[2 * i + 1];
  }
  const doc: DxfDocument = {
    bytes,
    encoding: "utf-8",
    eol,
    codes,
    valueStart,
    valueEnd,
    codeStart,
    pairs,
    entities: [],
    blockRecords: new Map(),
  };
  readStructure(doc);
  return doc;
}

function rawValue(doc: DxfDocument, i: number): string {
  return asciiLine(doc.bytes, doc.valueStart[i], doc.valueEnd[i]);
}

let decoders = new Map<string, TextDecoder>();
function textValue(doc: DxfDocument, i: number): string {
  let d = decoders.get(doc.encoding);
  if (!d) {
    d = decoderFor(doc.encoding);
    decoders.set(doc.encoding, d);
  }
  return d.decode(doc.bytes.subarray(doc.valueStart[i], doc.valueEnd[i]));
}

function readStructure(doc: DxfDocument): void {
  let section = "";
  let version = "";
  let codePage = "";
  let sawEof = false;
  let block = "";
  const { codes } = doc;
  for (let i = 0; i < doc.pairs; i += 1) {
    if (codes[i] !== 0) continue;
    const type = rawValue(doc, i).trim();
    if (type === "EOF") {
      sawEof = true;
      break;
    }
    let end = i + 1;
    while (end < doc.pairs && codes[end] !== 0) end += 1;
    if (type === "SECTION") {
      section = end > i + 1 && codes[i + 1] === 2 ? rawValue(doc, i + 1).trim() : "";
      if (section !== "HEADER") {
        i = end - 1;
        continue;
      }
    }
    if (type === "ENDSEC") {
      section = "";
      continue;
    }
    if (section === "HEADER") {
      // The header is one run of variables: "9 $NAME" followed by its values.
      for (let j = i; j < end; j += 1) {
        if (codes[j] !== 9) continue;
        const name = rawValue(doc, j).trim();
        if (name === "$ACADVER" && j + 1 < end) version = rawValue(doc, j + 1).trim();
        if (name === "$DWGCODEPAGE" && j + 1 < end) codePage = rawValue(doc, j + 1).trim();
      }
      i = end - 1;
      continue;
    }
    let handle = "";
    let owner = "";
    let name = "";
    let paperFlag = false;
    let inGroup = 0;
    for (let j = i + 1; j < end; j += 1) {
      const c = codes[j];
      if (c === 102) {
        const v = rawValue(doc, j).trim();
        if (v.startsWith("{")) inGroup += 1;
        else if (v === "}" && inGroup > 0) inGroup -= 1;
        continue;
      }
      if (inGroup > 0 || c >= 1000) continue;
      if (c === 5 && !handle) handle = rawValue(doc, j).trim();
      else if (c === 330 && !owner) owner = rawValue(doc, j).trim();
      else if (c === 2 && !name) name = rawValue(doc, j);
      else if (c === 67) paperFlag = rawValue(doc, j).trim() === "1";
    }
    if (section === "TABLES" && type === "BLOCK_RECORD") {
      const h = normalizeHandle(handle);
      if (h) doc.blockRecords.set(h, name.trim());
    }
    if (section === "BLOCKS" && type === "BLOCK") block = name.trim();
    doc.entities.push({
      type,
      first: i,
      end,
      handle: normalizeHandle(handle) ?? handle.toUpperCase(),
      owner: normalizeHandle(owner) ?? "",
      block: section === "BLOCKS" ? block : "",
      paperFlag,
      section,
    });
    if (section === "BLOCKS" && type === "ENDBLK") block = "";
    i = end - 1;
  }
  if (!sawEof) throw new DxfError("DXF: no EOF");
  doc.encoding = textEncodingOf(version, codePage);
}

function spaceOf(doc: DxfDocument, e: Entity): { sp: CadSpace; blk: string } {
  let owner = e.owner ? doc.blockRecords.get(e.owner) : undefined;
  if (owner === undefined) owner = e.block || (e.paperFlag ? "*Paper_Space" : "");
  const lower = owner.toLowerCase();
  if (!owner || lower === "*model_space") return { sp: "model", blk: "" };
  if (lower.startsWith("*paper_space")) return { sp: "paper", blk: "" };
  return { sp: "block", blk: owner };
}

interface Fields {
  // Pair indices of the value chunks: the "3" groups and the final "1", in order.
  chunks: number[];
  value: number;
  override: number;
  tag: string;
  blockName: string;
  layer: string;
  x: number;
  y: number;
  mx: number;
  my: number;
  ht: number;
  measured: number;
}

function num(s: string): number {
  const n = Number(s.trim());
  return Number.isFinite(n) ? n : 0;
}

function fieldsOf(doc: DxfDocument, e: Entity): Fields {
  const f: Fields = { chunks: [], value: -1, override: -1, tag: "", blockName: "", layer: "0", x: 0, y: 0, mx: 0, my: 0, ht: 0, measured: 0 };
  let inGroup = 0;
  let sawX = false;
  for (let j = e.first + 1; j < e.end; j += 1) {
    const c = doc.codes[j];
    if (c === 102) {
      const v = rawValue(doc, j).trim();
      if (v.startsWith("{")) inGroup += 1;
      else if (v === "}" && inGroup > 0) inGroup -= 1;
      continue;
    }
    if (inGroup > 0) continue;
    // Extended data and embedded objects repeat the codes of the entity's own values.
    if (c >= 1000) break;
    if (c === 101) break;
    switch (c) {
      case 1:
        if (f.value < 0) {
          f.value = j;
          f.override = j;
          f.chunks.push(j);
        }
        break;
      case 3:
        if (f.value < 0 && (e.type === "MTEXT")) f.chunks.push(j);
        break;
      case 2:
        if (!f.tag) f.tag = textValue(doc, j);
        if (!f.blockName) f.blockName = rawValue(doc, j).trim();
        break;
      case 8:
        f.layer = textValue(doc, j);
        break;
      case 10:
        if (!sawX) f.x = num(rawValue(doc, j));
        sawX = true;
        break;
      case 20:
        f.y = num(rawValue(doc, j));
        break;
      case 11:
        f.mx = num(rawValue(doc, j));
        break;
      case 21:
        f.my = num(rawValue(doc, j));
        break;
      case 40:
        f.ht = num(rawValue(doc, j));
        break;
      case 42:
        f.measured = num(rawValue(doc, j));
        break;
      default:
        break;
    }
  }
  return f;
}

function valueOf(doc: DxfDocument, f: Fields): string {
  return f.chunks.map((j) => textValue(doc, j)).join("");
}

const TEXT_TYPES = new Set(["TEXT", "MTEXT"]);

interface TextIndex {
  items: { item: CadTextItem; entity: Entity; fields: Fields; target: Entity; targetFields: Fields }[];
}

// Lists the texts and remembers where each value lives, for the editor.
function indexTexts(doc: DxfDocument): TextIndex {
  const drawnByDims = new Set<string>();
  const blockTexts = new Map<string, Entity>();
  for (const e of doc.entities) {
    if (e.type === "DIMENSION") {
      const f = fieldsOf(doc, e);
      if (f.blockName) drawnByDims.add(f.blockName);
    }
  }
  for (const e of doc.entities) {
    if (!TEXT_TYPES.has(e.type) || e.section !== "BLOCKS") continue;
    const { blk } = spaceOf(doc, e);
    if (blk && drawnByDims.has(blk) && !blockTexts.has(blk)) blockTexts.set(blk, e);
  }
  const items: TextIndex["items"] = [];
  let insert: { entity: Entity; sp: CadSpace; blk: string } | null = null;
  for (const e of doc.entities) {
    if (e.type !== "ATTRIB") insert = null;
    const where = spaceOf(doc, e);
    if (e.type === "INSERT") insert = { entity: e, ...where };
    if (where.sp === "block" && drawnByDims.has(where.blk)) continue;
    if (e.type === "TEXT" || e.type === "MTEXT") {
      const f = fieldsOf(doc, e);
      items.push({
        item: { h: e.handle, k: e.type === "TEXT" ? "text" : "mtext", v: valueOf(doc, f), x: f.x, y: f.y, ht: f.ht, layer: f.layer, ...where },
        entity: e,
        fields: f,
        target: e,
        targetFields: f,
      });
    } else if (e.type === "ATTRIB" && insert) {
      const f = fieldsOf(doc, e);
      items.push({
        item: {
          h: e.handle,
          k: "attrib",
          v: valueOf(doc, f),
          x: f.x,
          y: f.y,
          ht: f.ht,
          layer: f.layer,
          sp: insert.sp,
          blk: insert.blk,
          tag: f.tag,
          ins: insert.entity.handle,
        },
        entity: e,
        fields: f,
        target: e,
        targetFields: f,
      });
    } else if (e.type === "DIMENSION") {
      const f = fieldsOf(doc, e);
      const text = blockTexts.get(f.blockName);
      if (!text) continue;
      const tf = fieldsOf(doc, text);
      items.push({
        item: {
          h: e.handle,
          k: "dim",
          v: valueOf(doc, tf),
          x: f.mx,
          y: f.my,
          ht: 0,
          layer: f.layer,
          ...where,
          m: f.measured,
          o: f.override >= 0 ? textValue(doc, f.override) : "",
        },
        entity: e,
        fields: f,
        target: text,
        targetFields: tf,
      });
    }
  }
  return { items };
}

// Numbers in the shortest form that reads back the same, without exponent; non-finite ones as 0.
export function formatNumber(n: number): string {
  if (!Number.isFinite(n)) return "0";
  if (Object.is(n, -0)) return "-0";
  const s = String(n);
  if (!/e/i.test(s)) return s;
  const [mantissa, expText] = s.split(/e/i);
  const exp = Number(expText);
  const negative = mantissa.startsWith("-");
  const [int, frac = ""] = mantissa.replace("-", "").split(".");
  const digits = int + frac;
  const point = int.length + exp;
  let out: string;
  if (point <= 0) out = `0.${"0".repeat(-point)}${digits}`;
  else if (point >= digits.length) out = digits + "0".repeat(point - digits.length);
  else out = `${digits.slice(0, point)}.${digits.slice(point)}`;
  return (negative ? "-" : "") + out;
}

export function formatString(s: string): string {
  let out = '"';
  for (const ch of s) {
    const c = ch.codePointAt(0)!;
    if (ch === '"') out += '\\"';
    else if (ch === "\\") out += "\\\\";
    else if (ch === "\n") out += "\\n";
    else if (ch === "\r") out += "\\r";
    else if (ch === "\t") out += "\\t";
    else if (c < 0x20) out += `\\u${c.toString(16).padStart(4, "0")}`;
    else out += ch;
  }
  return `${out}"`;
}

export function itemJson(item: CadTextItem): string {
  const parts = [
    `"h":${formatString(item.h)}`,
    `"k":${formatString(item.k)}`,
    `"v":${formatString(item.v)}`,
    `"x":${formatNumber(item.x)}`,
    `"y":${formatNumber(item.y)}`,
    `"ht":${formatNumber(item.ht)}`,
    `"layer":${formatString(item.layer)}`,
    `"sp":${formatString(item.sp)}`,
    `"blk":${formatString(item.blk)}`,
  ];
  if (item.k === "attrib") parts.push(`"tag":${formatString(item.tag ?? "")}`, `"ins":${formatString(item.ins ?? "")}`);
  if (item.k === "dim") parts.push(`"m":${formatNumber(item.m ?? 0)}`, `"o":${formatString(item.o ?? "")}`);
  return `{${parts.join(",")}}`;
}

export function listDxfTexts(bytes: Uint8Array): string {
  const doc = parseDxf(bytes);
  return `[${indexTexts(doc).items.map((x) => itemJson(x.item)).join(",")}]`;
}

export function listDxfItems(bytes: Uint8Array): CadTextItem[] {
  return indexTexts(parseDxf(bytes)).items.map((x) => x.item);
}

interface Patch {
  start: number;
  end: number;
  bytes: Uint8Array;
}

const MTEXT_CHUNK = 250;

function splitChunks(value: string): string[] {
  const chars = Array.from(value);
  const out: string[] = [];
  for (let i = 0; i < chars.length; i += MTEXT_CHUNK) out.push(chars.slice(i, i + MTEXT_CHUNK).join(""));
  return out.length ? out : [""];
}

// The patches that give an entity's value fields a new value. MTEXT keeps its value in 250-character "3"
// chunks ahead of the final "1"; the chunks are written anew in place of the old ones.
function valuePatches(doc: DxfDocument, e: Entity, f: Fields, value: string): Patch[] | null {
  if (f.chunks.length === 0) return null;
  const enc = (s: string) => encodeText(s, doc.encoding);
  if (e.type !== "MTEXT" || (f.chunks.length === 1 && Array.from(value).length <= MTEXT_CHUNK)) {
    const last = f.chunks[f.chunks.length - 1];
    const patches: Patch[] = [{ start: doc.valueStart[last], end: doc.valueEnd[last], bytes: enc(value) }];
    return patches;
  }
  // Every chunk's lines (with the break after them) go; the new chunks take the first one's place.
  const pieces = splitChunks(value);
  const lines = pieces.map((piece, index) => {
    const code = index === pieces.length - 1 ? "  1" : "  3";
    return concat([enc(code + doc.eol), enc(piece), enc(doc.eol)]);
  });
  const patches: Patch[] = f.chunks.map((j, index) => ({
    start: doc.codeStart[j],
    end: doc.codeStart[j + 1],
    bytes: index === 0 ? concat(lines) : new Uint8Array(),
  }));
  return patches;
}

function concat(parts: Uint8Array[]): Uint8Array {
  const total = parts.reduce((n, p) => n + p.length, 0);
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

function applyPatches(bytes: Uint8Array, patches: Patch[]): Uint8Array {
  patches.sort((a, b) => a.start - b.start);
  for (let i = 1; i < patches.length; i += 1) {
    if (patches[i].start < patches[i - 1].end) throw new DxfError("DXF: overlapping edits");
  }
  const parts: Uint8Array[] = [];
  let at = 0;
  for (const p of patches) {
    parts.push(bytes.subarray(at, p.start), p.bytes);
    at = p.end;
  }
  parts.push(bytes.subarray(at));
  return concat(parts);
}

const NO_OVERRIDE = "\u0000";

export function parseEditList(edits: readonly string[]): { handle: string; value: string; override: string | null }[] {
  if (edits.length % 3 !== 0) throw new DxfError("bad edits");
  const out: { handle: string; value: string; override: string | null }[] = [];
  for (let i = 0; i < edits.length; i += 3) {
    const handle = normalizeHandle(edits[i]);
    if (!handle) throw new DxfError("bad handle");
    out.push({ handle, value: edits[i + 1], override: edits[i + 2] === NO_OVERRIDE ? null : edits[i + 2] });
  }
  return out;
}

// Writes the new values into a copy of the drawing: every edit finds its text or nothing is written.
export function applyDxfEdits(bytes: Uint8Array, edits: readonly string[]): Uint8Array {
  const list = parseEditList(edits);
  const doc = parseDxf(bytes);
  const index = indexTexts(doc);
  const byHandle = new Map<string, (typeof index.items)[number]>();
  for (const it of index.items) if (!byHandle.has(it.item.h)) byHandle.set(it.item.h, it);
  const entityByHandle = new Map<string, Entity>();
  for (const e of doc.entities) if (e.handle && !entityByHandle.has(e.handle)) entityByHandle.set(e.handle, e);
  // The latest edit of a target wins; each value field is patched once.
  const values = new Map<Entity, { fields: Fields; value: string }>();
  const overrides = new Map<Entity, { fields: Fields; value: string }>();
  let missing = 0;
  for (const edit of list) {
    const entity = entityByHandle.get(edit.handle);
    const hit = byHandle.get(edit.handle);
    if (entity?.type === "DIMENSION") {
      if (!hit) {
        missing += 1;
        continue;
      }
      overrides.set(hit.entity, { fields: hit.fields, value: edit.override ?? "" });
      values.set(hit.target, { fields: hit.targetFields, value: edit.value });
      continue;
    }
    if (!hit || hit.targetFields.chunks.length === 0) {
      missing += 1;
      continue;
    }
    values.set(hit.target, { fields: hit.targetFields, value: edit.value });
  }
  if (missing > 0) throw new DxfError(`missing:${missing}`);
  const patches: Patch[] = [];
  for (const [entity, { fields, value }] of values) {
    const p = valuePatches(doc, entity, fields, value);
    if (!p) throw new DxfError("missing:1");
    patches.push(...p);
  }
  for (const [entity, { fields, value }] of overrides) {
    if (fields.override >= 0) {
      patches.push({ start: doc.valueStart[fields.override], end: doc.valueEnd[fields.override], bytes: encodeText(value, doc.encoding) });
    } else if (value !== "") {
      // No override yet: one goes in after the block name, within the dimension's own group codes.
      const after = dimensionInsertPoint(doc, entity);
      patches.push({ start: after, end: after, bytes: encodeText(`${doc.eol}  1${doc.eol}${value}`, doc.encoding) });
    }
  }
  return applyPatches(bytes, patches);
}

function dimensionInsertPoint(doc: DxfDocument, e: Entity): number {
  for (let j = e.first + 1; j < e.end; j += 1) if (doc.codes[j] === 2) return doc.valueEnd[j];
  return doc.valueEnd[e.end - 1];
}

// The drawing as UTF-8 text for the viewer, whatever code page it was written in.
export function dxfForPreview(bytes: Uint8Array): Uint8Array {
  const doc = parseDxf(bytes);
  if (doc.encoding === "utf-8") return bytes;
  return new TextEncoder().encode(new TextDecoder(doc.encoding).decode(bytes));
}

export function resetDecoders(): void {
  decoders = new Map();
}

// The text encoding a drawing's header names, read from its first part only (the header comes first).
export function sniffTextEncoding(bytes: Uint8Array): string {
  const head = latin1.decode(bytes.subarray(0, 262_144));
  const version = /\$ACADVER\s*\r?\n\s*1\s*\r?\n([^\r\n]*)/.exec(head)?.[1] ?? "";
  const codePage = /\$DWGCODEPAGE\s*\r?\n\s*3\s*\r?\n([^\r\n]*)/.exec(head)?.[1] ?? "";
  return textEncodingOf(version, codePage);
}

// Like dxfForPreview, without parsing the whole drawing: for the view's first load.
export function utf8ForViewer(bytes: Uint8Array): Uint8Array {
  const encoding = sniffTextEncoding(bytes);
  if (encoding === "utf-8") return bytes;
  return new TextEncoder().encode(new TextDecoder(encoding).decode(bytes));
}
