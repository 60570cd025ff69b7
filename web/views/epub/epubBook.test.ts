import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { NO_CONTAINER, buildEpubBook, continuousLevels, joinZipPath } from "./epubBook";

// Fixtures from tests/fixtures/make_epubs.sh (pandoc).
const fixture = (name: string) => new Uint8Array(readFileSync(path.join(process.cwd(), "tests/fixtures/epub", name)));

const parse = (html: string) => new DOMParser().parseFromString(html, "text/html");

describe("buildEpubBook on pandoc's books", () => {
  // pandoc's NCX (the EPUB2 book's contents) also lists the title page.
  it.each([
    ["book3.epub", []],
    ["book2.epub", [["A Small Book", 1]]],
  ])("%s: chapters in reading order, the contents into them, pictures inlined", async (name, front) => {
    const { html, toc: all } = await buildEpubBook(fixture(name));
    expect(all.slice(0, front.length).map((e) => [e.label, e.level])).toEqual(front);
    const toc = all.slice(front.length);
    const doc = parse(html);
    expect(doc.title).toBe("A Small Book");
    const chapters = Array.from(doc.querySelectorAll(".epub-book > section.epub-chap"));
    expect(chapters.map((c) => c.getAttribute("data-epub-chap"))).toEqual(chapters.map((_, i) => String(i)));
    const heads = chapters.map((c) => c.querySelector("h1")?.textContent ?? "");
    expect(heads.filter((h) => /Chapter$/.test(h))).toEqual(["First Chapter", "Second Chapter", "Third Chapter"]);

    const second = heads.indexOf("Second Chapter");
    expect(toc.map((e) => [e.label, e.level])).toEqual([
      ["First Chapter", 1],
      ["A Section", 2],
      ["Second Chapter", 1],
      ["Deep Section", 2],
      ["Third Chapter", 1],
    ]);
    const deep = toc[3]!;
    expect([deep.chapter, deep.fragment]).toEqual([second, "s3"]);
    expect(chapters[deep.chapter]!.querySelector("#s3")?.textContent).toContain("Deep Section");

    const img = doc.querySelector<HTMLImageElement>("img");
    expect(img?.getAttribute("src")).toMatch(/^data:image\/png;base64,iVBORw0KGgo/);
    // The book's scripts, style sheets and styles are gone; handlers stay inert in the script-less frame.
    expect(doc.querySelectorAll(".epub-book script, .epub-book link, .epub-book style")).toHaveLength(0);
    expect(doc.getElementById("scripted")).not.toBeNull();
  });

  it("reads a chapter that is not well-formed as HTML, a chapter of another XML type, and skips a style sheet", async () => {
    const { html, toc } = await buildEpubBook(fixture("odd.epub"));
    const chapters = Array.from(parse(html).querySelectorAll("section.epub-chap"));
    const first = chapters.find((c) => c.querySelector("h1")?.textContent === "First Chapter")!;
    expect(first.textContent).toContain("Loose");
    expect(first.querySelector("img")?.getAttribute("src")).toMatch(/^data:image\/png;base64,/);
    expect(chapters.some((c) => c.querySelector("h1")?.textContent === "Second Chapter")).toBe(true);
    expect(html).not.toContain("stylesheet1");
    // The contents still point at the right chapters by number.
    expect(toc.map((e) => chapters[e.chapter]!.querySelector("h1")?.textContent)).toEqual([
      "First Chapter",
      "First Chapter",
      "Second Chapter",
      "Second Chapter",
      "Third Chapter",
    ]);
  });

  it("without navigation document and NCX, lists the titled chapters", async () => {
    const { html, toc } = await buildEpubBook(fixture("titles-only.epub"));
    const chapters = Array.from(parse(html).querySelectorAll("section.epub-chap"));
    expect(toc.length).toBeGreaterThanOrEqual(3);
    expect(toc.every((e) => e.level === 1 && e.fragment === "")).toBe(true);
    expect(toc.slice(-3).map((e) => [e.label, chapters[e.chapter]!.querySelector("h1")?.textContent])).toEqual([
      ["First Chapter", "First Chapter"],
      ["Second Chapter", "Second Chapter"],
      ["Third Chapter", "Third Chapter"],
    ]);
  });

  it("fails without META-INF/container.xml", async () => {
    await expect(buildEpubBook(fixture("no-container.epub"))).rejects.toThrow(NO_CONTAINER);
  });
});

describe("paths and levels", () => {
  it.each([
    ["OEBPS", "Text/ch1.xhtml", "OEBPS/Text/ch1.xhtml"],
    ["OEBPS/Text", "../Images/a.jpg", "OEBPS/Images/a.jpg"],
    ["", "./a%20b.xhtml", "a b.xhtml"],
    ["a//b/", "../../../x", "x"],
  ])("joinZipPath(%j, %j) = %j", (folder, href, joined) => expect(joinZipPath(folder, href)).toBe(joined));

  it.each([
    [[1, 4], [1, 2]],
    [[1, 3, 3, 1], [1, 2, 3, 1]],
    [[2, 2, 5], [1, 2, 3]],
  ])("levels %j become %j", (levels, expected) => expect(continuousLevels(levels)).toEqual(expected));
});
