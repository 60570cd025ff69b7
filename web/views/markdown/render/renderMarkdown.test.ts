import { describe, expect, it } from "vitest";
import { renderMarkdown } from "./renderMarkdown";
import { extractFootnotes } from "./footnotes";
import { frontMatterEntries } from "./frontMatterDisplay";
import { serializeAdvancedTable } from "../format/advancedTable";
import { buildLayoutModel, serializeLayout } from "../format/layout";

function dom(markdown: string, options = {}): HTMLElement {
  const div = document.createElement("div");
  div.innerHTML = renderMarkdown(markdown, options);
  return div;
}

describe("math", () => {
  it.each([
    ["$5 and $6", 0],
    ["$x$", 1],
    ["\\$x$", 0],
    ["$x \\$ y$", 1],
    ["$ x$", 0],
    ["$x $", 0],
  ])("%s has %i formula", (text, count) => {
    expect(dom(text).querySelectorAll(".md-math-inline").length).toBe(count);
  });

  it("renders block formulas on one line or between two $$ lines", () => {
    const d = dom("$$ a^2 $$ dropped\n\n$$\n\\frac{1}{2}\n$$\n\n$$\nno end");
    const blocks = d.querySelectorAll(".md-math-block");
    expect(blocks.length).toBe(2);
    expect(blocks[0].querySelector("annotation")!.textContent).toBe("a^2");
    expect(blocks[1].querySelector("annotation")!.textContent).toBe("\\frac{1}{2}");
    expect(d.textContent).toContain("no end");
    expect(d.querySelector("[data-md-math], [data-display]")).toBeNull();
  });

  it("shows invalid TeX as its source instead of failing", () => {
    expect(dom("$\\frac{$").querySelector(".katex-error, .md-math")).not.toBeNull();
  });
});

describe("footnotes", () => {
  it("numbers references, lists notes and links both ways", () => {
    const d = dom("a[^x] b[^y] c[^x] d[^none]\n\n[^y]: why\n[^x]: ex\n  more\n[^z]: unused\n[^x]: duplicate");
    expect(Array.from(d.querySelectorAll("sup.footnote-ref"), (s) => s.id)).toEqual(["fnref-1", "fnref-2", "fnref-1-2"]);
    expect(d.textContent).toContain("[^none]");
    const items = d.querySelectorAll("section.footnotes li");
    expect(Array.from(items, (li) => li.id)).toEqual(["fn-1", "fn-2", "fn-3"]);
    expect(items[0].textContent).toContain("ex\nmore");
    expect(items[0].textContent).not.toContain("duplicate");
    expect(Array.from(items[0].querySelectorAll(".footnote-backref"), (a) => [a.getAttribute("href"), a.getAttribute("aria-label")])).toEqual([
      ["#fnref-1", "Back to reference 1"],
      ["#fnref-1-2", "Back to reference 2"],
    ]);
    expect(items[1].querySelector(".footnote-backref")!.getAttribute("aria-label")).toBe("Back to reference");
    expect(items[2].textContent).toContain("unused");
    expect(items[2].querySelector(".footnote-backrefs")).toBeNull();
  });

  it("keeps definitions inside fences and continues over indented and blank lines", () => {
    const r = extractFootnotes("```\n[^a]: in code\n```\n[^b]: one\n\n    two\n\tthree\nbody");
    expect(r.body).toBe("```\n[^a]: in code\n```\nbody");
    expect(r.definitions.get("b")).toBe("one\n\ntwo\nthree");
    expect(r.definitions.has("a")).toBe(false);
  });

  it("renders no section without definitions", () => {
    expect(dom("text[^1]").querySelector(".footnotes")).toBeNull();
  });
});

