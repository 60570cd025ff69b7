// Column layout gestures in the real editor publish the file with only the touched blocks' lines changed, on
// the markdown-it README and on every file of the Markdown corpus, each given a paragraph, a layout written
// by the dialect's writer and two images before one of its paragraphs. Folding sections publishes nothing.
// Undo brings back the exact bytes.

import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { TextSelection, type Transaction } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { undo } from "@milkdown/kit/prose/history";
import { buildLayoutModel, serializeLayout } from "../format/layout";
import { CORPUS_DIR, corpusFiles, mountEditor, publishNow, unmountEditor } from "./corpusCheck";
import { applyLayoutMove, insertLayout, joinImagesIntoRow, linearizeLayout, PERSISTENT_LAYOUT } from "./layoutView";
import { foldedHeadings, toggleFold } from "./sectionFolds";
import { splitFrontMatterPrefix, splitLinesKeepingEnds, splitMarkdownBlocks } from "./sourcePreserve";

const p = (t: string) => ({ kind: "paragraph" as const, html: `<p>${t}</p>` });
const LAYOUT = serializeLayout(buildLayoutModel([[p("Lq one"), p("Lq two")], [p("Lq three")]], [6000, 4000])!);
const PARAGRAPH = "Zebra paragraph into columns.";
const IMAGES = ["![](zq-first.png)", "![](zq-second.png)"];

type Part = "paragraph" | "layout" | "images";

interface Gesture {
  name: string;
  part: Part;
  edit(view: EditorView): Transaction | null;
  shows: RegExp;
}

function topLevel(doc: ProseNode, test: (node: ProseNode) => boolean): { node: ProseNode; pos: number; index: number } | null {
  let found: { node: ProseNode; pos: number; index: number } | null = null;
  doc.forEach((node, pos, index) => {
    if (!found && test(node)) found = { node, pos, index };
  });
  return found;
}

const ourLayout = (doc: ProseNode) => topLevel(doc, (n) => n.type.name === PERSISTENT_LAYOUT && JSON.stringify(n.attrs.model).includes("Lq one"));

const gestures: Gesture[] = [
  {
    name: "a paragraph into a two-column layout",
    part: "paragraph",
    edit: (view) => {
      const found = topLevel(view.state.doc, (n) => n.textContent === PARAGRAPH)!;
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, found.pos + 3)));
      return insertLayout(view.state, { columns: 2 });
    },
    shows: /<div data-vesk-layout="1" data-vesk-columns="2" data-vesk-widths="5000,5000">\r?\n {2}<section data-vesk-column="0">\r?\n {4}<p>Zebra paragraph into columns\.<\/p>\r?\n {2}<\/section>\r?\n {2}<section data-vesk-column="1">\r?\n {4}<p><\/p>/,
  },
  {
    name: "a block moved to the other column",
    part: "layout",
    edit: (view) => {
      const found = ourLayout(view.state.doc)!;
      return applyLayoutMove(view.state, { pos: found.pos, nodeSize: found.node.nodeSize }, { sources: [{ columnIndex: 0, blockIndex: 1 }], destination: { columnIndex: 1, blockIndex: 1 } });
    },
    shows: /<p>Lq one<\/p>\r?\n {2}<\/section>\r?\n {2}<section data-vesk-column="1">\r?\n {4}<p>Lq three<\/p>\r?\n {4}<p>Lq two<\/p>/,
  },
  {
    name: "the columns removed",
    part: "layout",
    edit: (view) => {
      const found = ourLayout(view.state.doc)!;
      return linearizeLayout(view.state, { pos: found.pos, nodeSize: found.node.nodeSize });
    },
    shows: /Lq one\r?\n\r?\nLq two\r?\n\r?\nLq three\r?\n/,
  },
  {
    name: "two images into one row",
    part: "images",
    edit: (view) => {
      const first = topLevel(view.state.doc, (n) => n.type.name === "image-block" && n.attrs.src === "zq-first.png")!;
      return joinImagesIntoRow(view.state, [first.index, first.index + 1]);
    },
    shows: /<section data-vesk-column="0">\r?\n {4}<figure data-vesk-image="1" data-vesk-ratio="1"><img src="zq-first\.png"><\/figure>\r?\n {2}<\/section>/,
  },
];

interface Prepared {
  text: string;
  lines: Record<Part, [number, number]>;
}

