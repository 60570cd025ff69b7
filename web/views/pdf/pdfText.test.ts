// @vitest-environment node
import { beforeAll, describe, expect, it } from "vitest";
import { bodyFontSize, pdfPageLines, pdfTextBlocks, pdfTextLines, pdfToMarkdown, pdfToText, type PdfTextItem, type PdfTextLine } from "./pdfText";
import { fixture, usePdfjsInNode } from "./pdfTestSupport";

beforeAll(usePdfjsInNode);

// An item of `str` at (x, y) in type of `size`, as wide as `width`.
const item = (str: string, x: number, y: number, size = 10, width = str.length * size * 0.5): PdfTextItem => ({
  str,
  transform: [size, 0, 0, size, x, y],
  width,
});
const line = (text: string, y: number, size = 10): PdfTextLine => ({ text, size, y, x: 0 });

describe("pdfTextLines", () => {
  it("puts items within 2 units of a line's y on that line, top line first, items left to right", () => {
    // 1.5 units apart: one line (its y is its first item's); 3 units apart: two lines.
    const lines = pdfTextLines([item("b", 30, 700), item("low", 0, 500), item("a", 0, 701.5), item("next", 0, 697)]);
    expect(lines.map((l) => [l.text, l.y, l.x])).toEqual([
      ["a b", 700, 0],
      ["next", 697, 0],
      ["low", 500, 0],
    ]);
  });

  it.each([
    ["a gap wider than a quarter of the type", [item("ab", 0, 0, 10, 10), item("cd", 13, 0)], "ab cd"],
    ["a gap of a quarter of the type or less", [item("ab", 0, 0, 10, 10), item("cd", 12.5, 0)], "abcd"],
    ["white space already at the join", [item("ab ", 0, 0, 10, 10), item("cd", 20, 0)], "ab cd"],
    ["Chinese on both sides", [item("中文", 0, 0, 10, 20), item("段落", 30, 0)], "中文段落"],
    ["full-width punctuation before Chinese", [item("你好，", 0, 0, 10, 30), item("世界", 40, 0)], "你好，世界"],
    ["Chinese then Latin", [item("中文", 0, 0, 10, 20), item("PDF", 30, 0)], "中文 PDF"],
    ["runs of white space", [item("  a \t  b  ", 0, 0)], "a b"],
  ])("joins %s", (_name, items, text) => {
    expect(pdfTextLines(items).map((l) => l.text)).toEqual([text]);
  });

  it("takes the size from the largest item, from the x scale when the y scale is 0, and drops empty lines", () => {
    const rotated: PdfTextItem = { str: "r", transform: [14, 0, 0, 0, 50, 300], width: 5 };
    const lines = pdfTextLines([item("small", 0, 400, 9), item("BIG", 40, 400, 20), rotated, item("   ", 0, 100)]);
    expect(lines.map((l) => [l.text, l.size])).toEqual([
      ["small BIG", 20],
      ["r", 14],
    ]);
  });
});

describe("bodyFontSize", () => {
  it("is the size, to the half point, that carries the most text; the first to get there on a tie", () => {
    expect(bodyFontSize([line("Heading", 0, 18), line("body text here", 0, 10.2), line("more", 0, 9.9)])).toBe(10);
    expect(bodyFontSize([line("aaaa", 0, 12), line("bbbb", 0, 10)])).toBe(12);
    expect(bodyFontSize([])).toBe(0);
  });
});