describe("headings and tables of contents", () => {
  it.each([["[toc]"], ["[[TOC]]"]])("keeps %s without headings", (toc) => {
    expect(dom(toc).querySelector("p")!.textContent).toBe(toc);
  });

  it("gives unique ids and builds the nested contents", () => {
    const d = dom("[toc]\n\n# Intro\n\n## Intro\n\n### Deep\n\n## Next\n\n# !!!\n\n# Über Straße");
    const ids = Array.from(d.querySelectorAll("h1, h2, h3"), (h) => h.id);
    expect(ids).toEqual(["intro", "intro-2", "deep", "next", "section", "über-straße"]);
    const nav = d.querySelector("nav.md-toc")!;
    expect(nav.getAttribute("aria-label")).toBe("Table of contents");
    expect(nav.querySelector(".md-toc-title")!.textContent).toBe("Contents");
    const top = nav.querySelectorAll(":scope > ol > li");
    expect(Array.from(top, (li) => li.getAttribute("data-level"))).toEqual(["1", "1", "1"]);
    expect(top[0].querySelector(":scope > ol > li > ol > li > a")!.getAttribute("href")).toBe("#deep");
    expect(d.querySelector(".md-heading-anchor")).toBeNull();
  });

  it("adds anchors when asked", () => {
    const a = dom("## Hello *you*", { headingIds: true }).querySelector("a.md-heading-anchor")!;
    expect(a.getAttribute("href")).toBe("#hello-you");
    expect(a.getAttribute("aria-label")).toBe("Link to Hello you");
  });
});

describe("front matter", () => {
  it.each([
    ["yaml", "tags: [a, b]\nauthor:\n  name: Li\n  langs: [[x, y], {k: v}]", [["tags", "a, b"], ["author.name", "Li"], ["author.langs", 'x, y, {"k":"v"}']]],
    ["yaml", "- a\n- b", [["value", "a, b"]]],
    ["yaml", "a: [unclosed", []],
    ["toml", '[server]\nport = 8080 # comment\n"a.b" = "x#y"\nlist = [\n  1,\n  "two"\n]', [["server.port", "8080"], ["server.a.b", "x#y"], ["server.list", "1, two"]]],
    ["toml", "title = 'literal \\n'\nmulti = \"\"\"\n  text\n\"\"\"\nesc = \"a\\tb\"", [["title", "literal \\n"], ["multi", "text"], ["esc", "a\tb"]]],
  ] as const)("%s %#", (format, raw, entries) => {
    expect(frontMatterEntries({ format, raw })).toEqual(entries);
  });

  it("shows the raw text when it cannot be read", () => {
    const d = dom("---\na: [unclosed\n---\nbody");
    const section = d.querySelector("section.md-frontmatter")!;
    expect(section.getAttribute("data-format")).toBe("yaml");
    expect(section.querySelector("pre code")!.textContent).toBe("a: [unclosed");
    expect(d.querySelector("p")!.textContent).toBe("body");
  });
});

describe("callouts, code and tasks", () => {
  it.each([
    ["> [!NOTE]\n> text", "note"],
    ["> \\[!tip] \n> text", "tip"],
    ["> [!CAUTION]", "caution"],
    ["> > [!WARNING]\n> > inner", "warning"],
  ])("%s", (text, kind) => {
    const q = dom(text).querySelector(`blockquote.callout.callout-${kind}`);
    expect(q).not.toBeNull();
    expect(q!.querySelector("p")!.classList.contains("callout-tag")).toBe(true);
  });

  it("leaves callout tags inside code alone", () => {
    expect(dom("```\n> [!NOTE]\n> x\n```").querySelector("code")!.textContent).toBe("> [!NOTE]\n> x\n");
  });

  it("renders titled code with numbered, highlighted lines", () => {
    const fig = dom("```js {2}\nlet a\nlet b\n```").querySelector("figure.md-code-block.has-line-numbers")!;
    const lines = fig.querySelectorAll(".md-code-line");
    expect(Array.from(lines, (l) => [l.getAttribute("data-line"), l.classList.contains("is-highlighted")])).toEqual([
      ["1", false],
      ["2", true],
    ]);
    expect(fig.querySelector(".md-code-title")).toBeNull();
    expect(dom("```c# title=x\nint a;\n```").querySelector(".md-code-language")!.textContent).toBe("c");
    expect(dom("```js\nx\n```").querySelector("pre.hljs > code")).not.toBeNull();
    expect(dom("```nosuchlang\n<b>\n```").querySelector("code")!.innerHTML).toBe("&lt;b&gt;\n");
  });

  it("turns task items into checkboxes, nested items on their own", () => {
    const d = dom("- [x] done\n- [ ] todo\n  - [X] nested\n- [y] not a task\n- [ ]");
    const boxes = d.querySelectorAll(".task-list-item-checkbox");
    expect(Array.from(boxes, (b) => [b.getAttribute("aria-checked"), b.textContent])).toEqual([
      ["true", "☑"],
      ["false", "◻"],
      ["true", "☑"],
    ]);
    expect(d.querySelectorAll("ul.contains-task-list").length).toBe(2);
  });
});

