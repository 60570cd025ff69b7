import * as CFB from "cfb";

// The texts and pictures of a PowerPoint 97-2003 file, slide by slide. Its layout is not rendered. Every offset
// comes from the file: each is checked against its stream before it is read, and the chains are bounded.

export interface LegacySlide {
  texts: string[];
  images: number[];
}

export interface LegacyDeck {
  slides: LegacySlide[];
  pictures: (Blob | null)[];
}

const DOCUMENT = 1000;
const SLIDE = 1006;
const SLIDE_PERSIST = 1011;
const DRAWING_GROUP = 1035;
const TEXT_CHARS = 4000;
const TEXT_BYTES = 4008;
const SLIDE_LIST = 4080;
const USER_EDIT = 4085;
const PERSIST_DIRECTORY = 6002;
const BSTORE = 0xf001;
const FBSE = 0xf007;
const FOPT = 0xf00b;
const MAX_EDITS = 4096;
const MAX_DEPTH = 33;

interface Rec {
  ver: number;
  inst: number;
  type: number;
  len: number;
  body: number;
  end: number;
}

function header(b: Uint8Array, off: number): Rec | null {
  if (off < 0 || off + 8 > b.length) return null;
  const v = new DataView(b.buffer, b.byteOffset + off, 8);
  const vi = v.getUint16(0, true);
  const len = v.getUint32(4, true);
  const body = off + 8;
  if (body + len > b.length) return null;
  return { ver: vi & 15, inst: vi >> 4, type: v.getUint16(2, true), len, body, end: body + len };
}

function* children(b: Uint8Array, r: Rec): Generator<Rec> {
  let off = r.body;
  while (off + 8 <= r.end) {
    const c = header(b, off);
    if (!c || c.end > r.end) return;
    yield c;
    off = c.end;
  }
}

const u32 = (b: Uint8Array, off: number) => (off + 4 <= b.length ? new DataView(b.buffer, b.byteOffset + off, 4).getUint32(0, true) : -1);

function stream(cfb: CFB.CFB$Container, name: string): Uint8Array | null {
  const e = CFB.find(cfb, name);
  if (!e || !e.content) return null;
  return e.content instanceof Uint8Array ? e.content : new Uint8Array(e.content as ArrayLike<number>);
}

function cleanText(raw: string): string {
  return raw.replace(/[\r\v]/g, "\n").replace(/\0/g, "").trim();
}

function textOf(b: Uint8Array, r: Rec): string | null {
  if (r.type === TEXT_CHARS) return new TextDecoder("utf-16le").decode(b.subarray(r.body, r.body + (r.len & ~1)));
  if (r.type === TEXT_BYTES) return Array.from(b.subarray(r.body, r.end), (c) => String.fromCharCode(c)).join("");
  return null;
}

export function readLegacyPpt(bytes: Uint8Array): LegacyDeck {
  const cfb = CFB.read(bytes, { type: "buffer" });
  const doc = stream(cfb, "PowerPoint Document");
  if (!doc) throw new Error("不是 PowerPoint 文档（缺 PowerPoint Document 流）");
  const user = stream(cfb, "Current User");
  if (!user || user.length < 20) throw new Error("缺 Current User 流");

  // The edits, newest first.
  const edits: Rec[] = [];
  const seen = new Set<number>();
  for (let off = u32(user, 16); off > 0 && !seen.has(off) && edits.length < MAX_EDITS; ) {
    seen.add(off);
    const r = header(doc, off);
    if (!r || r.type !== USER_EDIT || r.len < 24) break;
    edits.push(r);
    off = u32(doc, r.body + 8);
  }
  if (!edits.length) throw new Error("找不到 UserEditAtom");

  const persist = new Map<number, number>();
  for (const edit of [...edits].reverse()) {
    const dir = header(doc, u32(doc, edit.body + 12));
    if (!dir || dir.type !== PERSIST_DIRECTORY) continue;
    let p = dir.body;
    while (p + 4 <= dir.end) {
      const word = u32(doc, p);
      const first = word & 0xfffff;
      const count = word >>> 20;
      p += 4;
      for (let i = 0; i < count && p + 4 <= dir.end; i++, p += 4) persist.set(first + i, u32(doc, p));
    }
  }
  const docRef = u32(doc, edits[0].body + 16);
  const documentRec = persist.has(docRef) ? header(doc, persist.get(docRef)!) : null;
  if (!documentRec || documentRec.type !== DOCUMENT) throw new Error("找不到 DocumentContainer");

  const slides: LegacySlide[] = [];
  const walkSlide = (r: Rec, slide: LegacySlide, depth: number) => {
    if (depth > MAX_DEPTH) return;
    for (const c of children(doc, r)) {
      const t = textOf(doc, c);
      if (t !== null) addText(slide, t);
      else if (c.type === FOPT) addPictures(slide, c);
      else if (c.ver === 15) walkSlide(c, slide, depth + 1);
    }
  };
  const addText = (slide: LegacySlide, raw: string, front = false, at = 0) => {
    const t = cleanText(raw);
    if (!t || t === "*" || slide.texts.includes(t)) return at;
    if (front) slide.texts.splice(at, 0, t);
    else slide.texts.push(t);
    return at + 1;
  };
  const addPictures = (slide: LegacySlide, r: Rec) => {
    for (let i = 0; i < r.inst && r.body + i * 6 + 6 <= r.end; i++) {
      const p = r.body + i * 6;
      const id = (doc[p] | (doc[p + 1] << 8)) & 0x3fff;
      if (id !== 260 && id !== 390) continue;
      const value = u32(doc, p + 2) | 0;
      if (value > 0 && !slide.images.includes(value - 1)) slide.images.push(value - 1);
    }
  };

  for (const list of children(doc, documentRec)) {
    if (list.type !== SLIDE_LIST || list.inst !== 0) continue;
    let current: { slide: LegacySlide; lead: string[] } | null = null;
    const finish = () => {
      if (!current) return;
      let at = 0;
      for (const t of current.lead) at = addText(current.slide, t, true, at);
    };
    for (const c of children(doc, list)) {
      if (c.type === SLIDE_PERSIST) {
        finish();
        const slide: LegacySlide = { texts: [], images: [] };
        slides.push(slide);
        current = { slide, lead: [] };
        const off = persist.get(u32(doc, c.body));
        const container = off !== undefined ? header(doc, off) : null;
        if (container && container.type === SLIDE) walkSlide(container, slide, 1);
      } else if (current) {
        const t = textOf(doc, c);
        if (t !== null) current.lead.push(t);
      }
    }
    finish();
  }
  if (!slides.length) throw new Error("没有找到幻灯片");
  return { slides, pictures: readPictures(doc, documentRec, stream(cfb, "Pictures")) };
}

