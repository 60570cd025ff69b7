import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { splitForProgressiveLoad, withoutScrollKeeping } from "./progressiveLoad";
import { createTestEditor, type TestEditor } from "./testEditor";
import { makeLargeMarkdown } from "../../../../bench/markdown_typing.doc.mjs";

// Sections that each start with a heading, with the given body in the middle one.
function sections(body: string, count = 6): string {
  const out: string[] = [];
  for (let i = 0; i < count; i++) out.push(`## Part ${i}\n\nText of part ${i}.\n\n${i === 3 ? body : ""}`);
  return out.join("\n");
}

function split(markdown: string): string[] | null {
  return splitForProgressiveLoad(markdown, 10, 1);
}

describe("splitForProgressiveLoad", () => {
  it.each([
    ["a short document", makeLargeMarkdown(20_000), 300_000],
    ["a document with a link reference definition", `${makeLargeMarkdown(400_000)}\n[ref]: https://example.test\n`, 300_000],
    ["a document with a footnote definition", `${makeLargeMarkdown(400_000)}\n[^1]: A note.\n`, 300_000],
    ["a document without headings", "Paragraph.\n\n".repeat(40_000), 300_000],
  ])("loads %s whole", (_name, markdown, min) => {
    expect(splitForProgressiveLoad(markdown, min)).toBeNull();
  });

  it("cuts a long document into pieces that join to the same text, each after the first starting at a heading", () => {
    const markdown = makeLargeMarkdown(400_000);
    const pieces = splitForProgressiveLoad(markdown) as string[];
    expect(pieces.length).toBeGreaterThan(5);
    expect(pieces.join("")).toBe(markdown);
    for (const piece of pieces.slice(1)) expect(piece).toMatch(/^#{1,6} /);
    for (const piece of pieces.slice(0, -1)) expect(piece).toMatch(/\n\s*\n$/);
  });

  it.each([
    ["a backtick fence", "```md\n\n# not a heading\n\n```\n"],
    ["a longer tilde fence closed only by as long a run", "~~~~\n\n# inside\n\n~~~\n\n# still inside\n\n~~~~\n"],
    ["a math block", "$$\n\n# inside math\n\n$$\n"],
    ["a preformatted HTML block", "<pre>\n\n# inside pre\n\n</pre>\n"],
    ["an HTML comment", "<!--\n\n# inside a comment\n\n-->\n"],
  ])("never cuts inside %s", (_name, block) => {
    const markdown = sections(block);
    const pieces = split(markdown) as string[];
    expect(pieces.join("")).toBe(markdown);
    expect(pieces.some((p) => p.includes("inside") && !p.includes(block))).toBe(false);
    expect(pieces.find((p) => p.startsWith("## Part 4"))).toBeDefined();
  });

  // Lines are looked at closely only when they start (after up to three spaces) with a character that can
  // open or close a block; blank lines are any run of white space.
  it.each([
    ["a fence opened and closed after three spaces", "   ```\n\n# inside\n\n   ```\n", true],
    ["a fence closed by one indented by three spaces", "```\n\n# inside\n\n   ```\n", true],
    ["a comment closed in the middle of a line", "<!--\n\n# inside\n\nend --> text\n", true],
    ["a blank line of a tab and a no-break space", "text\n \t\u00a0\n", true],
    ["a math block opened after three spaces", "   $$\n\n# inside\n\n$$\n", true],
    ["Windows line ends", "```\r\n\r\n# inside\r\n\r\n```\r\n", true],
  ])("reads %s", (_name, block, closes) => {
    const markdown = sections(block);
    const pieces = split(markdown) as string[];
    expect(pieces.join("")).toBe(markdown);
    expect(pieces.some((p) => p.startsWith("# inside"))).toBe(false);
    // Whether the sections after it are still places to cut.
    expect(pieces.some((p) => p.startsWith("## ") && p.includes("Text of part 4."))).toBe(closes);
  });

  it("does not take a heading that follows a line of text as a place to cut", () => {
    const markdown = sections("Line one\n# Heading right after a line\n");
    const pieces = split(markdown) as string[];
    expect(pieces.some((p) => p.startsWith("# Heading right after"))).toBe(false);
  });
});

describe("pieces parsed apart", () => {
  let ed: TestEditor;
  beforeAll(async () => {
    ed = await createTestEditor("x");
  });
  afterAll(async () => {
    await ed.destroy();
  });

  it("give the same document as the whole text", () => {
    const markdown = [
      makeLargeMarkdown(60_000),
      sections("```js\n\n## in code\n\n```\n\n1. one\n2. two\n\n> quote\n\n<div>\n\nhtml\n\n</div>\n\n| a | b |\n|---|---|\n| 1 | 2 |\n"),
    ].join("\n");
    const pieces = splitForProgressiveLoad(markdown, 1000, 5000) as string[];
    expect(pieces.length).toBeGreaterThan(3);
    const whole = ed.parse(markdown);
    const parts = pieces.map((p) => ed.parse(p));
    const joined = whole.type.create(whole.attrs, parts.flatMap((d) => d.content.content));
    expect(joined.eq(whole)).toBe(true);
    // Parsing 60 kB twice is CPU work only; the ceiling is for a machine busy with other work.
  }, 60_000);
});

describe("withoutScrollKeeping", () => {
  it.each([
    ["returns", () => {}],
    ["throws", () => {
      throw new Error("failed");
    }],
  ])("tells the view the engine keeps the scroll only while the append runs, and after it %s", (_name, body) => {
    const dom = document.createElement("div");
    const anchor = () => (dom.style as CSSStyleDeclaration & { overflowAnchor?: string }).overflowAnchor;
    const before = anchor();
    let during: string | undefined;
    try {
      withoutScrollKeeping(dom, () => {
        during = anchor();
        body();
      });
    } catch {
      // the failure is the caller's
    }
    expect(during).not.toBeUndefined();
    expect(anchor()).toBe(before);
  });
});
