// @vitest-environment node
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { plainText, reencode } from "../textCodec";
import { CadReader, libreDwgFactory } from "./cadReader";
import { applyDxfEdits, dxfForPreview, formatNumber, formatString, listDxfItems, listDxfTexts, type CadTextItem } from "./dxfTexts";

const FIXTURES = join(__dirname, "../../../../tests/fixtures/cad");
const DWG_SAMPLES = join(FIXTURES, "dwg");
const fixture = (name: string) => new Uint8Array(readFileSync(join(FIXTURES, name)));
const NONE = "\u0000";

// A small DXF from (code, value) pairs, with a header naming the version and code page.
function dxf(pairs: [number, string][], version = "AC1024", eol = "\r\n"): Uint8Array {
  const all: [number, string][] = [
    [0, "SECTION"], [2, "HEADER"], [9, "$ACADVER"], [1, version], [9, "$DWGCODEPAGE"], [3, "ANSI_1252"], [0, "ENDSEC"],
    ...pairs,
    [0, "EOF"],
  ];
  return new TextEncoder().encode(all.map(([c, v]) => `${String(c).padStart(3)}${eol}${v}${eol}`).join(""));
}

const blockRecords = (...records: [string, string][]): [number, string][] => [
  [0, "SECTION"], [2, "TABLES"], [0, "TABLE"], [2, "BLOCK_RECORD"],
  ...records.flatMap(([h, name]): [number, string][] => [[0, "BLOCK_RECORD"], [5, h], [2, name]]),
  [0, "ENDTAB"], [0, "ENDSEC"],
];

const text = (h: string, owner: string, value: string): [number, string][] => [
  [0, "TEXT"], [5, h], [330, owner], [8, "L"], [10, "1"], [20, "2"], [40, "2.5"], [1, value],
];

// The outside readers run as child processes the test waits on without blocking its worker: a worker that does
// not turn its event loop for a minute (LibreCAD on a loaded machine) loses its line to the test runner.
const run = promisify(execFile);

