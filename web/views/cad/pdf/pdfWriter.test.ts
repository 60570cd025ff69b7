// @vitest-environment node
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { unzlibSync } from "fflate";
import { describe, expect, it } from "vitest";
import { OP_FILL, OP_GLYPH, OP_POINT, OP_STROKE, writePdf, type GlyphRecord, type PrimitiveList } from "./pdfWriter";

// A drawing built by hand: strokes, fills, points and glyphs (each glyph a box outline of its character).
function drawing(build: (d: Builder) => void): PrimitiveList {
  const d = new Builder();
  build(d);
  return d.list();
}

class Builder {
  points: number[] = [];
  ops: number[] = [];
  loops: number[] = [];
  placements: number[] = [];
  glyphs: GlyphRecord[] = [];
  private byChar = new Map<string, number>();
  stroke(color: number, pts: [number, number][], closed = false) {
    const first = this.points.length / 2;
    pts.forEach(([x, y]) => this.points.push(x, y));
    this.ops.push(OP_STROKE, color, first, pts.length, closed ? 1 : 0);
  }
  fill(color: number, loops: [number, number][][], outlines = true) {
    const firstLoop = this.loops.length / 2;
    for (const loop of loops) {
      this.loops.push(this.points.length / 2, loop.length);
      loop.forEach(([x, y]) => this.points.push(x, y));
    }
    this.ops.push(OP_FILL, color, firstLoop, loops.length, outlines ? 1 : 0);
  }
  point(color: number, x: number, y: number) {
    this.ops.push(OP_POINT, color, this.points.length / 2, 1, 0);
    this.points.push(x, y);
  }
  text(color: number, s: string, x: number, y: number, size = 10) {
    let at = x;
    for (const ch of s) {
      let g = this.byChar.get(ch);
      if (g === undefined) {
        g = this.glyphs.length;
        this.byChar.set(ch, g);
        this.glyphs.push({ char: ch, ops: "100 0 m\n500 0 l\n500 700 l\n100 700 l\nh\nf", advance: 600, bbox: [100, 0, 500, 700] });
      }
      this.ops.push(OP_GLYPH, color, g, this.placements.length / 6, 0);
      this.placements.push(size, 0, 0, size, at, y);
      at += size * 0.6;
    }
  }
  list(): PrimitiveList {
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (let i = 0; i < this.points.length; i += 2) {
      minX = Math.min(minX, this.points[i]);
      maxX = Math.max(maxX, this.points[i]);
      minY = Math.min(minY, this.points[i + 1]);
      maxY = Math.max(maxY, this.points[i + 1]);
    }
    for (let i = 0; i < this.placements.length; i += 6) {
      minX = Math.min(minX, this.placements[i + 4]);
      maxX = Math.max(maxX, this.placements[i + 4] + 10);
      minY = Math.min(minY, this.placements[i + 5]);
      maxY = Math.max(maxY, this.placements[i + 5] + 10);
    }
    return {
      points: Float64Array.from(this.points),
      ops: Int32Array.from(this.ops),
      opCount: this.ops.length / 5,
      loops: Int32Array.from(this.loops),
      placements: Float64Array.from(this.placements),
      glyphs: this.glyphs,
      bounds: Number.isFinite(minX) ? { minX, minY, maxX, maxY } : null,
    };
  }
}

