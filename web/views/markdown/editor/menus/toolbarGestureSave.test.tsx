// What the node toolbar's buttons and panels do publishes the file with only the touched block's lines
// changed, on the markdown-it README and on every file of the Markdown corpus: the table panels on a GitHub
// table and an advanced table put into the file, and the code language on the file's own fences. Undo gives
// back the exact bytes.

import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { undo } from "@milkdown/kit/prose/history";
import { NodeSelection, Selection } from "@milkdown/kit/prose/state";
import { serializeAdvancedTable, type AdvancedTableModel } from "../../format/advancedTable";
import { CORPUS_DIR, corpusFiles, mountEditor, publishNow, unmountEditor, type Mounted } from "../corpusCheck";
import { splitFrontMatterPrefix, splitLinesKeepingEnds, splitMarkdownBlocks } from "../sourcePreserve";
import { nodeToolbarOf, type NodeToolbarController } from "./NodeToolbar";
import { codeBlockOrdinal, fencedBlocks } from "./codeLanguage";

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
  // The cell the toolbar opens on: the GitHub table's row and column, or the advanced table's body coordinate.
  cell: [number, number];
  run(c: NodeToolbarController, host: HTMLElement): void;
  shows: RegExp;
}

const press = (root: ParentNode, label: string) => {
  const b = root.querySelector<HTMLButtonElement>(`.editor-node-toolbar [aria-label="${label}"]`);
  if (!b) throw new Error(`no button ${label}`);
  if (b.disabled) throw new Error(`the button ${label} is disabled`);
  b.click();
};

