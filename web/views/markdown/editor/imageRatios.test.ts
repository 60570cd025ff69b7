import { describe, expect, it } from "vitest";
import { finishEditorMarkdown, findStandaloneImages, hasImageRatioComment, restoreImageRatios, storeImageRatios, writeImage } from "./imageRatios";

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