describe("controlled islands", () => {
  const red = '<span data-vesk-text-color="red" style="color:#d83931">red</span>';
  it("colours valid marks and strips other inline styles", () => {
    const d = dom(`a ${red} <span style="color:blue">raw</span> <span data-vesk-view-inline="text-color:red">forged</span>`);
    const spans = d.querySelectorAll("span");
    expect((spans[0] as HTMLElement).style.color).toBe("rgb(216, 57, 49)");
    expect(spans[1].getAttribute("style")).toBeNull();
    expect(spans[2].getAttribute("style")).toBeNull();
    expect(d.querySelector("[data-vesk-view-inline]")).toBeNull();
  });

  it("lays out tables, layouts and aligned paragraphs", () => {
    const table = serializeAdvancedTable({
      version: 1,
      widths: [3334, 6666],
      head: [{ cells: [{ colspan: 2, rowspan: 1, background: "sky", blocks: [{ kind: "paragraph", html: "<p>H</p>" }] }] }],
      body: [{ cells: [1, 2].map((n) => ({ colspan: 1, rowspan: 1, blocks: [{ kind: "paragraph", html: `<p>${n}</p>` }] })) }],
    });
    const layout = serializeLayout(buildLayoutModel([[{ kind: "paragraph", html: "<p>L</p>" }], [{ kind: "divider", html: "<hr>" }]], [2500, 7500])!);
    const d = dom(`${table}\n\n${layout}\n\n<div data-vesk-align="right">\n\nRight\n\n</div>`);
    const t = d.querySelector("table.md-vesk-advanced-table")!;
    expect(t.parentElement!.classList.contains("md-table-scroll")).toBe(true);
    expect(Array.from(t.querySelectorAll("col"), (c) => (c as HTMLElement).style.width)).toEqual(["33.34%", "66.66%"]);
    expect((t.querySelector("th") as HTMLElement).style.backgroundColor).toBe("rgb(205, 220, 255)");
    const grid = d.querySelector("div.md-vesk-layout") as HTMLElement;
    expect(grid.style.gridTemplateColumns).toBe("minmax(0, 2500fr) minmax(0, 7500fr)");
    const aligned = d.querySelector("div.md-vesk-aligned-paragraph") as HTMLElement;
    expect(aligned.style.textAlign).toBe("right");
    expect(d.querySelector("[data-vesk-view-verified], [data-vesk-view-block]")).toBeNull();
  });

  it("shows a table that breaks the rules as a plain table", () => {
    const bad = '<table data-vesk-table="1"><colgroup><col data-vesk-width="5000"></colgroup><thead><tr><th data-vesk-cell-bg="red"><p>x</p></th></tr></thead><tbody><tr><td><p>y</p></td></tr></tbody></table>';
    const t = dom(bad).querySelector("table")!;
    expect(t.classList.contains("md-vesk-advanced-table")).toBe(false);
    expect(t.querySelector("col")!.getAttribute("style")).toBeNull();
    expect(t.querySelector("th")!.getAttribute("style")).toBeNull();
  });
});