// Everything goes before a paragraph or heading near the middle of the body that follows a blank line, in
// the file's own line ending.
function withLayouts(original: string): Prepared | null {
  const eol = original.includes("\r\n") ? "\r\n" : "\n";
  const { prefix, body } = splitFrontMatterPrefix(original);
  const offset = prefix === "" ? 0 : splitLinesKeepingEnds(prefix).length - 1;
  const lines = splitLinesKeepingEnds(original);
  const spots = splitMarkdownBlocks(body)
    .map((b) => ({ kind: b.kind, line: b.start + offset }))
    .filter(({ kind, line }) => (kind === "paragraph" || kind === "heading") && line > 0 && /^\r?\n$/.test(lines[line - 1]));
  if (spots.length === 0) return null;
  const at = spots[Math.floor(spots.length / 2)].line;
  const layout = LAYOUT.split("\n").map((l) => l + eol);
  const inserted = [PARAGRAPH + eol, eol, ...layout, eol, IMAGES[0] + eol, eol, IMAGES[1] + eol, eol];
  const layoutAt = at + 2;
  const imagesAt = layoutAt + layout.length + 1;
  return {
    text: [...lines.slice(0, at), ...inserted, ...lines.slice(at)].join(""),
    lines: { paragraph: [at, at + 1], layout: [layoutAt, layoutAt + layout.length], images: [imagesAt, imagesAt + 3] },
  };
}

function changedRange(before: string[], after: string[]): { from: number; to: number } {
  let s = 0;
  while (s < before.length && s < after.length && before[s] === after[s]) s++;
  let e = 0;
  while (e < before.length - s && e < after.length - s && before[before.length - 1 - e] === after[after.length - 1 - e]) e++;
  return { from: s, to: before.length - e };
}

async function checkGestures(name: string, original: string): Promise<string[]> {
  const prepared = withLayouts(original);
  if (!prepared) return [`${name}: no place for the layout`];
  const { text } = prepared;
  const inputLines = splitLinesKeepingEnds(text);
  const failures: string[] = [];
  const m = await mountEditor(text);
  try {
    // Folding every heading changes what is shown, never what is published.
    const published = m.changes.length;
    const headings: number[] = [];
    m.view.state.doc.forEach((node, pos) => {
      if (node.type.name === "heading") headings.push(pos);
    });
    for (const pos of headings) {
      const tr = toggleFold(m.view.state, pos);
      if (tr) m.view.dispatch(tr);
    }
    if (headings.length && !foldedHeadings(m.view.state).length) failures.push(`${name}: nothing folded`);
    publishNow();
    if (m.changes.length !== published) failures.push(`${name}: folding published the file`);
    for (const pos of foldedHeadings(m.view.state)) m.view.dispatch(toggleFold(m.view.state, pos)!);

    for (const g of gestures) {
      const what = `${name}: ${g.name}`;
      const tr = g.edit(m.view);
      if (!tr) {
        failures.push(`${what}: the gesture did nothing`);
        continue;
      }
      m.view.dispatch(tr);
      publishNow();
      const out = m.changes.at(-1) ?? "";
      const range = changedRange(inputLines, splitLinesKeepingEnds(out));
      const [start, end] = prepared.lines[g.part];
      if (range.from < start || range.to > end) failures.push(`${what}: lines ${range.from + 1}-${range.to} changed, the block is ${start + 1}-${end}`);
      if (!g.shows.test(out)) failures.push(`${what}: the output does not show the change:\n${out.split(/\r?\n/).slice(start, end + 8).join("\n")}`);
      while (undo(m.view.state, m.view.dispatch));
      publishNow();
      if (m.changes.at(-1) !== text) failures.push(`${what}: undone, the text is not the original bytes`);
    }
  } finally {
    await unmountEditor(m);
  }
  return failures;
}

describe("a layout gesture keeps every other block's bytes", () => {
  it("on the markdown-it README", async () => {
    const readme = readFileSync(join(__dirname, "fixtures/markdown-it-readme.md"), "utf8");
    expect(await checkGestures("README", readme)).toEqual([]);
  }, 60_000);

  it.each(corpusFiles())("on %s", async (file) => {
    expect(await checkGestures(file, readFileSync(join(CORPUS_DIR, file), "utf8"))).toEqual([]);
  }, 60_000);
});
