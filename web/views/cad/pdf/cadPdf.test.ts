// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { cutCadFont } from "../../../../tools/page-build/cadFont.mjs";
import { runCadPdf, fontFetcherFor, type CadPdfRequest } from "./cadPdf";
import { BUDGET_MESSAGE, detectSheets, flattenDxf, outlinesOf } from "./flatten";
import { OP_STROKE, type PrimitiveList } from "./pdfWriter";

const ROOT = join(__dirname, "../../../..");
const FIXTURES = join(ROOT, "tests/fixtures/cad");
const fontBytes = cutCadFont(join(ROOT, "node_modules/.cache/vesk-cad-font"));
const loadFont = async () => fontBytes.buffer.slice(fontBytes.byteOffset, fontBytes.byteOffset + fontBytes.byteLength) as ArrayBuffer;
const dxfOf = (name: string) => {
  const b = readFileSync(join(FIXTURES, name));
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength) as ArrayBuffer;
};

const made: string[] = [];
afterAll(() => made.forEach((dir) => rmSync(dir, { recursive: true, force: true })));

async function pdfOf(request: Partial<CadPdfRequest> & { dxf: ArrayBuffer }): Promise<{ file: string; pages: number }> {
  const answer = await runCadPdf({ fontUrl: "", ...request }, loadFont);
  if (!("pdf" in answer)) throw new Error("no pdf");
  const dir = mkdtempSync(join(tmpdir(), "cad-pdf-"));
  made.push(dir);
  const file = join(dir, "d.pdf");
  writeFileSync(file, new Uint8Array(answer.pdf));
  return { file, pages: answer.pages };
}
const run = (cmd: string, ...args: string[]) => execFileSync(cmd, args, { encoding: "utf8" });

// A DXF the library's parser reads, from blocks (name → entity pair lists) and top-level entities.
function dxfText(blocks: Record<string, string[][]>, entities: string[][]): ArrayBuffer {
  const pairs: string[] = [];
  const add = (code: number, value: string | number) => pairs.push(String(code), String(value));
  add(0, "SECTION"); add(2, "BLOCKS");
  for (const [name, ents] of Object.entries(blocks)) {
    add(0, "BLOCK"); add(8, "0"); add(2, name); add(70, 0); add(10, 0); add(20, 0); add(30, 0); add(3, name);
    for (const e of ents) pairs.push(...e);
    add(0, "ENDBLK");
  }
  add(0, "ENDSEC"); add(0, "SECTION"); add(2, "ENTITIES");
  for (const e of entities) pairs.push(...e);
  add(0, "ENDSEC"); add(0, "EOF");
  return new TextEncoder().encode(pairs.join("\n") + "\n").buffer as ArrayBuffer;
}
const line = (x1: number, y1: number, x2: number, y2: number, layer = "0") => ["0", "LINE", "8", layer, "10", `${x1}`, "20", `${y1}`, "11", `${x2}`, "21", `${y2}`];
const insert = (name: string, x: number, y: number, handle = "") => ["0", "INSERT", ...(handle ? ["5", handle] : []), "8", "0", "2", name, "10", `${x}`, "20", `${y}`];
const text = (value: string, x: number, y: number, handle = "") => ["0", "TEXT", ...(handle ? ["5", handle] : []), "8", "0", "10", `${x}`, "20", `${y}`, "40", "2", "1", value];

describe("vector PDF of the ezdxf drawings", () => {
  it("two A3 frames give two pages with their CJK and Latin texts, a hidden layer left out, as Type 3 fonts", async () => {
    const { file, pages } = await pdfOf({ dxf: dxfOf("frames.dxf"), hidden: ["SECRET"], title: "frames" });
    expect(pages).toBe(2);
    expect(run("qpdf", "--check", file)).toContain("No syntax or stream encoding errors found");
    expect(run("pdfinfo", file)).toMatch(/Pages:\s+2/);
    const [first, second] = run("pdftotext", file, "-").split("\f");
    expect(first).toContain("一层平面图");
    expect(first).toContain("Ground floor plan");
    expect(second).toContain("二层平面图");
    expect(second).toContain("First floor plan");
    expect(first + second).not.toContain("Hidden");
    expect(run("pdffonts", file)).toContain("Type 3");
  }, 60_000);

  it("the texts drawing keeps its codes' characters, attributes and dimension text on one page", async () => {
    const { file, pages } = await pdfOf({ dxf: dxfOf("texts.dxf"), hidden: ["HIDDEN-NOTES"], range: { kind: "whole" }, paper: "A4", mono: true });
    expect(pages).toBe(1);
    const text = run("pdftotext", file, "-");
    for (const s of ["Room 20°C", "Pipe ∅50", "Kitchen", "A-101", "INNER-7", "Sheet note"]) expect(text).toContain(s);
    expect(text).not.toContain("SECRET");
    expect(run("pdfinfo", file)).toMatch(/Page size:\s+841.89 x 595.28/);
  }, 60_000);

  it("a view range gives one page of that rectangle", async () => {
    const { file, pages } = await pdfOf({ dxf: dxfOf("frames.dxf"), range: { kind: "view", bounds: { minX: 0, maxX: 420, minY: 0, maxY: 297 } } });
    expect(pages).toBe(1);
    expect(run("pdftotext", file, "-")).toContain("一层平面图");
  }, 60_000);

  it.each<[string, Partial<CadPdfRequest>, string]>([
    ["an unknown paper", { paper: "Letter" }, "Unknown paper: Letter"],
    ["a drawing with nothing to draw", { dxf: dxfText({}, []) }, "cadEmpty"],
  ])("refuses %s", async (_name, request, message) => {
    await expect(runCadPdf({ fontUrl: "", dxf: dxfOf("frames.dxf"), ...request }, loadFont)).rejects.toThrow(message);
  });
});