describe("references and rich links", () => {
  const resolve = (ref: string) => "vesk-asset://localhost/docs/" + ref;
  it("resolves local media and links, marks images lazy and opens web links outside", () => {
    const d = dom(
      '![a](img/a.png) <img srcset="x.png 1x, y.png 2x"> [doc](other.md) [top](#top) [web](https://e.com)\n\n<video src="v.mp4" poster="p.png"></video>',
      { resolveLocalResource: resolve, openExternalLinks: true },
    );
    const img = d.querySelector("img")!;
    expect([img.getAttribute("src"), img.getAttribute("loading"), img.getAttribute("decoding")]).toEqual([
      "vesk-asset://localhost/docs/img/a.png",
      "lazy",
      "async",
    ]);
    expect(d.querySelectorAll("img")[1].getAttribute("srcset")).toBe("vesk-asset://localhost/docs/x.png 1x, vesk-asset://localhost/docs/y.png 2x");
    const links = d.querySelectorAll("a");
    expect(Array.from(links, (a) => [a.getAttribute("href"), a.getAttribute("target")])).toEqual([
      ["vesk-asset://localhost/docs/other.md", null],
      ["#top", null],
      ["https://e.com", "_blank"],
    ]);
    expect(links[2].getAttribute("rel")).toBe("noopener noreferrer");
    expect(d.querySelector("video")!.getAttribute("poster")).toBe("vesk-asset://localhost/docs/p.png");
  });

  it("resolves against a base when no resolver is given", () => {
    expect(dom("![a](img/a.png)", { baseHref: "https://e.com/docs/" }).querySelector("img")!.getAttribute("src")).toBe(
      "https://e.com/docs/img/a.png",
    );
  });

  it.each([
    ['[Site](https://www.example.com/path/x "vesk:bookmark")', "bookmark", "example.com/path/x"],
    ['[](https://example.com/ "vesk:bookmark")', "bookmark", "example.com"],
    ['[Report](https://e.com/files/My%20Report.pdf "vesk:file")', "file", "My Report.pdf"],
    ['[Notes](notes/a.txt "vesk:file")', "file", "a.txt"],
  ])("%s is a %s card", (text, kind, detail) => {
    const d = dom(text);
    const a = d.querySelector(`a.md-rich-link-card.md-rich-link-card-${kind}`)!;
    expect(a.getAttribute("data-kind")).toBe(kind);
    expect(a.hasAttribute("title")).toBe(false);
    expect(a.querySelector("small")!.textContent).toBe(detail);
    expect(a.querySelector(".md-rich-link-card__arrow")!.textContent).toBe("↗");
    expect(d.querySelector("p")!.classList.contains("md-rich-link-block-" + kind)).toBe(true);
  });

  it("turns a video link alone in its paragraph into a player", () => {
    const fig = dom('[Clip](media/c.mp4 "vesk:video")', { resolveLocalResource: resolve }).querySelector("figure.md-media-block-video")!;
    const video = fig.querySelector("video")!;
    expect([video.getAttribute("src"), video.hasAttribute("controls"), video.getAttribute("preload"), video.hasAttribute("playsinline")]).toEqual([
      "vesk-asset://localhost/docs/media/c.mp4",
      true,
      "metadata",
      true,
    ]);
    expect(fig.querySelector("figcaption a")!.textContent).toBe("Clip");
  });

  it.each([
    ['[x](page.html "vesk:bookmark")'],
    ['see [x](https://e.com "vesk:bookmark")'],
    ['[x](https://e.com "vesk:other")'],
    ['[x](mailto:a@b.c "vesk:file")'],
  ])("keeps %s a plain link", (text) => {
    const d = dom(text);
    expect(d.querySelector(".md-rich-link-card, figure")).toBeNull();
  });
});
