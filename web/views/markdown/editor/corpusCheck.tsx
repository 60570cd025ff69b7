// The source-preservation check on real Markdown files (issue 15), shared by the corpus test files so
// that they run side by side. Each file is loaded into the real editor once; each edit is published as
// the save key publishes it, compared line by line with the file, and undone back to the file's bytes.

import { expect } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { createRoot, type Root } from "react-dom/client";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { undo } from "@milkdown/kit/prose/history";
import { LanguageProvider } from "../../../document/language";
import { markdownSourceRisks } from "../format";
import { editorViewOf, MarkdownEditor, type SourceRewriteReport } from "./MarkdownEditor";
import { blockMatchKey, splitFrontMatterPrefix, splitLinesKeepingEnds, splitMarkdownBlocks, type MarkdownBlock } from "./sourcePreserve";
import { stubLayoutObservers } from "./testEditor";

export const CORPUS_DIR = join(__dirname, "../../../../tests/fixtures/markdown-corpus");

export function corpusFiles(): string[] {
  return readdirSync(CORPUS_DIR)
    .filter((f) => /\.(md|markdown)$/.test(f) && f !== "SOURCES.md")
    .sort();
}

export async function unmountEditor(m: Mounted): Promise<void> {
  m.root.unmount();
  m.host.remove();
  await sleep(20);
}

stubLayoutObservers();
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export interface Mounted {
  view: EditorView;
  changes: string[];
  reports: SourceRewriteReport[];
  root: Root;
  host: HTMLElement;
}

export async function mountEditor(value: string): Promise<Mounted> {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  const changes: string[] = [];
  const reports: SourceRewriteReport[] = [];
  let ready = false;
  let failed: string | null = null;
  root.render(
    <LanguageProvider lang="en">
      <MarkdownEditor
        value={value}
        onChange={(m) => changes.push(m)}
        onSourceRewrite={(r) => reports.push(r)}
        onReadyError={(e) => {
          failed = e;
        }}
        onReady={() => {
          ready = true;
        }}
      />
    </LanguageProvider>,
  );
  for (let i = 0; i < 3000 && !ready && failed === null; i++) await sleep(10);
  if (failed !== null) throw new Error(`the editor failed: ${failed}`);
  expect(ready).toBe(true);
  const view = editorViewOf(host.querySelector(".milkdown-host") as Element) as EditorView;
  return { view, changes, reports, root, host };
}

// What the save key publishes: the editor flushes the pending edit at once.
export function publishNow(): void {
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", code: "KeyS", ctrlKey: true, bubbles: true, cancelable: true }));
}

// The file's lines and top-level blocks, the blocks' line numbers counted in the whole file.
interface Source {
  text: string;
  lines: string[];
  blocks: MarkdownBlock[];
}

function sourceOf(text: string): Source {
  const { prefix, body } = splitFrontMatterPrefix(text);
  const offset = prefix === "" ? 0 : splitLinesKeepingEnds(prefix).length - 1;
  const blocks = splitMarkdownBlocks(body).map((b) => ({ ...b, start: b.start + offset, end: b.end + offset }));
  return { text, lines: splitLinesKeepingEnds(text), blocks };
}

// The input lines an output changed: [from, to) after the longest common prefix and suffix of lines.
function changedRange(before: string[], after: string[]): { from: number; to: number; added: string[] } {
  let p = 0;
  while (p < before.length && p < after.length && before[p] === after[p]) p++;
  let s = 0;
  while (s < before.length - p && s < after.length - p && before[before.length - 1 - s] === after[after.length - 1 - s]) s++;
  return { from: p, to: before.length - s, added: after.slice(p, after.length - s) };
}

const squash = (t: string) => t.replace(/\s+/g, " ").trim();

