import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import MarkdownIt from "markdown-it";
import { describe, expect, it } from "vitest";
import { finishEditorMarkdown, findStandaloneImages, hasImageRatioComment, restoreImageRatios, storeImageRatios, writeImage } from "./imageRatios";
import { maskDataPayloads } from "./sourcePreserve";

const CORPUS = join(__dirname, "../../../../tests/fixtures/markdown-corpus");

describe("restoreImageRatios", () => {
  it.each([
    ["comment gives ratio, alt the caption", "![Cat](c.png)\n<!-- vesk:image-ratio=0.5 -->\n", '![0.50](c.png "Cat")\n'],
    ["no comment: ratio 1", "![Cat](c.png)\n", '![1.00](c.png "Cat")\n'],
    ["numeric alt without comment stays", "![2](c.png)\n", "![2](c.png)\n"],
    ["empty alt takes the title", '![](c.png "Title")\n', '![1.00](c.png "Title")\n'],
    ["inside a quote", "> ![Cat](c.png)\n> <!-- vesk:image-ratio=1.25 -->\n", '> ![1.25](c.png "Cat")\n'],
    ["angle-bracket source with blanks", "![a](<my pic.png>)\n", '![1.00](<my pic.png> "a")\n'],
    ["image inside text is not standalone", "see ![a](x.png) here\n", "see ![a](x.png) here\n"],
    ["zero ratio counts as 1", "![a](x.png)\n<!-- vesk:image-ratio=0 -->\n", '![1.00](x.png "a")\n'],
    ["a numeric alt above 100 without comment is a caption", "![2024](p.jpg)\n", '![1.00](p.jpg "2024")\n'],
    ["a numeric alt of exactly 100 is still a ratio", "![100](p.jpg)\n", "![100](p.jpg)\n"],
    ["a comment ratio above 100 is clamped", "![a](x.png)\n<!-- vesk:image-ratio=2024 -->\n", '![100.00](x.png "a")\n'],
  ])("%s", (_n, input, output) => {
    expect(restoreImageRatios(input)).toBe(output);
  });

  it("keeps a long data URI whole", () => {
    const src = `data:image/png;base64,${"Q".repeat(3000)}`;
    expect(restoreImageRatios(`![p](${src})\n`)).toBe(`![1.00](${src} "p")\n`);
  });
});

describe("storeImageRatios", () => {
  it.each([
    ["ratio and caption", '![0.50](c.png "Cat")\n', "![Cat](c.png)\n<!-- vesk:image-ratio=0.50 -->\n"],
    ["ratio 1 is written too", "![1](c.png)\n", "![](c.png)\n<!-- vesk:image-ratio=1.00 -->\n"],
    ["inside a quote", '> ![1.25](c.png "Cat")\n', "> ![Cat](c.png)\n> <!-- vesk:image-ratio=1.25 -->\n"],
    ["empty source disappears without two blank lines", "a\n\n![1.00]()\n\nb\n", "a\n\nb\n"],
    ["non-numeric alt is left alone", "![Cat](c.png)\n", "![Cat](c.png)\n"],
    ["title with quotes becomes alt", '![1.00](c.png "say \\"hi\\" [x]")\n', '![say "hi" \\[x\\]](c.png)\n<!-- vesk:image-ratio=1.00 -->\n'],
  ])("%s", (_n, input, output) => {
    expect(storeImageRatios(input)).toBe(output);
  });

  it("round-trips the stored form", () => {
    const stored = "# T\n\n![Cat](c.png)\n<!-- vesk:image-ratio=0.50 -->\n\n> ![x](<a b.png>)\n> <!-- vesk:image-ratio=2.00 -->\n";
    expect(storeImageRatios(restoreImageRatios(stored))).toBe(stored);
  });

  it("a year as alt text survives a load and a save", () => {
    expect(storeImageRatios(restoreImageRatios("![2024](p.jpg)\n"))).toBe("![2024](p.jpg)\n<!-- vesk:image-ratio=1.00 -->\n");
  });
});

