// The block menu's edits in the real editor publish the file with only the touched blocks' lines changed, on
// the markdown-it README and on every file of the Markdown corpus, each given a few blocks of its own before
// one of its paragraphs. Undo brings back the exact bytes.

import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { EditorView } from "@milkdown/kit/prose/view";
import { undo } from "@milkdown/kit/prose/history";
import { CORPUS_DIR, corpusFiles, mountEditor, publishNow, unmountEditor } from "../corpusCheck";
import { splitFrontMatterPrefix, splitLinesKeepingEnds, splitMarkdownBlocks } from "../sourcePreserve";
import { blockMenuOf } from "./blockMenuPlugin";
import type { BlockActionId } from "./blockMenuModel";

// jsdom has no layout: undo scrolls to a caret inside text.
Range.prototype.getClientRects ??= (() => [] as unknown as DOMRectList) as never;
Range.prototype.getBoundingClientRect ??= (() => new DOMRect()) as never;

// The blocks put into each file: two paragraphs and a quote of two paragraphs, in lines of their own.
const BLOCKS = ["Zebra first paragraph.", "", "Zebra *second* paragraph.", "", "> Zebra quoted *one*", ">", "> Zebra quoted two", ""];
// Which of the lines above each block takes: [start, end).
const LINES = { first: [0, 1], second: [2, 3], quote: [4, 7] } as const;
type Name = keyof typeof LINES;

interface Gesture {
  name: string;
  // The blocks whose lines (and the blank lines between them) may change.
  spans: [Name, Name];
  edit(view: EditorView): void;
  shows: RegExp;
}

function indexOf(view: EditorView, text: string): number {
  let found = -1;
  view.state.doc.forEach((node, _offset, index) => {
    if (found < 0 && node.textContent.includes(text)) found = index;
  });
  if (found < 0) throw new Error(`no block with ${text}`);
  return found;
}

function menuOn(view: EditorView, text: string) {
  const menu = blockMenuOf(view)!;
  const index = indexOf(view, text);
  if (!menu.openBlockMenu(index, { right: 100, top: 100 }, [index], null)) throw new Error("the menu did not open");
  return menu;
}

const action = (text: string, id: BlockActionId) => (view: EditorView) => {
  if (!menuOn(view, text).runBlockAction(id)) throw new Error(`${id} did not apply`);
};

const addBelow = (text: string, id: string, typed: string | null, size?: { rows: number; columns: number }) => (view: EditorView) => {
  if (!menuOn(view, text).addBelow(id, size)) throw new Error(`Add below ${id} did not apply`);
  if (typed) view.dispatch(view.state.tr.insertText(typed));
};