// A paragraph whose text the editor shows as written: no inline syntax, no hard break.
function isPlainParagraph(src: Source, block: MarkdownBlock): boolean {
  if (block.kind !== "paragraph") return false;
  const lines = src.lines.slice(block.start, block.end);
  if (lines.some((l) => / {2,}\r?\n$/.test(l) || /^\s/.test(l))) return false;
  const text = lines.join("");
  return !/[[\]<>*_`&\\|~$@]|https?:|www\.|^[ \t]*(?:[#=+-]|\d+[.)])/m.test(text) && squash(text).length >= 12;
}

function topLevel(doc: ProseNode): { node: ProseNode; pos: number }[] {
  const out: { node: ProseNode; pos: number }[] = [];
  doc.forEach((node, pos) => out.push({ node, pos }));
  return out;
}

function spread<T>(items: T[], count: number): T[] {
  if (items.length <= count) return items;
  const picked: T[] = [];
  for (let k = 0; k < count; k++) picked.push(items[Math.round((k * (items.length - 1)) / (count - 1))]);
  return [...new Set(picked)];
}

const WORD = " Zebra";

export interface CorpusResult {
  failures: string[];
  paragraphs: number;
  richParagraphs: number;
  listEdits: number;
  tableEdits: number;
  deletions: number;
}

export async function checkCorpusFile(file: string): Promise<CorpusResult> {
  const text = readFileSync(join(CORPUS_DIR, file), "utf8");
  const src = sourceOf(text);
  const m = await mountEditor(text);
  const result: CorpusResult = { failures: [], paragraphs: 0, richParagraphs: 0, listEdits: 0, tableEdits: 0, deletions: 0 };
  const fail = (what: string, detail: string) => result.failures.push(`${file}: ${what}: ${detail}`);
  const firstLine = (b: MarkdownBlock) => JSON.stringify(src.lines[b.start].replace(/\r?\n$/, "").slice(0, 60));

  const published = (): string | undefined => m.changes.at(-1);
  const publish = (): string | undefined => {
    const before = m.changes.length;
    publishNow();
    return m.changes.length > before ? published() : undefined;
  };

  // Undo every edit and require the loaded bytes back.
  const undoAll = (what: string) => {
    while (undo(m.view.state, m.view.dispatch));
    publish();
    if (published() !== text) fail(`${what}, undone`, `the published text is not the file's bytes${describe(text, published() ?? "(nothing)")}`);
  };

  // Only lines of `block` (and, for a removal, the blank lines after it) may differ.
  const onlyWithin = (what: string, out: string | undefined, block: MarkdownBlock, until = block.end): boolean => {
    if (out === undefined) {
      fail(what, "nothing was published");
      return false;
    }
    const range = changedRange(src.lines, splitLinesKeepingEnds(out));
    if (range.from < block.start || range.to > until) {
      fail(what, `lines ${range.from + 1}-${range.to} changed, the block is ${block.start + 1}-${block.end}${describe(text, out)}`);
      return false;
    }
    return true;
  };

  const checkRisks = (what: string, block: MarkdownBlock) => {
    const allowed = markdownSourceRisks(src.lines.slice(block.start, block.end).join("")).risks;
    const report = m.reports.at(-1);
    const extra = (report?.rewrittenRisks ?? []).filter((r) => !allowed.includes(r));
    if (extra.length > 0) fail(what, `the rewrite report names ${extra.join(", ")}, which the edited block does not hold`);
  };

  try {
    const docBlocks = () => topLevel(m.view.state.doc);
    // Plain paragraphs of the file that one top-level paragraph of the editor shows, each found once.
    const plain = src.blocks.filter((b) => isPlainParagraph(src, b));
    const located = plain
      .map((block) => {
        const want = squash(src.lines.slice(block.start, block.end).join(""));
        const sameInFile = plain.filter((b) => squash(src.lines.slice(b.start, b.end).join("")) === want).length;
        const all = docBlocks();
        const hits = all.filter(({ node }) => node.type.name === "paragraph" && squash(node.textContent) === want);
        return sameInFile === 1 && hits.length === 1 ? { block, index: all.indexOf(hits[0]) } : null;
      })
      .filter((x): x is { block: MarkdownBlock; index: number } => x !== null);
    const caretAtEnd = (node: ProseNode, pos: number) => {
      m.view.dispatch(m.view.state.tr.setSelection(TextSelection.create(m.view.state.doc, pos + node.nodeSize - 1)));
    };

    for (const { block, index } of spread(located, 4)) {
      const what = `appending a word to the paragraph at line ${block.start + 1} ${firstLine(block)}`;
      const { node, pos } = docBlocks()[index];
      caretAtEnd(node, pos);
      m.view.dispatch(m.view.state.tr.insertText(WORD));
      const out = publish();
      result.paragraphs++;
      if (onlyWithin(what, out, block)) {
        const expected = src.lines.slice(block.start, block.end).join("").replace(/[ \t]*(\r?\n)?$/, `${WORD}$1`);
        const got = out?.slice(src.lines.slice(0, block.start).join("").length) ?? "";
        if (!got.startsWith(expected)) fail(what, `the paragraph reads ${JSON.stringify(got.slice(0, expected.length + 20))}`);
        const report = m.reports.at(-1);
        if (report?.changedBlocks !== 1 || report.rewrittenRisks.length > 0) fail(what, `the rewrite report is ${JSON.stringify({ ...report, markdown: undefined })}`);
      }
      undoAll(what);
    }

    // Paragraphs with links, code, emphasis, HTML: found by their letters and digits (the blocks' match
    // key), edited the same way; their own lines may be written anew, no other line may change.
    const fold = (t: string) => t.toLowerCase().replace(/[^\p{L}\p{N}]/gu, "");
    const richBlocks = src.blocks.filter((b) => b.kind === "paragraph" && !isPlainParagraph(src, b));
    const rich = richBlocks
      .map((block) => {
        const key = blockMatchKey(block).slice("paragraph:".length);
        if (key.length < 12 || key.length >= 240 || richBlocks.filter((b) => blockMatchKey(b) === blockMatchKey(block)).length !== 1) return null;
        const all = docBlocks();
        const hits = all.filter(({ node }) => node.type.name === "paragraph" && fold(node.textContent) === key);
        return hits.length === 1 ? { block, index: all.indexOf(hits[0]) } : null;
      })
      .filter((x): x is { block: MarkdownBlock; index: number } => x !== null);
    for (const { block, index } of spread(rich, 3)) {
      const what = `appending a word to the paragraph with inline syntax at line ${block.start + 1} ${firstLine(block)}`;
      const { node, pos } = docBlocks()[index];
      caretAtEnd(node, pos);
      m.view.dispatch(m.view.state.tr.insertText(WORD));
      const out = publish();
      result.richParagraphs++;
      if (onlyWithin(what, out, block) && !out?.includes(WORD.trim())) fail(what, "the word is not in the output");
      checkRisks(what, block);
      undoAll(what);
    }

    // Delete a paragraph from the middle (never the last block, whose blank lines are the file's end).
    const deletable = located.filter(({ block }) => block !== src.blocks.at(-1));
    if (deletable.length > 0) {
      const { block, index } = deletable[Math.floor(deletable.length / 2)];
      const what = `deleting the paragraph at line ${block.start + 1} ${firstLine(block)}`;
      const { node, pos } = docBlocks()[index];
      m.view.dispatch(m.view.state.tr.delete(pos, pos + node.nodeSize));
      const next = src.blocks[src.blocks.indexOf(block) + 1];
      const out = publish();
      result.deletions++;
      if (onlyWithin(what, out, block, next.start) && out?.includes(src.lines[block.start])) fail(what, "the paragraph is still there");
      undoAll(what);
    }

    // A word at the end of the first item of the first top-level list that the file and the editor share.
    const list = docBlocks().find(({ node }) => /_list$/.test(node.type.name) && node.firstChild?.firstChild?.type.name === "paragraph");
    if (list) {
      const para = list.node.firstChild?.firstChild as ProseNode;
      const needle = squash(para.textContent).slice(0, 24);
      const block = src.blocks.find((b) => b.kind === "list" && squash(src.lines.slice(b.start, b.end).join("")).includes(needle));
      if (block && needle.length >= 3) {
        const what = `editing the first item of the list at line ${block.start + 1} ${firstLine(block)}`;
        caretAtEnd(para, list.pos + 2);
        m.view.dispatch(m.view.state.tr.insertText(WORD));
        const out = publish();
        result.listEdits++;
        if (onlyWithin(what, out, block) && !out?.includes(WORD)) fail(what, "the word is not in the output");
        checkRisks(what, block);
        undoAll(what);
      }
    }

    // A word at the end of the first cell of the first top-level table's first body row.
    const table = docBlocks().find(({ node }) => node.type.name === "table");
    if (table) {
      const before = docBlocks().filter(({ node, pos }) => node.type.name === "table" && pos < table.pos).length;
      const block = src.blocks.filter((b) => b.kind === "table")[before];
      let cell: { node: ProseNode; pos: number } | null = null;
      table.node.descendants((node, pos) => {
        if (cell || node.type.name !== "paragraph") return !cell;
        if (node.textContent.trim() !== "") cell = { node, pos: table.pos + 1 + pos };
        return false;
      });
      if (block && cell) {
        const what = `editing a cell of the table at line ${block.start + 1} ${firstLine(block)}`;
        const found = cell as { node: ProseNode; pos: number };
        caretAtEnd(found.node, found.pos);
        m.view.dispatch(m.view.state.tr.insertText(WORD));
        const out = publish();
        result.tableEdits++;
        if (onlyWithin(what, out, block) && !out?.includes(WORD.trim())) fail(what, "the word is not in the output");
        checkRisks(what, block);
        undoAll(what);
      }
    }
    if (m.changes.length === 0 && result.paragraphs + result.richParagraphs + result.deletions + result.listEdits + result.tableEdits > 0) fail("publishing", "nothing was ever published");
  } finally {
    await unmountEditor(m);
  }
  return result;
}