describe("helpers", () => {
  it("finds standalone images with their prefix and lines", () => {
    expect(findStandaloneImages("x\n\n> ![A *b*](s.png 't')\n")).toEqual([{ prefix: "> ", start: 2, end: 3, src: "s.png", alt: "A b", title: "t" }]);
  });

  it("writes images with the escapes of the stored form", () => {
    expect(writeImage("a]\nb", "x(1).png", "")).toBe("![a\\] b](x\\(1\\).png)");
    expect(writeImage("", "a>b c.png", "t\\")).toBe('![](<a\\>b c.png> "t\\\\")');
  });

  it("tells whether a ratio comment occurs", () => {
    expect(hasImageRatioComment("x <!-- vesk:image-ratio=1.5 -->")).toBe(true);
    expect(hasImageRatioComment("<!-- vesk:image-ratio=big -->")).toBe(false);
  });

  it("unescapes callout markers and stores ratios", () => {
    expect(finishEditorMarkdown("> \\[!WARNING]\n> careful\n\n\\[!NOTE] not a quote\n\n![1.00](a.png)\n")).toBe(
      "> [!WARNING]\n> careful\n\n\\[!NOTE] not a quote\n\n![](a.png)\n<!-- vesk:image-ratio=1.00 -->\n",
    );
  });
});

// Only the one-line paragraphs that start as an image are read inline; what is found must be what reading
// the whole text finds, definitions and all.
describe("findStandaloneImages against a reading of the whole text", () => {
  const whole = new MarkdownIt({ html: true, linkify: false, typographer: false });
  const wholeReading = (markdown: string) => {
    const text = markdown.replace(/\r\n?/g, "\n");
    const tokens = whole.parse(maskDataPayloads(text), {});
    const found: [number, string][] = [];
    for (let i = 0; i + 1 < tokens.length; i++) {
      const open = tokens[i];
      if (open.type !== "paragraph_open" || !open.map || open.map[1] !== open.map[0] + 1) continue;
      const children = (tokens[i + 1].children ?? []).filter((c) => !(c.type === "text" && c.content.trim() === ""));
      if (children.length === 1 && children[0].type === "image") found.push([open.map[0], children[0].children?.map((c) => c.content).join("") ?? ""]);
    }
    return found;
  };
  const lineStarts = (markdown: string) => findStandaloneImages(markdown).map((img) => img.start);
  const expected = (markdown: string) =>
    wholeReading(markdown)
      .filter(([line]) => /^(?: {0,3}>[ \t]?)*!\[/.test(markdown.replace(/\r\n?/g, "\n").split("\n")[line]))
      .map(([line]) => line);

  it.each([
    ["a reference image with no definition", "![Cat][missing]\n"],
    ["an entity blank after the image", "![Cat](c.png)&#32;\n"],
    ["an escape after the image", "![Cat](c.png)\\!\n"],
    ["two images on one line", "![a](a.png)![b](b.png)\n"],
    ["images in a list, a quote and a nested quote", "- ![a](a.png)\n\n> ![b](b.png)\n\n> > ![c](c.png)\n"],
    ["image-like lines in code and HTML", "```\n![a](a.png)\n```\n\n    ![b](b.png)\n\n<div>\n![c](c.png)\n</div>\n"],
    ["a setext heading and a lazy line", "![a](a.png)\n===\n\n> quote\n![b](b.png)\n"],
    ["CRLF line ends and a data URI", "x\r\n\r\n![d](data:image/png;base64,AAAA)\r\n\r\n![e](e.png 'E')\r\n"],
    ["emphasis and links in the alt", "![A *b* [c](d)](s.png)\n\n![![x](y)](z.png)\n"],
  ])("%s", (_name, markdown) => {
    expect(lineStarts(markdown)).toEqual(expected(markdown));
  });

  // Whole or not, the reading finds a reference image; its line has no target of its own, so it is left as written.
  it("leaves a reference image as written", () => {
    expect(wholeReading("![Cat][c]\n\ntext\n\n[c]: cat.png\n")).toEqual([[0, "Cat"]]);
    expect(findStandaloneImages("![Cat][c]\n\ntext\n\n[c]: cat.png\n")).toEqual([]);
  });

  it.each(readdirSync(CORPUS).filter((f) => f.endsWith(".md")))("corpus file %s", (file) => {
    const markdown = readFileSync(join(CORPUS, file), "utf8");
    expect(lineStarts(markdown)).toEqual(expected(markdown));
  });
});