async function ezdxfSummary(bytes: Uint8Array): Promise<{ counts: Record<string, number>; geometry: unknown[]; texts: Record<string, string>; encoding: string }> {
  const dir = mkdtempSync(join(tmpdir(), "cad-"));
  const file = join(dir, "d.dxf");
  writeFileSync(file, bytes);
  try {
    const { stdout } = await run("/usr/bin/python3", [join(FIXTURES, "dump.py"), file], { encoding: "utf8", maxBuffer: 64 << 20 });
    return JSON.parse(stdout);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// LibreCAD, a second reader of the copy, prints it to a PDF.
async function printsWithLibreCad(bytes: Uint8Array): Promise<void> {
  const dir = mkdtempSync(join(tmpdir(), "cad-lc-"));
  writeFileSync(join(dir, "d.dxf"), bytes);
  await run("librecad", ["dxf2pdf", "-a", "-o", join(dir, "d.pdf"), join(dir, "d.dxf")], { env: { ...process.env, QT_QPA_PLATFORM: "offscreen" } }).catch(() => {});
  const printed = existsSync(join(dir, "d.pdf")) && statSync(join(dir, "d.pdf")).size > 0;
  rmSync(dir, { recursive: true, force: true });
  expect(printed).toBe(true);
}

function changedLines(a: Uint8Array, b: Uint8Array): number[] {
  const la = Buffer.from(a).toString("latin1").split("\n");
  const lb = Buffer.from(b).toString("latin1").split("\n");
  expect(lb.length).toBe(la.length);
  return la.flatMap((line, i) => (line === lb[i] ? [] : [i]));
}

describe("listing the texts of an ezdxf drawing", () => {
  const items = listDxfItems(fixture("texts.dxf"));
  const byValue = (v: string) => items.find((i) => i.v === v);

  it("gives each kind with its place, layer and codes as stored", () => {
    expect(byValue("Room 20%%dC")).toMatchObject({ k: "text", x: 5, y: 5, ht: 2.5, layer: "NOTES", sp: "model", blk: "" });
    expect(byValue("{\\fArial|b0|i0;Kitchen}\\PSecond line")).toMatchObject({ k: "mtext", x: 40, y: 50, sp: "model" });
    expect(byValue("A-101")).toMatchObject({ k: "attrib", tag: "NUM", sp: "model", layer: "NOTES" });
    expect(byValue("Sheet note")).toMatchObject({ k: "text", sp: "paper" });
  });

  it("lists an attribute of an insert inside a block under that block", () => {
    expect(byValue("INNER-7")).toMatchObject({ k: "attrib", sp: "block", blk: "OUTER", tag: "NUM" });
    const ins = byValue("INNER-7")!.ins!;
    expect(ins).toMatch(/^[0-9A-F]+$/);
  });

  it("lists a dimension once, by its block's text, and not that text itself", () => {
    const dims = items.filter((i) => i.k === "dim");
    expect(dims).toHaveLength(1);
    expect(dims[0]).toMatchObject({ x: 50, y: -9.775, ht: 0, layer: "WALLS", o: "<>", v: "10000" });
    expect(items.filter((i) => i.v === "10000")).toHaveLength(1);
  });

  it("writes the list in the module's JSON form", () => {
    const json = listDxfTexts(fixture("texts.dxf"));
    expect(JSON.parse(json)).toEqual(items);
    expect(Object.keys(JSON.parse(json)[0])).toEqual(Object.keys(items[0]));
    expect(json).toContain('"k":"text","v":"Room 20%%dC","x":5,"y":5,"ht":2.5');
  });
});

describe("spaces and owners", () => {
  it.each([
    ["*MODEL_SPACE", "model", ""],
    ["*Model_Space", "model", ""],
    ["*Paper_Space0", "paper", ""],
    ["*PAPER_SPACE", "paper", ""],
    ["DOOR", "block", "DOOR"],
  ])("an entity owned by %s lives in %s", (owner, sp, blk) => {
    const bytes = dxf([...blockRecords(["1F", owner]), [0, "SECTION"], [2, "ENTITIES"], ...text("2A", "1f", "x"), [0, "ENDSEC"]]);
    expect(listDxfItems(bytes)[0]).toMatchObject({ h: "2A", sp, blk });
  });

  it("a drawing without owners (R12) places by section and paper flag", () => {
    const bytes = dxf([
      [0, "SECTION"], [2, "BLOCKS"], [0, "BLOCK"], [2, "B1"], [0, "TEXT"], [5, "10"], [1, "in block"], [0, "ENDBLK"], [0, "ENDSEC"],
      [0, "SECTION"], [2, "ENTITIES"], [0, "TEXT"], [5, "11"], [1, "model"], [0, "TEXT"], [5, "12"], [67, "1"], [1, "paper"], [0, "ENDSEC"],
    ], "AC1009");
    expect(listDxfItems(bytes).map((i) => [i.v, i.sp, i.blk])).toEqual([["in block", "block", "B1"], ["model", "model", ""], ["paper", "paper", ""]]);
  });

  it("a dimension whose block holds no text is not listed", () => {
    const bytes = dxf([
      [0, "SECTION"], [2, "BLOCKS"], [0, "BLOCK"], [2, "*D9"], [0, "LINE"], [5, "20"], [0, "ENDBLK"], [0, "ENDSEC"],
      [0, "SECTION"], [2, "ENTITIES"], [0, "DIMENSION"], [5, "21"], [2, "*D9"], [11, "1"], [21, "1"], [42, "5"], [0, "ENDSEC"],
    ]);
    expect(listDxfItems(bytes)).toEqual([]);
  });
});

describe("refused input", () => {
  const ok = dxf([[0, "SECTION"], [2, "ENTITIES"], ...text("2A", "", "x"), [0, "ENDSEC"]]);
  const ascii = (s: string) => new TextEncoder().encode(s);
  it.each<[string, Uint8Array, string]>([
    ["an empty file", new Uint8Array(), "DXF: empty file"],
    ["over 64 MiB", new Uint8Array(67_108_865), "Drawing exceeds the 64 MiB limit"],
    ["a group code that is not a number", ascii("  0\nSECTION\nabc\nENTITIES\n  0\nEOF\n"), "DXF: group code is not a number at line 3"],
    ["an odd line count", ascii("  0\nSECTION\n  2\n"), "DXF: odd number of lines"],
    ["no EOF", ok.subarray(0, ok.length - 10), "DXF: no EOF"],
    ["a truncated file", ok.subarray(0, ok.length >> 1), "DXF:"],
    ["binary DXF", ascii("AutoCAD Binary DXF\r\n\u001a\u0000"), "DXF: binary DXF is not supported"],
  ])("%s", (_name, bytes, message) => {
    expect(() => listDxfTexts(bytes)).toThrow(message);
  });

  it.each<[string, string[], string]>([
    ["a list of 4 texts", ["2A", "a", NONE, "2B"], "bad edits"],
    ["the handle XYZ", ["XYZ", "a", NONE], "bad handle"],
    ["a handle over 64 bits", ["1" + "0".repeat(16), "a", NONE], "bad handle"],
    ["two unknown handles among five edits", ["2A", "a", NONE, "FF", "b", NONE, "2A", "c", NONE, "EE", "d", NONE, "02a", "e", NONE], "missing:2"],
  ])("an edit list with %s", (_name, edits, message) => {
    expect(() => applyDxfEdits(ok, edits)).toThrow(message);
  });

  it("an attribute run without SEQEND, duplicate handles and a self-inserting block still list", () => {
    const bytes = dxf([
      [0, "SECTION"], [2, "BLOCKS"], [0, "BLOCK"], [2, "SELF"], [0, "INSERT"], [5, "30"], [2, "SELF"], [0, "ENDBLK"], [0, "ENDSEC"],
      [0, "SECTION"], [2, "ENTITIES"],
      [0, "INSERT"], [5, "31"], [2, "SELF"], [66, "1"], [0, "ATTRIB"], [5, "32"], [2, "T"], [1, "v1"],
      ...text("40", "", "first"), ...text("40", "", "second"), [0, "ENDSEC"],
    ]);
    expect(listDxfItems(bytes).map((i) => [i.h, i.k, i.v])).toEqual([["32", "attrib", "v1"], ["40", "text", "first"], ["40", "text", "second"]]);
    const edited = applyDxfEdits(bytes, ["40", "changed", NONE]);
    expect(listDxfItems(edited).map((i) => i.v)).toEqual(["v1", "changed", "second"]);
  });
});

describe("formats of the JSON list", () => {
  it.each([[1, "1"], [-0, "-0"], [0.1, "0.1"], [1e21, "1000000000000000000000"], [1.5e-7, "0.00000015"], [Infinity, "0"], [NaN, "0"], [-2.5e-9, "-0.0000000025"]])(
    "%d is written %s",
    (n, s) => {
      expect(formatNumber(n)).toBe(s);
      if (Number.isFinite(n)) expect(Number(s)).toBe(n);
    },
  );
  it("escapes only what JSON needs, control characters in lower-case hex", () => {
    expect(formatString('a"b\\c\nd\re\tf\u0001g\u001fh中')).toBe('"a\\"b\\\\c\\nd\\re\\tf\\u0001g\\u001fh中"');
  });
});

describe("edit round trip checked by ezdxf", () => {
  it("changes exactly the edited values and keeps every other byte", async () => {
    const source = fixture("texts.dxf");
    const items = listDxfItems(source);
    const pick = (pred: (i: CadTextItem) => boolean) => items.find(pred)!;
    const t = pick((i) => i.v === "Room 20%%dC");
    const m = pick((i) => i.k === "mtext");
    const a = pick((i) => i.v === "A-101");
    const d = pick((i) => i.k === "dim");
    const edit = (i: CadTextItem, shown: string) => reencode(i.v, i.k, shown);
    const dimValue = edit(d, "100 mm");
    const edits = [
      t.h, edit(t, "Room 22°C"), NONE,
      m.h, edit(m, "Kitchen {new}\nSecond line"), NONE,
      a.h, edit(a, "B-202"), NONE,
      d.h, dimValue, dimValue,
    ];
    const copy = applyDxfEdits(source, edits);
    expect(changedLines(source, copy)).toHaveLength(5);
    const before = await ezdxfSummary(source);
    const after = await ezdxfSummary(copy);
    expect(after.counts).toEqual(before.counts);
    expect(after.geometry).toEqual(before.geometry);
    const changed = Object.keys(before.texts).filter((k) => before.texts[k] !== after.texts[k]);
    // Besides the four, the dimension's block text: the one value that changed to the dimension's.
    const others = changed.filter((k) => ![t.h, m.h, a.h, `${d.h}:override`].includes(k));
    expect(changed.length - others.length).toBe(4);
    expect(others.map((k) => after.texts[k])).toEqual(["100 mm"]);
    expect(after.texts[t.h]).toBe("Room 22%%dC");
    expect(after.texts[a.h]).toBe("B-202");
    expect(after.texts[`${d.h}:override`]).toBe("100 mm");
    const relisted = listDxfItems(copy);
    expect(plainText(relisted.find((i) => i.h === m.h)!.v, "mtext")).toBe("Kitchen {new}\nSecond line");
    expect(relisted.find((i) => i.h === d.h)!.v).toBe("100 mm");
    await printsWithLibreCad(copy);
  }, 300_000);

  it("writes a long multi-line text as 250-character chunks that ezdxf joins", async () => {
    const source = fixture("texts.dxf");
    const m = listDxfItems(source).find((i) => i.k === "mtext")!;
    const long = "长".repeat(300) + "x".repeat(260);
    const copy = applyDxfEdits(source, [m.h, long, NONE]);
    expect(listDxfItems(copy).find((i) => i.h === m.h)!.v).toBe(long);
    expect((await ezdxfSummary(copy)).texts[m.h]).toBe(long);
    // And back to one chunk.
    const back = applyDxfEdits(copy, [m.h, "short", NONE]);
    expect((await ezdxfSummary(back)).texts[m.h]).toBe("short");
    expect((await ezdxfSummary(back)).counts).toEqual((await ezdxfSummary(source)).counts);
  });

  it("gives a dimension without an override one", () => {
    const bytes = dxf([
      [0, "SECTION"], [2, "BLOCKS"], [0, "BLOCK"], [2, "*D2"], ...text("50", "", "12"), [0, "ENDBLK"], [0, "ENDSEC"],
      [0, "SECTION"], [2, "ENTITIES"], [0, "DIMENSION"], [5, "51"], [8, "0"], [2, "*D2"], [11, "3"], [21, "4"], [42, "12"], [0, "ENDSEC"],
    ]);
    const copy = applyDxfEdits(bytes, ["51", "13", "13"]);
    expect(listDxfItems(copy)[0]).toMatchObject({ k: "dim", v: "13", o: "13", m: 12, x: 3, y: 4 });
  });

  it("decodes and writes an R2000 drawing in its GBK code page", async () => {
    const source = fixture("gbk_r2000.dxf");
    const items = listDxfItems(source);
    expect(items.map((i) => i.v)).toEqual(["中文标题", "说明：第一行\\P第二行"]);
    const copy = applyDxfEdits(source, [items[0].h, "新标题✓", NONE, items[1].h, reencode(items[1].v, "mtext", "说明：改\n第二行"), NONE]);
    // 新 is D0 C2 in GBK; the check mark is not in GBK and goes in as a code.
    expect(Buffer.from(copy).includes(Buffer.from([0xd0, 0xc2]))).toBe(true);
    expect(Buffer.from(copy).includes(Buffer.from("\\U+2713"))).toBe(true);
    expect(Buffer.from(copy).includes(Buffer.from("新", "utf8"))).toBe(false);
    const after = await ezdxfSummary(copy);
    expect(after.encoding).toBe("gbk");
    expect(after.texts[items[0].h]).toBe("新标题\\U+2713");
    expect(after.texts[items[1].h]).toBe("说明：改\\P第二行");
    expect(changedLines(source, copy)).toHaveLength(2);
    expect(new TextDecoder().decode(dxfForPreview(copy))).toContain("新标题");
    await printsWithLibreCad(copy);
  }, 300_000);

  it("leaves a UTF-8 drawing's bytes as they are for the viewer", async () => {
    const source = fixture("texts.dxf");
    expect(dxfForPreview(source)).toBe(source);
  });
});

describe("DWG through LibreDWG", () => {
  const reader = new CadReader(libreDwgFactory());
  it.each(["2000-Text", "2004-Text", "2007-Text", "2010-Text", "2018-Text"])("%s lists its text and its edit comes back as DXF", async (name) => {
    const dwg = new Uint8Array(readFileSync(join(DWG_SAMPLES, `${name}.dwg`)));
    const items = JSON.parse(await reader.listTexts(dwg, true)) as CadTextItem[];
    const m = items.find((i) => i.k === "mtext")!;
    expect(plainText(m.v, "mtext")).toContain("multiline text");
    const copy = await reader.applyTextEdits(dwg, true, [m.h, "edited text", NONE]);
    expect(new TextDecoder().decode(copy.subarray(0, 200))).toContain("SECTION");
    expect((await ezdxfSummary(copy)).texts[m.h]).toBe("edited text");
    await printsWithLibreCad(copy);
  }, 300_000);

  it.each<[string, Uint8Array]>([
    ["31 bytes", new Uint8Array(31).fill(0x41)],
    ["no AC10", new TextEncoder().encode("XX1015".padEnd(64, "\u0000"))],
  ])("a DWG of %s is refused before LibreDWG runs", async (_name, bytes) => {
    const never = new CadReader(() => Promise.reject(new Error("module loaded")));
    await expect(never.decodeDwg(bytes)).rejects.toThrow("Invalid DWG header");
  });

  it("a truncated DWG fails with a message, not a hang", async () => {
    const dwg = new Uint8Array(readFileSync(join(DWG_SAMPLES, "2000-Text.dwg")));
    await expect(reader.decodeDwg(dwg.subarray(0, 2000))).rejects.toThrow();
  }, 60_000);
});
