// @vitest-environment node
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import * as CFB from "cfb";
import { describe, expect, it } from "vitest";
import { readLegacyDocText } from "./doc";

const FIXTURES = path.resolve(__dirname, "../../../../tests/fixtures/office");
const fixture = (name: string) => new Uint8Array(readFileSync(path.join(FIXTURES, name)));
const normalise = (s: string) => s.replace(/\s+/g, " ").trim();

describe("readLegacyDocText on files LibreOffice wrote", () => {
  // catdoc reads curly single quotes as they are; this reader turns them into an apostrophe.
  it.each(["word-latin.doc", "word-cjk.doc"])("%s reads as catdoc reads it", (name) => {
    const catdoc = execFileSync("catdoc", ["-d", "utf-8", path.join(FIXTURES, name)], { encoding: "utf8" });
    expect(normalise(readLegacyDocText(fixture(name)))).toBe(normalise(catdoc.replace(/[‘’]/g, "'")));
  });

  // catdoc reads on past the body into notes, headers and text boxes and leaves table text out; the body
  // alone is the main text, tables included.
  it("reads the rich file's body text, tables included, and nothing after it", () => {
    const text = normalise(readLegacyDocText(fixture("word-rich.doc")));
    expect(text).toMatch(/^Fixture heading Body paragraph alpha bravo charlie delta\. Merged foxtrot Cell golf Cell hotel Anchor for the box 中文段落/);
    expect(text).toMatch(/Page 25 text of the long document\.$/);
  });

  it("reads the 8-bit pieces of the Latin file with Windows-1252 accents", () => {
    expect(readLegacyDocText(fixture("word-latin.doc"))).toContain("café naïve déjà vu");
  });
});

// A compound file with a WordDocument stream and a table stream, laid out as the reader expects.
interface Piece {
  fc: number;
  cp: number;
}
function craft(opts: {
  text: Uint8Array;
  textAt?: number;
  pieces: Piece[];
  ccpText: number;
  oneTable?: boolean;
  magic?: number;
  clx?: Uint8Array;
  lcbClx?: number;
  streams?: string[];
}): Uint8Array {
  const textAt = opts.textAt ?? 1024;
  const wd = new Uint8Array(Math.max(textAt + opts.text.length, 1536));
  const dv = new DataView(wd.buffer);
  dv.setUint16(0, opts.magic ?? 0xa5ec, true);
  dv.setUint16(10, opts.oneTable === false ? 0 : 0x0200, true);
  dv.setUint32(76, opts.ccpText, true);
  wd.set(opts.text, textAt);
  let clx = opts.clx;
  if (!clx) {
    const n = opts.pieces.length - 1;
    clx = new Uint8Array(1 + 4 + 4 * (n + 1) + 8 * n);
    const c = new DataView(clx.buffer);
    clx[0] = 2;
    c.setUint32(1, 4 * (n + 1) + 8 * n + 4, true);
    opts.pieces.forEach((p, i) => c.setUint32(5 + 4 * i, p.cp, true));
    for (let i = 0; i < n; i++) c.setUint32(5 + 4 * (n + 1) + 8 * i + 2, opts.pieces[i].fc >>> 0, true);
  }
  const table = new Uint8Array(64 + clx.length);
  table.set(clx, 64);
  dv.setUint32(418, 64, true);
  dv.setUint32(422, opts.lcbClx ?? clx.length, true);
  const cfb = CFB.utils.cfb_new();
  const streams = opts.streams ?? ["WordDocument", opts.oneTable === false ? "0Table" : "1Table"];
  if (streams.includes("WordDocument")) CFB.utils.cfb_add(cfb, "/WordDocument", wd);
  for (const name of streams.filter((s) => s !== "WordDocument")) CFB.utils.cfb_add(cfb, `/${name}`, table);
  return new Uint8Array(CFB.write(cfb, { type: "array" }) as ArrayLike<number>);
}
const latin = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0));
const utf16 = (s: string) => new Uint8Array(new Uint16Array(Array.from(s, (c) => c.charCodeAt(0))).buffer);
const COMPRESSED = 0x40000000;

