import { describe, expect, it } from "vitest";
import { markdownSourceRisks } from "./sourceRisks";
import { findCodeRanges, replaceOutsideCode } from "./codeRanges";
import { serializeAdvancedTable } from "./advancedTable";
import { buildLayoutModel, serializeLayout } from "./layout";

const table = serializeAdvancedTable({
  version: 1,
  widths: [10000],
  head: [{ cells: [{ colspan: 1, rowspan: 1, blocks: [{ kind: "paragraph", html: "<p>h</p>" }] }] }],
  body: [{ cells: [{ colspan: 1, rowspan: 1, blocks: [{ kind: "paragraph", html: "<p>b</p>" }] }] }],
});
const layout = serializeLayout(buildLayoutModel([[{ kind: "paragraph", html: "<p>a</p>" }], [{ kind: "advanced-table", html: table }]])!);

describe("markdownSourceRisks", () => {
  it("finds no risk in a document of controlled islands only", () => {
    const doc = [
      "# Title",
      'Some <u data-vesk-format="underline">underlined <span data-vesk-text-color="red" style="color:#d83931">red</span></u> text.',
      "<br />",
      '<div data-vesk-align="center">',
      "Centred",
      "</div>",
      table,
      layout,
      "![cat](cat.png)\n<!-- vesk:image-ratio=0.50 -->",
      "<br>",
    ].join("\n\n");
    expect(markdownSourceRisks(doc)).toEqual({ requiresSourceMode: false, risks: [] });
  });

  it.each([
    ["front matter", "---\na: 1\n---\ntext", ["front-matter"]],
    ["a mark tag", "a <mark>b</mark>", ["raw-html"]],
    ["toc outside code", "[TOC]", ["toc"]],
    ["double-bracket toc", "  [[toc]] ", ["toc"]],
    ["toc inside a fence", "```\n[toc]\n```", []],
    ["toc inside a longer tilde fence", "~~~~\n```\n[toc]\n~~~~\n", []],
    ["a directive", "::: warning\nx\n:::", ["directives"]],
    ["fence metadata", "```js title=x\ncode\n```", ["fence-metadata"]],
    ["a footnote", "text[^1]\n\n[^1]: note", ["footnotes"]],
    ["a table with a bad width", table.replace("10000", "9999"), ["raw-html"]],
    ["an unbalanced island", '<table data-vesk-table="1">', ["raw-html"]],
    ["an aligned paragraph with a blank line inside", '<div data-vesk-align="right">\n\na\n\nb\n\n</div>', ["raw-html"]],
    ["a comment", "<!-- hi -->", ["raw-html"]],
    ["html in inline code", "use `<div>` here", ["raw-html"]],
    [
      "several in order of appearance",
      "---\nx: 1\n---\n[toc]\n\n```py {2}\nx\n```\n\n:::\n\na[^n] <kbd>k</kbd>",
      ["front-matter", "toc", "fence-metadata", "directives", "footnotes", "raw-html"],
    ],
  ])("%s", (_name, text, risks) => {
    expect(markdownSourceRisks(text)).toEqual({ requiresSourceMode: risks.length > 0, risks });
  });
});

describe("code ranges", () => {
  it("finds fences and inline spans", () => {
    const text = "a `b` c\n```js\n`x`\n```\nd ``e ` f`` g `unclosed\n~~~\nopen";
    const ranges = findCodeRanges(text).map(([s, e]) => text.slice(s, e));
    expect(ranges).toEqual(["`b`", "```js\n`x`\n```", "``e ` f``", "~~~\nopen"]);
  });

  it("replaces only outside code, one awaited match after another", async () => {
    const order: string[] = [];
    const text = "![a](x.png) `![b](y.png)`\n```\n![c](z.png)\n```\n![d](w.png)";
    const out = await replaceOutsideCode(text, /!\[(\w)\]\(([^)]+)\)/, async (m) => {
      order.push(m[1]);
      await new Promise((r) => setTimeout(r, 1));
      return `![${m[1]}](new/${m[2]})`;
    });
    expect(order).toEqual(["a", "d"]);
    expect(out).toBe("![a](new/x.png) `![b](y.png)`\n```\n![c](z.png)\n```\n![d](new/w.png)");
  });
});