const gestures: Gesture[] = [
  { name: "Row below", table: "gfm", cell: [1, 0], run: (_c, h) => press(h, "Row below"), shows: /\| Z1 +\| +Z2 +\| Z3 +\|\r?\n\| +\| +\| +\|\r?\n\| Z4/ },
  { name: "Column left", table: "gfm", cell: [2, 1], run: (_c, h) => press(h, "Column left"), shows: /\| Zh1 \| +\| Zh2 \| Zh3 \|/ },
  { name: "Align right", table: "gfm", cell: [0, 2], run: (_c, h) => press(h, "Align right"), shows: /\| -+: \|\r?\n/ },
  { name: "Delete row", table: "gfm", cell: [2, 0], run: (_c, h) => press(h, "Delete row"), shows: /\| Z1 +\| +Z2 \| Z3 +\|\r?\n\r?\n<table/ },
  {
    name: "the upgrade panel",
    table: "gfm",
    cell: [1, 1],
    run: (_c, h) => {
      press(h, "Advanced table");
      press(h, "Upgrade this table");
    },
    shows: /<table data-vesk-table="1">[\s\S]*<td><p>Z1<\/p><\/td>/,
  },
  {
    name: "the downgrade panel",
    table: "advanced",
    cell: [1, 0],
    run: (_c, h) => {
      press(h, "Convert to GFM");
      const panel = h.querySelector('.editor-table-transition[aria-label="Confirm GFM downgrade"]');
      if (!panel?.textContent?.includes("GFM cannot preserve: column widths, merged cells. Text remains in visual order.")) throw new Error(`the panel says ${panel?.textContent}`);
      press(h, "Confirm downgrade");
    },
    shows: /Qh1\r?\n\r?\nQh2[\s\S]*Q6/,
  },
  { name: "Split", table: "advanced", cell: [0, 0], run: (_c, h) => press(h, "Split"), shows: /<tr><td><p>Qwide<\/p><\/td><td><p><\/p><\/td><td><p>Q3<\/p><\/td><\/tr>/ },
  {
    name: "the background picker",
    table: "advanced",
    cell: [1, 2],
    run: (_c, h) => {
      press(h, "Background");
      press(h, "Green cell background");
    },
    shows: /<td data-vesk-cell-bg="green"><p>Q6<\/p><\/td>/,
  },
  {
    name: "a block inserted from the block list",
    table: "advanced",
    cell: [1, 1],
    run: (_c, h) => {
      press(h, "Blocks");
      press(h, "Code");
    },
    shows: /<td><p>Q5<\/p><pre><code>New content<\/code><\/pre><\/td>/,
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

function findTable(doc: ProseNode, kind: TableKind): number | null {
  let found: number | null = null;
  doc.forEach((node, pos) => {
    if (found !== null) return;
    if (kind === "gfm" && node.type.name === "table" && node.textContent.includes("Zh1")) found = pos;
    if (kind === "advanced" && node.type.name === "veskAdvancedTable" && JSON.stringify(node.attrs.model).includes("Qh1")) found = pos;
  });
  return found;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Opens the toolbar as a click on the cell does. The caret goes into the table first, as the click puts it
// there, so that the table is drawn in full.
async function openOnCell(m: Mounted, kind: TableKind, [row, column]: [number, number]): Promise<boolean> {
  const host = m.host.querySelector(".milkdown-host") as HTMLElement;
  const pos = findTable(m.view.state.doc, kind);
  if (pos === null) return false;
  const { doc } = m.view.state;
  m.view.dispatch(m.view.state.tr.setSelection(kind === "gfm" ? Selection.near(doc.resolve(pos + 1)) : NodeSelection.create(doc, pos)));
  for (let i = 0; i < 20 && !(m.view.nodeDOM(pos) as Element | null)?.querySelector("td"); i++) await sleep(10);
  const dom = m.view.nodeDOM(pos) as Element | null;
  if (!dom) return false;
  const cell =
    kind === "gfm"
      ? Array.from(dom.querySelectorAll("tr"))[row]?.querySelectorAll("th, td")[column]
      : dom.querySelector(`[data-vesk-table-section="body"][data-vesk-table-row="${row}"][data-vesk-table-column="${column}"]`);
  if (!cell) return false;
  return nodeToolbarOf(host)!.openAt("table", dom, cell, 0, 0);
}

async function checkTableGestures(name: string, original: string): Promise<string[]> {
  const prepared = withTables(original);
  if (!prepared) return [`${name}: no place for the tables`];
  const { text } = prepared;
  const inputLines = splitLinesKeepingEnds(text);
  const failures: string[] = [];
  const m = await mountEditor(text);
  const host = m.host.querySelector(".milkdown-host") as HTMLElement;
  try {
    for (const g of gestures) {
      const what = `${name}: ${g.name}`;
      const before = m.changes.length;
      try {
        if (!(await openOnCell(m, g.table, g.cell))) throw new Error("the toolbar did not open on the cell");
        g.run(nodeToolbarOf(host)!, m.host);
      } catch (err) {
        failures.push(`${what}: ${(err as Error).message}`);
        continue;
      }
      publishNow();
      const out = m.changes.at(-1) ?? "";
      if (m.changes.length === before) failures.push(`${what}: nothing was published`);
      const range = changedRange(inputLines, splitLinesKeepingEnds(out));
      const [start, end] = prepared.lines[g.table];
      if (range.from < start || range.to > end) failures.push(`${what}: lines ${range.from + 1}-${range.to} changed, the table is ${start + 1}-${end}`);
      if (!g.shows.test(out)) failures.push(`${what}: the output does not show the change:\n${out.split(/\r?\n/).slice(start, end + 3).join("\n")}`);
      while (undo(m.view.state, m.view.dispatch));
      publishNow();
      if (m.changes.at(-1) !== text) failures.push(`${what}: undone, the text is not the original bytes`);
    }
  } finally {
    await unmountEditor(m);
  }
  return failures;
}

// The language of the file's last fenced code block, changed through the language picker: one line changes.
async function checkCodeLanguage(name: string, original: string): Promise<string[]> {
  const fences = fencedBlocks(original);
  if (fences.length === 0) return [];
  const m = await mountEditor(original);
  const host = m.host.querySelector(".milkdown-host") as HTMLElement;
  const failures: string[] = [];
  try {
    const blocks: { pos: number; node: ProseNode }[] = [];
    m.view.state.doc.descendants((node, pos) => {
      if (node.type.name === "code_block") blocks.push({ pos, node });
    });
    // The last block written as a fence (indented code has no fence to rewrite, and is refused).
    const last = [...blocks].reverse().find((b) => codeBlockOrdinal(m.view.state, { pos: b.pos, nodeSize: b.node.nodeSize, revision: 0 }, 0, original) !== null);
    if (!last) return [`${name}: no code block of the editor is matched to any of ${fences.length} fences`];
    const controller = nodeToolbarOf(host)!;
    const el = m.view.nodeDOM(last.pos) as Element;
    if (!controller.openAt("code", el, el, 0, 0)) return [`${name}: the code toolbar did not open`];
    const wanted = String(last.node.attrs.language ?? "") === "Zig" ? "Rust" : "Zig";
    controller.chooseLanguage(wanted);
    const out = m.changes.at(-1);
    if (out === undefined) return [`${name}: the language change published nothing`];
    const before = splitLinesKeepingEnds(original);
    const after = splitLinesKeepingEnds(out);
    const range = changedRange(before, after);
    if (before.length !== after.length || range.to - range.from !== 1) failures.push(`${name}: lines ${range.from + 1}-${range.to} changed`);
    else if (!after[range.from].includes(wanted) || !/^[\s>*+\-\d.)]*(`{3,}|~{3,})/.test(after[range.from])) failures.push(`${name}: the changed line is ${JSON.stringify(after[range.from])}`);
    while (undo(m.view.state, m.view.dispatch));
    publishNow();
    if (m.changes.at(-1) !== original) failures.push(`${name}: undone, the text is not the original bytes`);
  } finally {
    await unmountEditor(m);
  }
  return failures;
}

describe("a node toolbar action keeps every other block's bytes", () => {
  const readme = readFileSync(join(__dirname, "../fixtures/markdown-it-readme.md"), "utf8");

  it("the table panels on the markdown-it README", async () => {
    expect(await checkTableGestures("README", readme)).toEqual([]);
  }, 60_000);

  it("the code language on the markdown-it README", async () => {
    expect(await checkCodeLanguage("README", readme)).toEqual([]);
  }, 60_000);

  it.each(corpusFiles())("the table panels and the code language on %s", async (file) => {
    const text = readFileSync(join(CORPUS_DIR, file), "utf8");
    expect([...(await checkTableGestures(file, text)), ...(await checkCodeLanguage(file, text))]).toEqual([]);
  }, 120_000);
});
