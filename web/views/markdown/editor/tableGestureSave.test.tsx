// Table gestures in the real editor publish the file with only the touched table's lines changed, on the
// markdown-it README and on every file of the Markdown corpus, each given a GitHub table and an advanced
// table written by the dialect's writer before one of its paragraphs. Undo brings back the exact bytes.

import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { Transaction } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { TextSelection } from "@milkdown/kit/prose/state";
import { undo } from "@milkdown/kit/prose/history";
import { serializeAdvancedTable, type AdvancedTableModel } from "../format/advancedTable";
import { CORPUS_DIR, corpusFiles, mountEditor, publishNow, unmountEditor } from "./corpusCheck";
import { mergeCells, resizeAdvancedTable, setCellBackground, splitCell } from "./advancedTableModel";
import { gfmTableOperation, nextTableCell, resizeGfmTable } from "./gfmTables";
import { splitFrontMatterPrefix, splitLinesKeepingEnds, splitMarkdownBlocks } from "./sourcePreserve";

const p = (t: string) => ({ kind: "paragraph" as const, html: `<p>${t}</p>` });
const ADVANCED: AdvancedTableModel = {
  version: 1,
  widths: [3334, 3333, 3333],
  head: [{ cells: [{ colspan: 1, rowspan: 1, blocks: [p("Qh1")] }, { colspan: 1, rowspan: 1, blocks: [p("Qh2")] }, { colspan: 1, rowspan: 1, blocks: [p("Qh3")] }] }],
  body: [
    { cells: [{ colspan: 2, rowspan: 1, blocks: [p("Qwide")] }, { colspan: 1, rowspan: 1, blocks: [p("Q3")] }] },
    { cells: [{ colspan: 1, rowspan: 1, blocks: [p("Q4")] }, { colspan: 1, rowspan: 1, blocks: [p("Q5")] }, { colspan: 1, rowspan: 1, blocks: [p("Q6")] }] },
  ],
};
// Spacing the writer would not produce, so a rewrite of anything but the touched table shows.
const GFM = ["|Zh1|Zh2 | Zh3|", "|---|:--:|---|", "| Z1 |Z2| Z3 |", "|Z4|Z5|Z6|"];

type TableKind = "gfm" | "advanced";

interface Gesture {
  name: string;
  table: TableKind;
  edit(view: EditorView, pos: number, node: ProseNode): Transaction | null;
  shows: RegExp;
}

const gestures: Gesture[] = [
  {
    name: "Tab past the last cell adds a row",
    table: "gfm",
    edit: (view, pos, node) => {
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos + node.nodeSize - 4)));
      return nextTableCell(view.state, false);
    },
    shows: /\| Z4 +\| +Z5 \| Z6 +\|\r?\n\| +\| +\| +\|/,
  },
  {
    name: "a row after the header",
    table: "gfm",
    edit: ({ state }, pos, node) => gfmTableOperation(state, { pos, nodeSize: node.nodeSize, row: 0, column: 0 }, "row-after"),
    shows: /\| -+ \| :-+: \| -+ \|\r?\n\| +\| +\| +\|\r?\n\| Z1/,
  },
  {
    name: "a column right-aligned",
    table: "gfm",
    edit: ({ state }, pos, node) => gfmTableOperation(state, { pos, nodeSize: node.nodeSize, row: 1, column: 2 }, "align-right"),
    shows: /\| -+: \|\r?\n/,
  },
  {
    name: "a column resize saves an advanced table",
    table: "gfm",
    edit: ({ state }, pos) => {
      const r = resizeGfmTable(state, pos, [120, 120, 120], 1, 60);
      return "tr" in r ? r.tr : null;
    },
    shows: /<col data-vesk-width="5000">\r?\n {4}<col data-vesk-width="1667">/,
  },
  {
    name: "an advanced table's boundary moved",
    table: "advanced",
    edit: ({ state }, pos, node) => resizeAdvancedTable(state, { pos, nodeSize: node.nodeSize }, 0, 250),
    shows: /<col data-vesk-width="3584">/,
  },
  {
    name: "two cells merged",
    table: "advanced",
    edit: ({ state }, pos, node) =>
      mergeCells(state, { pos, nodeSize: node.nodeSize }, [
        { section: "body", row: 1, column: 0 },
        { section: "body", row: 1, column: 1 },
      ]),
    shows: /<td colspan="2"><p>Q4<\/p><p>Q5<\/p><\/td>/,
  },
  {
    name: "a merged cell split",
    table: "advanced",
    edit: ({ state }, pos, node) => splitCell(state, { pos, nodeSize: node.nodeSize }, { section: "body", row: 0, column: 1 }),
    shows: /<tr><td><p>Qwide<\/p><\/td><td><p><\/p><\/td><td><p>Q3<\/p><\/td><\/tr>/,
  },
  {
    name: "a cell background",
    table: "advanced",
    edit: ({ state }, pos, node) => setCellBackground(state, { pos, nodeSize: node.nodeSize }, [{ section: "body", row: 1, column: 2 }], "green"),
    shows: /<td data-vesk-cell-bg="green"><p>Q6<\/p><\/td>/,
  },
];