const gestures: Gesture[] = [
  { name: "Turn into heading 2", spans: ["first", "first"], edit: action("Zebra first", "h2"), shows: /^## Zebra first paragraph\.\r?$/m },
  { name: "Turn into quote", spans: ["second", "second"], edit: action("Zebra second", "quote"), shows: /^> Zebra \*second\* paragraph\.\r?$/m },
  {
    name: "a quote of two paragraphs into text",
    spans: ["quote", "quote"],
    edit: action("Zebra quoted", "text"),
    shows: /^Zebra quoted \*one\*\r?\n\r?\nZebra quoted two\r?$/m,
  },
  {
    name: "a quote of two paragraphs into a numbered list",
    spans: ["quote", "quote"],
    edit: action("Zebra quoted", "ordered"),
    shows: /^1\. Zebra quoted \*one\*\r?\n2\. Zebra quoted two\r?$/m,
  },
  { name: "Move down", spans: ["first", "second"], edit: action("Zebra first", "move-down"), shows: /^Zebra \*second\* paragraph\.\r?\n\r?\nZebra first paragraph\.\r?$/m },
  { name: "Move up", spans: ["second", "quote"], edit: action("Zebra quoted", "move-up"), shows: /^> Zebra quoted two\r?\n\r?\nZebra \*second\* paragraph\.\r?$/m },
  { name: "Duplicate", spans: ["second", "second"], edit: action("Zebra second", "duplicate"), shows: /^(Zebra \*second\* paragraph\.\r?\n\r?\n){2}/m },
  { name: "Delete", spans: ["second", "quote"], edit: action("Zebra second", "delete"), shows: /^Zebra first paragraph\.\r?\n\r?\n> Zebra quoted/m },
  { name: "Add below: heading 2", spans: ["first", "second"], edit: addBelow("Zebra first", "h2", "Added"), shows: /^Zebra first paragraph\.\r?\n\r?\n## Added\r?\n\r?\nZebra \*second\*/m },
  { name: "Add below: bullet list", spans: ["second", "quote"], edit: addBelow("Zebra second", "bullet-list", "item"), shows: /^- item\r?$/m },
  { name: "Add below: divider", spans: ["first", "second"], edit: addBelow("Zebra first", "divider", null), shows: /^Zebra first paragraph\.\r?\n\r?\n(\*\*\*|---)\r?\n/m },
  { name: "Add below: a 2 × 2 table", spans: ["first", "second"], edit: addBelow("Zebra first", "table", null, { rows: 2, columns: 2 }), shows: /^\| +\| +\|\r?\n\| -+ \| -+ \|\r?$/m },
];

interface Prepared {
  text: string;
  at: number;
}

// The blocks go before a paragraph or heading near the middle of the body that follows a blank line, in the
// file's own line ending.
function withBlocks(original: string): Prepared | null {
  const eol = original.includes("\r\n") ? "\r\n" : "\n";
  const { prefix, body } = splitFrontMatterPrefix(original);
  const offset = prefix === "" ? 0 : splitLinesKeepingEnds(prefix).length - 1;
  const lines = splitLinesKeepingEnds(original);
  const spots = splitMarkdownBlocks(body)
    .map((b) => ({ kind: b.kind, line: b.start + offset }))
    .filter(({ kind, line }) => (kind === "paragraph" || kind === "heading") && line > 0 && /^\r?\n$/.test(lines[line - 1]));
  if (spots.length === 0) return null;
  const at = spots[Math.floor(spots.length / 2)].line;
  return { text: [...lines.slice(0, at), ...BLOCKS.map((l) => l + eol), ...lines.slice(at)].join(""), at };
}

function changedRange(before: string[], after: string[]): { from: number; to: number } {
  let s = 0;
  while (s < before.length && s < after.length && before[s] === after[s]) s++;
  let e = 0;
  while (e < before.length - s && e < after.length - s && before[before.length - 1 - e] === after[after.length - 1 - e]) e++;
  return { from: s, to: before.length - e };
}

async function checkGestures(name: string, original: string): Promise<string[]> {
  const prepared = withBlocks(original);
  if (!prepared) return [`${name}: no place for the blocks`];
  const { text, at } = prepared;
  const inputLines = splitLinesKeepingEnds(text);
  const failures: string[] = [];
  const m = await mountEditor(text);
  try {
    for (const g of gestures) {
      const what = `${name}: ${g.name}`;
      try {
        g.edit(m.view);
      } catch (err) {
        failures.push(`${what}: ${(err as Error).message}`);
        continue;
      }
      publishNow();
      const out = m.changes.at(-1) ?? "";
      const range = changedRange(inputLines, splitLinesKeepingEnds(out));
      // The touched blocks and the blank line after the last of them.
      const start = at + LINES[g.spans[0]][0];
      const end = at + LINES[g.spans[1]][1] + 1;
      if (range.from < start || range.to > end) failures.push(`${what}: lines ${range.from + 1}-${range.to} changed, the blocks are ${start + 1}-${end}`);
      if (!g.shows.test(out)) failures.push(`${what}: the output does not show the change:\n${out.split(/\r?\n/).slice(at, at + 14).join("\n")}`);
      while (undo(m.view.state, m.view.dispatch));
      publishNow();
      if (m.changes.at(-1) !== text) failures.push(`${what}: undone, the text is not the original bytes`);
    }
  } finally {
    await unmountEditor(m);
  }
  return failures;
}

describe("a block menu edit keeps every other block's bytes", () => {
  it("on the markdown-it README", async () => {
    const readme = readFileSync(join(__dirname, "../fixtures/markdown-it-readme.md"), "utf8");
    expect(await checkGestures("README", readme)).toEqual([]);
  }, 120_000);

  it.each(corpusFiles())("on %s", async (file) => {
    expect(await checkGestures(file, readFileSync(join(CORPUS_DIR, file), "utf8"))).toEqual([]);
  }, 120_000);
});