describe("readLegacyDocText on crafted files", () => {
  it.each([
    ["an 8-bit piece at fc 2048 reads from byte 1024", { text: latin("hello"), pieces: [{ cp: 0, fc: COMPRESSED | 2048 }, { cp: 5, fc: 0 }], ccpText: 5 }, "hello"],
    ["the 0Table stream when the flag bit is clear", { oneTable: false, text: latin("zero"), pieces: [{ cp: 0, fc: COMPRESSED | 2048 }, { cp: 4, fc: 0 }], ccpText: 4 }, "zero"],
    ["0x92 as an apostrophe, 0x81 dropped, 0x80 as the euro", { text: Uint8Array.of(0x69, 0x74, 0x92, 0x73, 0x81, 0x20, 0x80), pieces: [{ cp: 0, fc: COMPRESSED | 2048 }, { cp: 7, fc: 0 }], ccpText: 7 }, "it's €"],
    ["a UTF-16 piece", { text: utf16("中文"), pieces: [{ cp: 0, fc: 1024 }, { cp: 2, fc: 0 }], ccpText: 2 }, "中文"],
    ["an 8-bit piece and a UTF-16 piece joined, cut at ccpText", { text: new Uint8Array([...latin("ab"), ...utf16("中文字")]), pieces: [{ cp: 0, fc: COMPRESSED | 2048 }, { cp: 2, fc: 1026 }, { cp: 5, fc: 0 }], ccpText: 4 }, "ab中文"],
    ["CR, cell marks, vertical tab and field marks", { text: latin("a\rb\x07\x07\rc\x0bd\x13e\x14f\x15"), pieces: [{ cp: 0, fc: COMPRESSED | 2048 }, { cp: 15, fc: 0 }], ccpText: 15 }, "a\nb\nc\ndef"],
    ["a piece running past the stream's end is cut there", { textAt: 1532, text: latin("tail"), pieces: [{ cp: 0, fc: COMPRESSED | 3064 }, { cp: 40, fc: 0 }], ccpText: 40 }, "tail"],
  ])("%s", (_name, opts, expected) => {
    expect(readLegacyDocText(craft(opts))).toBe(expected);
  });

  const good = { text: latin("x"), pieces: [{ cp: 0, fc: COMPRESSED | 2048 }, { cp: 1, fc: 0 }], ccpText: 1 };
  it.each([
    ["no WordDocument stream", { ...good, streams: ["1Table"] }, "不是 Word 文档（缺 WordDocument 流）"],
    ["a wrong magic number", { ...good, magic: 0x1234 }, "不是 Word 二进制格式"],
    ["a missing table stream", { ...good, streams: ["WordDocument", "0Table"] }, "缺 1Table 流"],
    ["an empty CLX", { ...good, lcbClx: 0 }, "CLX 越界"],
    ["a CLX past the table stream", { ...good, lcbClx: 5000 }, "CLX 越界"],
    ["an unknown CLX marker", { ...good, clx: Uint8Array.of(7, 0, 0, 0) }, "CLX 结构异常"],
    ["only property entries", { ...good, clx: Uint8Array.of(1, 1, 0, 9) }, "找不到 piece table"],
    ["an empty piece table", { ...good, clx: Uint8Array.of(2, 4, 0, 0, 0, 0, 0, 0, 0) }, "piece table 为空"],
    ["a piece table larger than the CLX", { ...good, clx: Uint8Array.of(2, 0xff, 0xff, 0, 0, 0, 0, 0, 0) }, "CLX 结构异常"],
  ])("fails on %s", (_name, opts, message) => {
    expect(() => readLegacyDocText(craft(opts))).toThrow(message);
  });

  it("fails on bytes that are no compound file", () => {
    expect(() => readLegacyDocText(latin("garbage, not a compound file at all"))).toThrow("不是 Word 文档");
  });
});
