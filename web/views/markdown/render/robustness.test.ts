import { describe, expect, it } from "vitest";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { renderMarkdown } from "./renderMarkdown";
import { markdownSourceRisks } from "../format/sourceRisks";
import { findAdvancedTableRanges, parseAdvancedTable, serializeAdvancedTable } from "../format/advancedTable";
import { findLayoutRanges, parseLayout, serializeLayout } from "../format/layout";
import { relocateMarkdownAssets } from "../assets/assetReferences";

// Reads a document the way the editor does and writes every valid island back canonically.
function rewriteIslands(text: string): string {
  let out = text;
  const layouts = findLayoutRanges(out);
  if (layouts.ok) {
    for (const r of [...layouts.ranges].reverse()) {
      const p = parseLayout(r.source);
      if (p.ok) out = out.slice(0, r.start) + serializeLayout(p.model) + out.slice(r.end);
    }
  }
  const tables = findAdvancedTableRanges(out);
  if (tables.ok) {
    for (const r of [...tables.ranges].reverse()) {
      const inLayout = layouts.ok && layouts.ranges.some((l) => l.start <= r.start && r.end <= l.end);
      const p = parseAdvancedTable(r.source);
      if (p.ok && !inLayout) out = out.slice(0, r.start) + serializeAdvancedTable(p.model) + out.slice(r.end);
    }
  }
  return out;
}

const MODULES = join(__dirname, "../../../../node_modules");
const REAL_DOCUMENTS = [
  "markdown-it/README.md",
  "dompurify/README.md",
  "katex/README.md",
  "highlight.js/README.md",
  "prosemirror-model/CHANGELOG.md",
  "codemirror/CHANGELOG.md",
].filter((p) => existsSync(join(MODULES, p)));

const ISLANDS = [
  '<table data-vesk-table="1">',
  "  <colgroup>",
  '    <col data-vesk-width="3334">',
  '    <col data-vesk-width="6666">',
  "  </colgroup>",
  "  <thead>",
  '    <tr><th data-vesk-cell-bg="lemon"><p>Key</p></th><th><p>Value <u data-vesk-format="underline">u</u></p></th></tr>',
  "  </thead>",
  "  <tbody>",
  '    <tr><td colspan="2"><pre><code data-language="js">a();&#10;&#10;b();</code></pre><div data-vesk-math="block">x^2&#10;+1</div></td></tr>',
  "  </tbody>",
  "</table>",
  "",
  '<div data-vesk-layout="1" data-vesk-columns="2" data-vesk-widths="5000,5000">',
  '  <section data-vesk-column="0">',
  '    <aside data-vesk-callout="tip"><p>left</p></aside>',
  "  </section>",
  '  <section data-vesk-column="1">',
  "    <hr>",
  "  </section>",
  "</div>",
].join("\n");

describe("real documents", () => {
  it("has several to read", () => {
    expect(REAL_DOCUMENTS.length).toBeGreaterThanOrEqual(4);
  });

  it.each(REAL_DOCUMENTS.map((p) => [p]))("%s renders, and reading and writing back changes nothing", async (path) => {
    const text = readFileSync(join(MODULES, path), "utf8");
    const html = renderMarkdown(text, { headingIds: true, resolveLocalResource: (r) => "vesk-asset://localhost/m/" + r });
    expect(html.length).toBeGreaterThan(text.length / 4);
    const view = document.createElement("div");
    view.innerHTML = html;
    expect(view.querySelector("script, iframe, style")).toBeNull();
    expect(Array.from(view.querySelectorAll("*")).some((el) => el.getAttributeNames().some((a) => a.startsWith("on")))).toBe(false);
    markdownSourceRisks(text);
    expect(rewriteIslands(text)).toBe(text);
    const copyFile = async () => "x.assets/y.png";
    const same = await relocateMarkdownAssets(text, { sourcePath: "/d/README.md", targetPath: "/d/README.markdown", io: { copyFile, saveData: copyFile } });
    expect(same.markdown).toBe(text);

    // The same document with islands before and after it keeps them byte for byte across repeated writes.
    const withIslands = ISLANDS + "\n\n" + text + "\n\n" + ISLANDS + "\n";
    expect(rewriteIslands(withIslands)).toBe(withIslands);
    expect(rewriteIslands(rewriteIslands(withIslands))).toBe(withIslands);
    const rendered = document.createElement("div");
    rendered.innerHTML = renderMarkdown(withIslands);
    expect(rendered.querySelector("table.md-vesk-advanced-table code")!.textContent).toBe("a();\n\nb();");
    expect(rendered.querySelector("div.md-vesk-layout aside")).not.toBeNull();
  });
});