describe("pdfTextBlocks", () => {
  it.each([
    ["level 1 from 1.7 times the body size", 17, { kind: "heading", level: 1, text: "T" }],
    ["level 2 from 1.4", 14, { kind: "heading", level: 2, text: "T" }],
    ["level 3 from 1.15", 11.5, { kind: "heading", level: 3, text: "T" }],
    ["a paragraph below 1.15", 11.4, { kind: "paragraph", text: "T" }],
  ])("makes %s", (_name, size, block) => {
    expect(pdfTextBlocks([line("T", 0, size)], 10)).toEqual([block]);
  });

  it("keeps a 61-character line in large type a paragraph line", () => {
    const long = "x".repeat(61);
    expect(pdfTextBlocks([line(long, 100, 20)], 10)).toEqual([{ kind: "paragraph", text: long }]);
    expect(pdfTextBlocks([line("x".repeat(60), 100, 20)], 10)[0]).toMatchObject({ kind: "heading" });
  });

  it.each([
    ["• item", "item"],
    ["- item", "item"],
    ["* item", "item"],
    ["1. item", "item"],
    ["12) item", "item"],
    ["1、word", "word"],
    ["３．item", "３．item"], // a full-width full stop is not among the marks
    ["２、item", "item"],
    ["-item", "-item"], // a dash needs white space after it
    ["123. item", "123. item"], // at most two digits
  ])("reads %j as a list item holding %j (or not at all)", (text, expected) => {
    const [block] = pdfTextBlocks([line(text, 100)], 10);
    expect(block).toEqual(expected === text ? { kind: "paragraph", text } : { kind: "list", items: [expected] });
  });

  it("runs lines into paragraphs and breaks them at a wide gap, a heading or a list", () => {
    const lines = [
      line("One line of text,", 700),
      line("and its next line.", 688),
      line("A new sentence", 676),
      line("New paragraph", 640), // 36 units down: more than 1.6 times the usual 12
      line("中文第一行", 628),
      line("接着第二行", 616),
      line("• first", 604),
      line("• second", 592),
      line("After the list", 580),
      line("Title", 560, 14),
      line("Under the title", 548),
    ];
    expect(pdfTextBlocks(lines, 10)).toEqual([
      { kind: "paragraph", text: "One line of text, and its next line. A new sentence" },
      { kind: "paragraph", text: "New paragraph中文第一行接着第二行" },
      { kind: "list", items: ["first", "second"] },
      { kind: "paragraph", text: "After the list" },
      { kind: "heading", level: 2, text: "Title" },
      { kind: "paragraph", text: "Under the title" },
    ]);
  });

  it("reads every line by its size alone when there is no body size", () => {
    expect(pdfTextBlocks([line("a", 10, 30)], 0)).toEqual([{ kind: "paragraph", text: "a" }]);
  });
});

describe("pdfToMarkdown and pdfToText", () => {
  it("rebuilds headings, lists and a Chinese paragraph from a document LibreOffice printed", async () => {
    const expected = [
      "# Quarterly Report",
      "",
      "This report sums up the work of the quarter in a few plain sentences so that the body text is the most common size.",
      "",
      "## Highlights",
      "",
      "- Faster start",
      "- Smaller files",
      "",
      "## Next steps",
      "",
      "- Measure again",
      "- Ship the update",
      "",
      "这是一个中文段落，用来检查文字提取时中文不会被空格分开。",
      "",
    ].join("\n");
    expect(await pdfToMarkdown(fixture("structured.pdf"))).toBe(expected);
    const plain = await pdfToText(fixture("structured.pdf"));
    expect(plain).toBe(expected.replace(/^#+ /gm, "").replace(/^- /gm, "· "));
  });

  it("leaves out pages without text and gives one line break for a scan", async () => {
    expect(await pdfToMarkdown(fixture("text-and-scan.pdf"))).toBe("First page of text\n\nSecond page of text\n");
    expect(await pdfToText(fixture("scan.pdf"))).toBe("\n");
  });

  it("reads the text of every page of a long document", async () => {
    const pages = await pdfPageLines(fixture("long-500.pdf"));
    expect(pages).toHaveLength(500);
    expect(pages.map((lines) => lines.map((l) => l.text).join("|"))).toEqual(Array.from({ length: 500 }, (_, i) => `Page ${i + 1}`));
  });

  it("fails on a locked document", async () => {
    await expect(pdfToMarkdown(fixture("encrypted-rc4.pdf"))).rejects.toMatchObject({ name: "PasswordException" });
  });
});