// The first differing lines, for a failure message.
function describe(before: string, after: string): string {
  const a = splitLinesKeepingEnds(before);
  const b = splitLinesKeepingEnds(after);
  const r = changedRange(a, b);
  const was = a.slice(r.from, Math.min(r.to, r.from + 6)).map((l) => `\n    - ${JSON.stringify(l)}`);
  const now = r.added.slice(0, 6).map((l) => `\n    + ${JSON.stringify(l)}`);
  return `\n  at line ${r.from + 1}:${was.join("")}${now.join("")}`;
}

// Blocks around a gesture's block that keep bytes the writer would not produce itself (setext heading, "*" and
// "1)" lists, a reference link and its definition, "__" emphasis, raw HTML with a hard break).
export const AROUND_BEFORE =
  'Setext Title\n============\n\n* star bullet\n* second\n\nSee [ref][r] and __strong__.\n\n1) paren\n2) list\n\n<u data-vesk-format="underline">kept</u>  \ntail\n\n[r]: https://x.test\n\n';
export const AROUND_AFTER = "\n";

export function textRange(view: EditorView, text: string): { from: number; to: number } {
  let from = -1;
  view.state.doc.descendants((node, pos) => {
    if (from < 0 && node.isText && node.text!.includes(text)) from = pos + node.text!.indexOf(text);
    return from < 0;
  });
  if (from < 0) throw new Error(`no text ${JSON.stringify(text)}`);
  return { from, to: from + text.length };
}

export function selectText(view: EditorView, text: string): void {
  const { from, to } = textRange(view, text);
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, to)));
}