describe("bad input renders without crashing or hanging", () => {
  const cases: [string, () => string][] = [
    ["an enormous GitHub table", () => "| a | b | c |\n|---|---|---|\n" + "| 1 | **2** | `3` |\n".repeat(5000)],
    [
      "an enormous advanced table",
      () =>
        serializeAdvancedTable({
          version: 1,
          widths: [5000, 5000],
          head: [{ cells: [0, 1].map(() => ({ colspan: 1, rowspan: 1, blocks: [{ kind: "paragraph" as const, html: "<p>h</p>" }] })) }],
          body: Array.from({ length: 3000 }, (_, r) => ({
            cells: [0, 1].map((c) => ({ colspan: 1, rowspan: 1, blocks: [{ kind: "paragraph" as const, html: `<p>${r}:${c}</p>` }] })),
          })),
        }),
    ],
    ["deeply nested lists", () => Array.from({ length: 2000 }, (_, i) => "  ".repeat(i) + "- [ ] item " + i).join("\n")],
    ["deeply nested quotes", () => ">".repeat(5000) + " deep"],
    ["deeply nested raw HTML lists", () => "<ul><li>".repeat(800) + "x" + "</li></ul>".repeat(800)],
    ["raw HTML nested past the DOM's recursion", () => "<div>".repeat(1500) + "x" + "</div>".repeat(1500)],
    ["many unclosed dollars and brackets", () => "$a \\$ [^x] [".repeat(5000)],
    ["an unclosed island", () => '<table data-vesk-table="1">\n<tr><td>'.repeat(500)],
    ["a malformed layout", () => '<div data-vesk-layout="1" data-vesk-columns="9">\n<section>x</section>\n</div>'],
    ["invalid front matter", () => "---\n: : [\n\t- {\n---\nbody\n\n+++\n= = [[\n"],
    ["invalid TOML front matter", () => '+++\n[a\nb = """\nc = [1, [2\n+++\nbody'],
    ["a 1 MB document", () => realMegabyte()],
  ];

  function realMegabyte(): string {
    const parts = REAL_DOCUMENTS.map((p) => readFileSync(join(MODULES, p), "utf8"));
    let text = "";
    while (text.length < 1_000_000) text += parts.join("\n\n") + "\n\n" + ISLANDS + "\n\n";
    return text;
  }

  it.each(cases)("%s", (_name, make) => {
    const source = make();
    const copy = source.slice();
    const html = renderMarkdown(source, { headingIds: true });
    expect(typeof html).toBe("string");
    markdownSourceRisks(source);
    expect(source).toBe(copy);
  }, 60_000);

  it("keeps a malformed island as plain source and reports it", () => {
    const bad = '<table data-vesk-table="1"><tr><td>x</td></tr></table>';
    expect(markdownSourceRisks(bad).risks).toEqual(["raw-html"]);
    expect(rewriteIslands(bad)).toBe(bad);
    const div = document.createElement("div");
    div.innerHTML = renderMarkdown(bad);
    expect(div.querySelector("table")!.classList.contains("md-vesk-advanced-table")).toBe(false);
  });
});