function tool(name: string, args: string[], pdf: Uint8Array): string {
  const dir = mkdtempSync(join(tmpdir(), "cad-pdf-"));
  const file = join(dir, "d.pdf");
  writeFileSync(file, pdf);
  try {
    return execFileSync(name, [...args.map((a) => (a === "FILE" ? file : a))], { encoding: "utf8" });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Every content stream of the file, inflated, in object order.
function contents(pdf: Uint8Array): string[] {
  const text = Buffer.from(pdf).toString("latin1");
  const out: string[] = [];
  const re = /<< \/Length (\d+) \/Filter \/FlateDecode >>\nstream\n/g;
  let m: RegExpExecArray | null;
  while ((m = re.exec(text))) {
    const start = m.index + m[0].length;
    out.push(new TextDecoder().decode(unzlibSync(pdf.subarray(start, start + Number(m[1])))));
  }
  return out;
}

describe("the PDF file", () => {
  const plan = drawing((d) => {
    d.stroke(0x808080, [[0, 0], [100, 0], [100, 50]]);
    d.fill(0xff0000, [[[10, 10], [20, 10], [20, 20]]]);
    d.point(0x00ff00, 50, 25);
    d.text(0x0000ff, "Plan 平面", 5, 40);
  });

  it("passes qpdf's check and its text is found by pdftotext", () => {
    const pdf = writePdf(plan, { title: "plan", paper: "A3" });
    expect(tool("qpdf", ["--check", "FILE"], pdf)).toContain("No syntax or stream encoding errors found");
    expect(tool("pdftotext", ["FILE", "-"], pdf).replace(/\s+/g, "")).toContain("Plan平面");
    expect(tool("pdffonts", ["FILE"], pdf)).toMatch(/Type 3/);
    expect(tool("pdfinfo", ["FILE"], pdf)).toMatch(/Title:\s+plan/);
  });

  it("writes colours as components, and only black in black and white", () => {
    const colour = contents(writePdf(plan))[0];
    expect(colour).toContain("0.50196 0.50196 0.50196 RG");
    expect(colour).toContain("1 0 0 rg");
    const mono = contents(writePdf(plan, { mono: true }))[0];
    expect(mono.match(/[\d.]+ [\d.]+ [\d.]+ (rg|RG)/g)!.every((c) => c.startsWith("0 0 0 "))).toBe(true);
  });

  it("a drawing without texts has no fonts and empty page resources; an empty title is left out", () => {
    const lines = drawing((d) => d.stroke(0, [[0, 0], [10, 10]]));
    const pdf = Buffer.from(writePdf(lines, { title: "" })).toString("latin1");
    expect(pdf).not.toContain("/Type3");
    expect(pdf).toContain("/Resources << >>");
    expect(pdf).not.toContain("/Title");
  });

  it("300 distinct characters make two fonts of 255 and 45 glyphs", () => {
    const many = drawing((d) => {
      for (let i = 0; i < 300; i += 1) d.text(0, String.fromCodePoint(0x4e00 + i), (i % 30) * 10, Math.floor(i / 30) * 12);
    });
    const pdf = writePdf(many);
    const text = Buffer.from(pdf).toString("latin1");
    expect(text).toMatch(/\/FirstChar 1 \/LastChar 255 /);
    expect(text).toMatch(/\/FirstChar 1 \/LastChar 45 /);
    const fonts = tool("pdffonts", ["FILE"], pdf).split("\n").filter((l) => l.includes("Type 3"));
    expect(fonts).toHaveLength(2);
    expect(tool("pdftotext", ["FILE", "-"], pdf)).toContain(String.fromCodePoint(0x4e00 + 299));
  });

  it.each<[string, [number, number, number, number], string]>([
    ["a region higher than wide gets a portrait page", [0, 0, 297, 420], "/MediaBox [0 0 841.89 1190.55]"],
    ["a wide region a landscape one", [0, 0, 420, 297], "/MediaBox [0 0 1190.55 841.89]"],
  ])("%s", (_name, [minX, minY, maxX, maxY], box) => {
    const d = drawing((b) => b.stroke(0, [[minX, minY], [maxX, maxY]]));
    expect(Buffer.from(writePdf(d, { regions: [{ minX, minY, maxX, maxY }] })).toString("latin1")).toContain(box);
  });

  it("an operation crossing two sheets is drawn on both pages, clipped on each", () => {
    const d = drawing((b) => {
      b.stroke(0, [[0, 0], [420, 297]], false);
      b.stroke(0xff0000, [[400, 100], [520, 100]]);
      b.stroke(0x00ff00, [[600, 100], [700, 100]]);
    });
    const pdf = writePdf(d, { regions: [{ minX: 0, minY: 0, maxX: 420, maxY: 297 }, { minX: 500, minY: 0, maxX: 920, maxY: 297 }] });
    expect(tool("pdfinfo", ["FILE"], pdf)).toMatch(/Pages:\s+2/);
    const [first, second] = contents(pdf);
    expect(first).toContain("1 0 0 RG");
    expect(second).toContain("1 0 0 RG");
    expect(first).not.toContain("0 1 0 RG");
    expect(second).toContain("0 1 0 RG");
    expect(first.split("\n")[1]).toMatch(/ re W n$/);
  });

  it("a refused paper never writes NaN sizes", () => {
    expect(() => writePdf(plan, { paper: "Letter" })).toThrow("Unknown paper: Letter");
  });

  it("splits a page over 4,000,000 characters into several content streams that still render", () => {
    const big = drawing((d) => {
      for (let i = 0; i < 120_000; i += 1) d.stroke(0, [[i % 300, Math.floor(i / 300)], [(i % 300) + 0.5, Math.floor(i / 300) + 0.5], [(i % 300) + 1, Math.floor(i / 300)]]);
    });
    const pdf = writePdf(big);
    const page = Buffer.from(pdf).toString("latin1").match(/\/Contents \[([^\]]*)\]/)![1];
    expect(page.split(" R").length - 1).toBeGreaterThan(1);
    expect(tool("qpdf", ["--check", "FILE"], pdf)).toContain("No syntax or stream encoding errors found");
    const dir = mkdtempSync(join(tmpdir(), "cad-ppm-"));
    writeFileSync(join(dir, "d.pdf"), pdf);
    execFileSync("pdftoppm", ["-r", "10", "-png", join(dir, "d.pdf"), join(dir, "page")]);
    const rendered = existsSync(join(dir, "page-1.png"));
    rmSync(dir, { recursive: true, force: true });
    expect(rendered).toBe(true);
  }, 120_000);
});