interface Prepared {
  text: string;
  lines: { gfm: [number, number]; advanced: [number, number] };
}

// Both tables go before a paragraph or heading near the middle of the body that follows a blank line, in
// the file's own line ending.
function withTables(original: string): Prepared | null {
  const eol = original.includes("\r\n") ? "\r\n" : "\n";
  const { prefix, body } = splitFrontMatterPrefix(original);
  const offset = prefix === "" ? 0 : splitLinesKeepingEnds(prefix).length - 1;
  const lines = splitLinesKeepingEnds(original);
  const spots = splitMarkdownBlocks(body)
    .map((b) => ({ kind: b.kind, line: b.start + offset }))
    .filter(({ kind, line }) => (kind === "paragraph" || kind === "heading") && line > 0 && /^\r?\n$/.test(lines[line - 1]));
  if (spots.length === 0) return null;
  const at = spots[Math.floor(spots.length / 2)].line;
  const gfm = GFM.map((l) => l + eol);
  const adv = serializeAdvancedTable(ADVANCED)
    .split("\n")
    .map((l) => l + eol);
  const inserted = [...gfm, eol, ...adv, eol];
  return {
    text: [...lines.slice(0, at), ...inserted, ...lines.slice(at)].join(""),
    lines: { gfm: [at, at + gfm.length], advanced: [at + gfm.length + 1, at + gfm.length + 1 + adv.length] },
  };
}

function changedRange(before: string[], after: string[]): { from: number; to: number } {
  let s = 0;
  while (s < before.length && s < after.length && before[s] === after[s]) s++;
  let e = 0;
  while (e < before.length - s && e < after.length - s && before[before.length - 1 - e] === after[after.length - 1 - e]) e++;
  return { from: s, to: before.length - e };
}

function findTable(doc: ProseNode, kind: TableKind): { node: ProseNode; pos: number } | null {
  let found: { node: ProseNode; pos: number } | null = null;
  doc.forEach((node, pos) => {
    if (found) return;
    if (kind === "gfm" && node.type.name === "table" && node.textContent.includes("Zh1")) found = { node, pos };
    if (kind === "advanced" && node.type.name === "veskAdvancedTable" && JSON.stringify(node.attrs.model).includes("Qh1")) found = { node, pos };
  });
  return found;
}

async function checkGestures(name: string, original: string): Promise<string[]> {
  const prepared = withTables(original);
  if (!prepared) return [`${name}: no place for the tables`];
  const { text } = prepared;
  const inputLines = splitLinesKeepingEnds(text);
  const failures: string[] = [];
  const m = await mountEditor(text);
  try {
    for (const g of gestures) {
      const what = `${name}: ${g.name}`;
      const table = findTable(m.view.state.doc, g.table);
      const tr = table && g.edit(m.view, table.pos, table.node);
      if (!tr) {
        failures.push(`${what}: the gesture did nothing`);
        continue;
      }
      m.view.dispatch(tr);
      publishNow();
      const out = m.changes.at(-1) ?? "";
      const range = changedRange(inputLines, splitLinesKeepingEnds(out));
      const [start, end] = prepared.lines[g.table];
      if (range.from < start || range.to > end) failures.push(`${what}: lines ${range.from + 1}-${range.to} changed, the table is ${start + 1}-${end}`);
      if (!g.shows.test(out)) failures.push(`${what}: the output does not show the change:\n${out.split(/\r?\n/).slice(start, end + 2).join("\n")}`);
      while (undo(m.view.state, m.view.dispatch));
      publishNow();
      if (m.changes.at(-1) !== text) failures.push(`${what}: undone, the text is not the original bytes`);
    }
  } finally {
    await unmountEditor(m);
  }
  return failures;
}

describe("a table gesture keeps every other block's bytes", () => {
  it("on the markdown-it README", async () => {
    const readme = readFileSync(join(__dirname, "fixtures/markdown-it-readme.md"), "utf8");
    expect(await checkGestures("README", readme)).toEqual([]);
  }, 60_000);

  it.each(corpusFiles())("on %s", async (file) => {
    expect(await checkGestures(file, readFileSync(join(CORPUS_DIR, file), "utf8"))).toEqual([]);
  }, 60_000);
});
