// The paste and image gestures of pasteImages.editor.test.tsx on every file of the Markdown corpus: each
// adds its block after a paragraph near the middle of the file and changes no line of the file; undo gives
// back the exact bytes.

import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { undo } from "@milkdown/kit/prose/history";
import { CORPUS_DIR, corpusFiles, mountEditor, publishNow, unmountEditor } from "./corpusCheck";
import { insertCalloutTransaction } from "./callouts";
import { imagesAtTarget } from "./clipboard";
import { splitLinesKeepingEnds } from "./sourcePreserve";

if (!("ClipboardEvent" in globalThis)) Object.assign(globalThis, { ClipboardEvent: class extends Event {} });
const noBox = { left: 0, right: 0, top: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0, toJSON: () => ({}) };
Object.assign(Range.prototype, { getClientRects: () => [], getBoundingClientRect: () => noBox });

const PNG = "data:image/png;base64,iVBORw0KGgo=";
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function until(check: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 2000; i++) {
    if (check()) return;
    await sleep(10);
  }
  throw new Error("gave up waiting for " + what);
}

function paste(view: EditorView, { html = "", text = "", files = [] as File[] }): void {
  const data = {
    getData: (type: string) => (type === "text/html" ? html : type === "text/plain" ? text : ""),
    setData: () => {},
    files: Object.assign([...files], { item: (i: number) => files[i] ?? null }),
    items: files.map((f) => ({ kind: "file", type: f.type, getAsFile: () => f })),
    types: [...(html ? ["text/html"] : []), ...(text ? ["text/plain"] : []), ...(files.length ? ["Files"] : [])],
  };
  const e = new ClipboardEvent("paste", { bubbles: true, cancelable: true });
  Object.defineProperty(e, "clipboardData", { value: data });
  view.dom.dispatchEvent(e);
}

// A top-level paragraph near the middle that is not the last block.
function anchorIndex(doc: ProseNode): number | null {
  const found: number[] = [];
  doc.forEach((node, _pos, index) => {
    if (node.type.name === "paragraph" && node.textContent.trim().length > 3 && index < doc.childCount - 1) found.push(index);
  });
  return found.length ? found[Math.floor(found.length / 2)] : null;
}

// An empty top-level paragraph right after block `index`, with the caret in it.
function emptyLineAfter(view: EditorView, index: number): void {
  let after = 0;
  for (let i = 0; i <= index; i++) after += view.state.doc.child(i).nodeSize;
  const tr = view.state.tr.insert(after, view.state.schema.nodes.paragraph.create());
  view.dispatch(tr.setSelection(TextSelection.create(tr.doc, after + 1)));
}

const pngFile = () => new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])], "shot.png", { type: "image/png" });

const rows: [name: string, gesture: (view: EditorView, index: number) => Promise<void> | void, added: string[]][] = [
  [
    "pasted web HTML with a token colour",
    (view, index) => {
      emptyLineAfter(view, index);
      paste(view, { html: '<meta charset="utf-8"><p>Hi <span style="color: rgb(216, 57, 49)">red</span></p>', text: "Hi red" });
    },
    ['Hi <span data-vesk-text-color="red" style="color:#d83931">red</span>'],
  ],
  [
    "a PNG pasted into an empty line",
    async (view, index) => {
      const images = () => view.state.doc.toString().split("image-block").length;
      const before = images();
      emptyLineAfter(view, index);
      paste(view, { files: [pngFile()] });
      await until(() => images() > before, "the image block");
    },
    [`![](${PNG})`, "<!-- vesk:image-ratio=1.00 -->"],
  ],
  [
    "Markdown with a ratio comment pasted as text",
    (view, index) => {
      emptyLineAfter(view, index);
      paste(view, { text: "![Cat](https://x.test/c.png)\n<!-- vesk:image-ratio=0.5 -->\n" });
    },
    ["![Cat](https://x.test/c.png)", "<!-- vesk:image-ratio=0.50 -->"],
  ],
  [
    "an image dropped below the paragraph",
    (view, index) => {
      view.dispatch(imagesAtTarget(view.state, [PNG], { index, lowerHalf: true }, false)!);
    },
    [`![](${PNG})`, "<!-- vesk:image-ratio=1.00 -->"],
  ],
  [
    "a callout made of an empty line",
    (view, index) => {
      emptyLineAfter(view, index);
      view.dispatch(insertCalloutTransaction(view.state, "warning")!);
      view.dispatch(view.state.tr.insertText("Careful"));
    },
    ["> [!WARNING]", ">", "> Careful"],
  ],
];

function changedRange(before: string[], after: string[]): { from: number; to: number; added: string[] } {
  let s = 0;
  while (s < before.length && s < after.length && before[s] === after[s]) s++;
  let e = 0;
  while (e < before.length - s && e < after.length - s && before[before.length - 1 - e] === after[after.length - 1 - e]) e++;
  return { from: s, to: before.length - e, added: after.slice(s, after.length - e) };
}

const nonBlank = (lines: string[]) => lines.map((l) => l.replace(/\r?\n$/, "")).filter((l) => l.trim() !== "");

async function checkFile(name: string, text: string): Promise<string[]> {
  const failures: string[] = [];
  const input = splitLinesKeepingEnds(text);
  const m = await mountEditor(text);
  try {
    for (const [gesture, run, added] of rows) {
      const what = `${name}: ${gesture}`;
      const index = anchorIndex(m.view.state.doc);
      if (index === null) return [];
      await run(m.view, index);
      publishNow();
      const range = changedRange(input, splitLinesKeepingEnds(m.changes.at(-1) ?? text));
      if (range.to !== range.from) failures.push(`${what}: lines ${range.from + 1}-${range.to} of the file changed`);
      // Lines that differ only in their ending take the file's own ending.
      if (JSON.stringify(nonBlank(range.added)) !== JSON.stringify(added)) failures.push(`${what}: added ${JSON.stringify(range.added)}`);
      while (undo(m.view.state, m.view.dispatch));
      publishNow();
      if ((m.changes.at(-1) ?? text) !== text) failures.push(`${what}: undone, the text is not the original bytes`);
    }
  } finally {
    await unmountEditor(m);
  }
  return failures;
}

describe("paste and image gestures keep every other block's bytes in the corpus", () => {
  it.each(corpusFiles())("%s", async (file) => {
    expect(await checkFile(file, readFileSync(join(CORPUS_DIR, file), "utf8"))).toEqual([]);
  }, 120_000);
});
