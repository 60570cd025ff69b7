// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import JSZip from "jszip";
import { afterAll, describe, expect, it } from "vitest";
import { markdownToDocx } from "./markdownToDocx";

const scratch = mkdtempSync(join(tmpdir(), "vesk-docx-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

async function parts(markdown: string): Promise<{ document: string; numbering: string; styles: string }> {
  const zip = await JSZip.loadAsync(await markdownToDocx(markdown));
  const text = (name: string) => zip.file(name)?.async("string") ?? Promise.resolve("");
  return { document: await text("word/document.xml"), numbering: await text("word/numbering.xml"), styles: await text("word/styles.xml") };
}

// The body's paragraphs, each as its raw XML.
function paragraphs(document: string): string[] {
  return document.match(/<w:p\/>|<w:p>.*?<\/w:p>|<w:p [^>]*>.*?<\/w:p>/gs) ?? [];
}

function textOf(paragraph: string): string {
  return [...paragraph.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g)].map((m) => m[1]).join("");
}

function numberingOf(paragraph: string): { level: number; numId: string } | null {
  const m = /<w:numPr><w:ilvl w:val="(\d+)"\/><w:numId w:val="(\d+)"\/><\/w:numPr>/.exec(paragraph);
  return m ? { level: Number(m[1]), numId: m[2] } : null;
}

function nested(depth: number): string {
  return Array.from({ length: depth }, (_, i) => `${"   ".repeat(i)}1. level ${i}`).join("\n") + "\n";
}

describe("markdownToDocx, read in the unzipped document", () => {
  it("an empty document has one empty paragraph", async () => {
    const { document } = await parts("");
    const body = /<w:body>(.*)<\/w:body>/s.exec(document)![1];
    expect(paragraphs(body)).toHaveLength(1);
    expect(textOf(body)).toBe("");
  });

  it("numbers every level of a deep ordered list, deeper ones at the deepest level defined", async () => {
    const { document, numbering } = await parts(nested(11));
    const levels = paragraphs(document).map(numberingOf).map((n) => n?.level);
    expect(levels).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8]);
    // The ordered definition holds every level a paragraph names, each with its own "%n." text.
    const ordered = /<w:abstractNum [^>]*>(?:(?!<\/w:abstractNum>).)*%9\.(?:(?!<\/w:abstractNum>).)*<\/w:abstractNum>/s.exec(numbering)![0];
    for (let level = 0; level <= 8; level++) {
      expect(ordered).toContain(`<w:lvl w:ilvl="${level}"`);
      expect(ordered).toContain(`<w:lvlText w:val="%${level + 1}."/>`);
    }
  });

  it("two ordered lists are two numbering instances and both start at 1", async () => {
    const { document, numbering } = await parts("1. a\n2. b\n\ntext\n\n3. c\n4. d\n");
    const ids = paragraphs(document).map(numberingOf).filter((n) => n !== null).map((n) => n!.numId);
    expect(ids).toHaveLength(4);
    expect(ids[0]).toBe(ids[1]);
    expect(ids[2]).toBe(ids[3]);
    expect(ids[0]).not.toBe(ids[2]);
    expect(numbering).not.toMatch(/<w:startOverride w:val="3"/);
  });

  it.each([
    ["a list inside a quote", "> 1. one\n> 2. two\n"],
    ["a quote inside a list item", "- item\n\n  > quoted\n"],
  ])("%s is numbered or bulleted without the quote border", async (_name, markdown) => {
    const { document } = await parts(markdown);
    const listed = paragraphs(document).filter((p) => numberingOf(p));
    expect(listed.length).toBeGreaterThan(0);
    for (const p of listed) expect(p).not.toContain('w:color="7BC043"');
  });

  it.each([
    ["a quote", "> quoted\n", (p: string) => expect(p).toMatch(/<w:left w:val="single" w:color="7BC043" w:sz="18" w:space="12"\/>/)],
    ["a link whose text is code", "see [`code`](https://example.com/x)\n", (p: string) => {
      expect(p).toContain("<w:hyperlink");
      expect(textOf(p)).toBe("see https://example.com/x");
    }],
    ["an image", "![a cat](cat.png)\n", (p: string) => expect(textOf(p)).toBe("[图片: a cat]")],
    ["a keycap emoji", "press 1\uFE0F\u20E3 now\n", (p: string) => expect(textOf(p)).toBe("press 1 now")],
    ["inline code", "a `b` c\n", (p: string) => expect(p).toMatch(/w:ascii="SF Mono, Menlo, Consolas, monospace"[\s\S]*C0392B[\s\S]*ECEBE5/)],
  ])("%s", async (_name, markdown, check) => {
    const { document } = await parts(markdown);
    const p = paragraphs(document).find((x) => textOf(x) !== "")!;
    check(p);
  });

  it("code keeps one paragraph a line, tabs as four blanks, with spacing only around the block", async () => {
    const { document } = await parts("```\na\n\tb\n\n```\n");
    const code = paragraphs(document);
    expect(code.map(textOf)).toEqual(["a", "    b", " "]);
    expect(code[0]).toMatch(/<w:spacing w:after="0" w:before="120" w:line="252" w:lineRule="auto"\/>/);
    expect(code[1]).toMatch(/<w:spacing w:after="0" w:before="0"/);
    expect(code[2]).toMatch(/<w:spacing w:after="120" w:before="0"/);
  });

  it("a table with a right-aligned column keeps its text, a bold shaded header and no alignment", async () => {
    const { document } = await parts("| a | b |\n|---|--:|\n| 1 | 2 |\n");
    expect(document).toContain("<w:tblHeader/>");
    expect(document).toContain('w:fill="F4F3EE"');
    // A percentage width is written in fiftieths of a per cent.
    expect(document).toContain('<w:tblW w:type="pct" w:w="5000"/>');
    expect(document).not.toContain('<w:jc w:val="right"/>');
    expect(textOf(document)).toBe("ab12");
  });
});

describe("markdownToDocx, read by outside programs", () => {
  const sample = "# Title\n\nBody text.\n\n## Second\n\n1. first\n2. second\n   1. inner\n";

  it("LibreOffice shows the headings and the numbers", async () => {
    const path = join(scratch, "sample.docx");
    writeFileSync(path, await markdownToDocx(sample));
    execFileSync("soffice", ["--headless", "--convert-to", "txt:Text", "--outdir", scratch, path], {
      env: { ...process.env, HOME: join(scratch, "lo-home") },
      stdio: "ignore",
    });
    const lines = readFileSync(join(scratch, "sample.txt"), "utf8").replace(/^\uFEFF/, "").split(/\r?\n/).map((l) => l.trim());
    expect(lines).toEqual(expect.arrayContaining(["Title", "Body text.", "Second", "1. first", "2. second", "1. inner"]));
  }, 180_000);

  it("python-docx reads the heading styles", async () => {
    const path = join(scratch, "styles.docx");
    writeFileSync(path, await markdownToDocx(sample));
    const out = execFileSync(
      "/usr/bin/python3",
      ["-c", "import sys, docx\nfor p in docx.Document(sys.argv[1]).paragraphs: print(p.style.name + '|' + p.text)", path],
      { encoding: "utf8" },
    );
    expect(out.split("\n")).toEqual(expect.arrayContaining(["Heading 1|Title", "Heading 2|Second"]));
  });
});