describe("flattening", () => {
  const noFont = fontFetcherFor(loadFont);
  const flat = (dxf: ArrayBuffer, budget?: number) => flattenDxf(new TextDecoder().decode(dxf), noFont, new Set(), budget);

  it("ten inserts of ten inserts ten levels deep fail with a message instead of running for hours", async () => {
    const blocks: Record<string, string[][]> = { L10: [line(0, 0, 1, 1)] };
    for (let level = 9; level >= 0; level -= 1) blocks[`L${level}`] = Array.from({ length: 10 }, (_, i) => insert(`L${level + 1}`, i, 0));
    await expect(flat(dxfText(blocks, [insert("L0", 0, 0)]), 10_000)).rejects.toThrow(BUDGET_MESSAGE);
  });

  it("a block that inserts itself draws its first level once", async () => {
    const out = await flat(dxfText({ SELF: [line(0, 0, 5, 0), insert("SELF", 1, 1)] }, [insert("SELF", 10, 10)]));
    expect(out.opCount).toBe(1);
    expect(Array.from(out.points)).toEqual([10, 10, 15, 10]);
  });

  it("texts of an insert's block report one box under the insert's handle", async () => {
    const out = await flat(dxfText({ LABEL: [text("AB", 0, 0), text("CD", 0, 5)] }, [insert("LABEL", 100, 100, "00A1"), text("EF", 0, 0, "2b")]));
    expect([...out.boxes.keys()].sort()).toEqual(["2B", "A1"]);
    const box = out.boxes.get("A1")!;
    expect(box[0]).toBeGreaterThan(99);
    expect(box[3]).toBeGreaterThan(105);
  }, 60_000);

  it("recovers the outline of a triangulated square, and refuses a boundary that forks", () => {
    const square = outlinesOf([0, 1, 1, 0], [0, 0, 1, 1], [0, 1, 2, 0, 2, 3]);
    expect(square).toEqual([[0, 1, 2, 3]]);
    // Two triangles meeting at one vertex: that vertex starts two boundary edges.
    expect(outlinesOf([0, 1, 0, -1, 0], [0, 1, 1, -1, -1], [0, 1, 2, 0, 3, 4])).toBeNull();
  });
});

describe("sheet frames", () => {
  function strokes(list: { pts: [number, number][]; closed?: boolean }[], extraPoints = 0): PrimitiveList {
    const points: number[] = [];
    const ops: number[] = [];
    for (const s of list) {
      ops.push(OP_STROKE, 0, points.length / 2, s.pts.length, s.closed ? 1 : 0);
      s.pts.forEach(([x, y]) => points.push(x, y));
    }
    for (let i = 0; i < extraPoints; i += 1) {
      ops.push(OP_STROKE, 0, points.length / 2, 2, 0);
      points.push(5000 + i, 5000, 5001 + i, 5001);
    }
    return { points: Float64Array.from(points), ops: Int32Array.from(ops), opCount: ops.length / 5, loops: new Int32Array(), placements: new Float64Array(), glyphs: [], bounds: null };
  }
  const rect = (x: number, y: number, w: number, h: number, closed = true): { pts: [number, number][]; closed: boolean } => ({
    pts: closed ? [[x, y], [x + w, y], [x + w, y + h], [x, y + h]] : [[x, y], [x + w, y], [x + w, y + h], [x, y + h], [x, y]],
    closed,
  });
  const inner = (x: number) => Array.from({ length: 8 }, (_, i) => ({ pts: [[x + 10 + i, 30], [x + 20 + i, 40]] as [number, number][] }));

  it.each<[string, { pts: [number, number][]; closed?: boolean }[], number, number]>([
    ["a closed 4-point frame around everything", [rect(0, 0, 420, 297), ...inner(0)], 0, 1],
    ["an open 5-point frame that ends where it starts", [rect(0, 0, 420, 297, false), ...inner(0)], 0, 1],
    ["a title block inside a frame is no sheet of its own", [rect(0, 0, 420, 297), rect(300, 0, 120, 40), ...inner(0)], 0, 1],
    ["a square is no paper", [rect(0, 0, 300, 300), ...inner(0)], 0, 0],
    ["exactly 90 % inside still gives sheets", [rect(0, 0, 420, 297), ...inner(0)], 1, 1],
    ["more than a tenth outside gives none", [rect(0, 0, 420, 297), ...inner(0)], 2, 0],
  ])("%s", (_name, list, outside, sheets) => {
    expect(detectSheets(strokes(list, outside))).toHaveLength(sheets);
  });

  it("two frames side by side, the right one a little higher, come out left first", () => {
    const found = detectSheets(strokes([rect(500, 20, 420, 297), rect(0, 0, 420, 297), ...inner(0), ...inner(500)]));
    expect(found.map((s) => s.minX)).toEqual([0, 500]);
  });

  it("frames in two rows come out top row first", () => {
    const found = detectSheets(strokes([rect(0, 0, 420, 297), rect(0, 400, 420, 297), rect(500, 400, 420, 297), ...inner(0)]));
    expect(found.map((s) => [s.minX, s.minY])).toEqual([[0, 400], [500, 400], [0, 0]]);
  });
});
