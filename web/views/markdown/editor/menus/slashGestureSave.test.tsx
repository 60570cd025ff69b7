// A slash insert publishes the file with only the slash line's block changed, on the markdown-it README and on
// every file of the Markdown corpus, each given a "/query" line before one of its paragraphs. Undo brings
// back the exact bytes.

import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { undo } from "@milkdown/kit/prose/history";
import { CORPUS_DIR, corpusFiles, mountEditor, publishNow, unmountEditor } from "../corpusCheck";
import { splitFrontMatterPrefix, splitLinesKeepingEnds, splitMarkdownBlocks } from "../sourcePreserve";
import { runInsertCommand } from "./insertCatalogue";

const noRect = () => ({ left: 0, right: 0, top: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0, toJSON: () => ({}) }) as DOMRect;
Range.prototype.getClientRects ??= (() => [] as unknown as DOMRectList) as never;
Range.prototype.getBoundingClientRect ??= noRect;

const LINE = "/slashprobe";

// [command, table size, what the block shows once "Zq" is typed where the caret lands]
const COMMANDS: [string, { rows: number; columns: number } | undefined, RegExp][] = [
  ["h2", undefined, /^## Zq\r?$/m],
  ["quote", undefined, /^> Zq\r?$/m],
  ["task-list", undefined, /^[-*+] \[ \] Zq\r?$/m],
  ["divider", undefined, /^\*\*\*\r?\n\r?\nZq\r?$/m],
  ["code", undefined, /^```\r?\nZq\r?\n```\r?$/m],
  ["callout-note", undefined, /^> \[!NOTE\]\r?\n>\r?\n> Zq\r?$/m],
  ["table", { rows: 2, columns: 2 }, /^\| Zq \|/m],
];

// The slash line goes before a paragraph or heading near the middle of the body that follows a blank line.
function withSlashLine(original: string): { text: string; line: number } | null {
  const eol = original.includes("\r\n") ? "\r\n" : "\n";
  const { prefix, body } = splitFrontMatterPrefix(original);
  const offset = prefix === "" ? 0 : splitLinesKeepingEnds(prefix).length - 1;
  const lines = splitLinesKeepingEnds(original);
  const spots = splitMarkdownBlocks(body)
    .map((b) => ({ kind: b.kind, line: b.start + offset }))
    .filter(({ kind, line }) => (kind === "paragraph" || kind === "heading") && line > 0 && /^\r?\n$/.test(lines[line - 1]));
  if (spots.length === 0) return null;
  const at = spots[Math.floor(spots.length / 2)].line;
  return { text: [...lines.slice(0, at), LINE + eol, eol, ...lines.slice(at)].join(""), line: at };
}

function changedRange(before: string[], after: string[]): { from: number; to: number } {
  let s = 0;
  while (s < before.length && s < after.length && before[s] === after[s]) s++;
  let e = 0;
  while (e < before.length - s && e < after.length - s && before[before.length - 1 - e] === after[after.length - 1 - e]) e++;
  return { from: s, to: before.length - e };
}

function caretAtSlashLine(view: EditorView): boolean {
  let at = -1;
  view.state.doc.forEach((node, pos) => {
    if (at < 0 && node.type.name === "paragraph" && node.textContent === LINE) at = pos + node.nodeSize - 1;
  });
  if (at < 0) return false;
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
  return true;
}

async function checkSlashInserts(name: string, original: string): Promise<string[]> {
  const prepared = withSlashLine(original);
  if (!prepared) return [`${name}: no place for the slash line`];
  const { text, line } = prepared;
  const inputLines = splitLinesKeepingEnds(text);
  const failures: string[] = [];
  const m = await mountEditor(text);
  try {
    for (const [id, size, shows] of COMMANDS) {
      const what = `${name}: ${id}`;
      if (!caretAtSlashLine(m.view)) {
        failures.push(`${what}: the slash line is missing`);
        continue;
      }
      if (!runInsertCommand(m.view, id, "slash", undefined, size)) {
        failures.push(`${what}: the command did not run`);
        continue;
      }
      m.view.dispatch(m.view.state.tr.insertText("Zq"));
      publishNow();
      const out = m.changes.at(-1) ?? "";
      const range = changedRange(inputLines, splitLinesKeepingEnds(out));
      // The slash line and the blank line after it are the block's lines.
      if (range.from < line || range.to > line + 2) failures.push(`${what}: lines ${range.from + 1}-${range.to} changed, the slash line is ${line + 1}`);
      if (!shows.test(out)) failures.push(`${what}: the output does not show the block:\n${out.split(/\r?\n/).slice(line, line + 6).join("\n")}`);
      while (undo(m.view.state, m.view.dispatch));
      publishNow();
      if (m.changes.at(-1) !== text) failures.push(`${what}: undone, the text is not the original bytes`);
    }
  } finally {
    await unmountEditor(m);
  }
  return failures;
}

describe("a slash insert keeps every other block's bytes", () => {
  it("on the markdown-it README", async () => {
    const readme = readFileSync(join(__dirname, "../fixtures/markdown-it-readme.md"), "utf8");
    expect(await checkSlashInserts("README", readme)).toEqual([]);
  }, 120_000);

  it.each(corpusFiles())("on %s", async (file) => {
    expect(await checkSlashInserts(file, readFileSync(join(CORPUS_DIR, file), "utf8"))).toEqual([]);
  }, 120_000);
});