function readPictures(doc: Uint8Array, documentRec: Rec, pics: Uint8Array | null): (Blob | null)[] {
  const out: (Blob | null)[] = [];
  const findStore = (r: Rec, depth: number): Rec | null => {
    if (depth > MAX_DEPTH) return null;
    for (const c of children(doc, r)) {
      if (c.type === BSTORE) return c;
      if (c.ver === 15) {
        const f = findStore(c, depth + 1);
        if (f) return f;
      }
    }
    return null;
  };
  const group = [...children(doc, documentRec)].find((c) => c.type === DRAWING_GROUP);
  const store = group ? findStore(group, 1) : null;
  if (!store) return out;
  for (const fbse of children(doc, store)) {
    if (fbse.type !== FBSE) continue;
    if (fbse.len < 36) {
      out.push(null);
      continue;
    }
    const nameLen = doc[fbse.body + 33];
    const offset = u32(doc, fbse.body + 28);
    const inline = fbse.body + 36 + nameLen;
    if (inline + 8 <= fbse.end) out.push(blip(doc, inline, fbse.end));
    else if (offset !== 0xffffffff && pics) out.push(blip(pics, offset, pics.length));
    else out.push(null);
  }
  return out;
}

function blip(b: Uint8Array, off: number, limit: number): Blob | null {
  const r = header(b, off);
  if (!r || r.end > limit) return null;
  const skip = 16 * (r.inst & 1 ? 2 : 1) + 1;
  if (r.len < skip) return null;
  const data = b.slice(r.body + skip, r.end);
  switch (r.type) {
    case 0xf01d:
    case 0xf02a:
      return new Blob([data], { type: "image/jpeg" });
    case 0xf01e:
      return new Blob([data], { type: "image/png" });
    case 0xf029:
      return new Blob([data], { type: "image/tiff" });
    case 0xf01f:
      return dibToBmp(data);
  }
  return null;
}

function dibToBmp(dib: Uint8Array): Blob | null {
  if (dib.length < 16) return null;
  const v = new DataView(dib.buffer, dib.byteOffset, dib.byteLength);
  const headerSize = v.getUint32(0, true);
  if (headerSize < 12 || headerSize > dib.length) return null;
  let palette = 0;
  let masks = 0;
  if (headerSize >= 40) {
    const bitCount = v.getUint16(14, true);
    const compression = v.getUint32(16, true);
    const used = v.getUint32(32, true);
    palette = used || (bitCount <= 8 ? 1 << bitCount : 0);
    if (headerSize === 40 && compression === 3) masks = 12;
  }
  const file = new Uint8Array(14 + dib.length);
  const fv = new DataView(file.buffer);
  file[0] = 0x42;
  file[1] = 0x4d;
  fv.setUint32(2, file.length, true);
  fv.setUint32(10, 14 + headerSize + masks + 4 * palette, true);
  file.set(dib, 14);
  return new Blob([file], { type: "image/bmp" });
}
