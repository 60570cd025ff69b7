// Typing into a long document must cost the same as typing into a short one: no plugin may walk the whole
// document for a key. Every traversal method of the document model is wrapped to count the nodes it hands
// to its callback while one typed character is handled, with every plugin the editor installs itself
// (editorPlugins(), the lazy and off-screen views, the change listener) on the framework's presets.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Fragment } from "@milkdown/kit/prose/model";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import type { Editor } from "@milkdown/kit/core";
import { commonmark, syncHeadingIdPlugin, syncListOrderPlugin } from "@milkdown/kit/preset/commonmark";
import { gfm, keepTableAlignPlugin } from "@milkdown/kit/preset/gfm";
import { history } from "@milkdown/kit/plugin/history";
import { createChangeListener } from "./changeListener";
import { editorPlugins } from "./editorPlugins";
import { configureLazyNodeViews, lazyViewsPlugin } from "./lazyNodeViews";
import { configureMarkdownWriter } from "./markdownWriter";
import { offscreenBlocksPlugin } from "./offscreenBlocks";
import { createTestEditor, stubLayoutObservers } from "./testEditor";
import { toggleFold } from "./sectionFolds";

async function fullSetup(editor: Editor): Promise<Editor> {
  const changes = createChangeListener(() => {});
  editor
    .config(configureMarkdownWriter)
    .config(configureLazyNodeViews)
    .use(commonmark)
    .use(gfm)
    .use(history)
    .use(editorPlugins())
    .use(lazyViewsPlugin)
    .use(offscreenBlocksPlugin)
    .use(changes.plugin);
  await editor.remove([syncHeadingIdPlugin, syncListOrderPlugin, keepTableAlignPlugin]);
  return editor;
}

type Visit = (...args: unknown[]) => unknown;
const counting = new WeakSet<Visit>();
let visits = 0;
let counting_on = false;

// Fragment is where Node.forEach, Node.nodesBetween and Node.descendants end up; a callback already
// counted (the recursion of nodesBetween into children) is not wrapped twice.
const METHODS = ["forEach", "nodesBetween", "descendants"] as const;
const originals = new Map<string, Visit>();

function wrapTraversals(): void {
  const proto = Fragment.prototype as unknown as Record<string, Visit>;
  for (const name of METHODS) {
    const original = proto[name];
    originals.set(name, original);
    proto[name] = function (this: unknown, ...args: unknown[]) {
      const at = name === "nodesBetween" ? 2 : 0;
      const f = args[at] as Visit;
      if (typeof f === "function" && !counting.has(f)) {
        const counted: Visit = (...a) => {
          if (counting_on) visits++;
          return f(...a);
        };
        counting.add(counted);
        args[at] = counted;
      }
      return original.apply(this, args);
    };
  }
}

function unwrapTraversals(): void {
  const proto = Fragment.prototype as unknown as Record<string, Visit>;
  for (const [name, original] of originals) proto[name] = original;
}

function longDocument(blocks: number): string {
  const parts: string[] = [];
  for (let i = 0; i < blocks; i++) {
    const k = i % 10;
    if (k === 0) parts.push(`## Section ${i}`);
    else if (k === 3) parts.push(`- item ${i}\n- item *${i}*\n  - nested`);
    else if (k === 6) parts.push(`> quoted **${i}**`);
    else parts.push(`Paragraph ${i} with <u data-vesk-format="underline">some</u> text and a [link](https://a.test/${i}).`);
  }
  return parts.join("\n\n") + "\n";
}

function typeKey(view: EditorView, ch: string): number {
  const event = new KeyboardEvent("keypress", { key: ch, charCode: ch.charCodeAt(0), bubbles: true, cancelable: true });
  visits = 0;
  counting_on = true;
  try {
    view.dom.dispatchEvent(event);
  } finally {
    counting_on = false;
  }
  return visits;
}

// `folds`: headings folded before typing, as indexes of top-level blocks counted from the caret's block.
async function visitsPerKey(blocks: number, folds: number[] = []): Promise<{ max: number; typed: boolean; walk: number; count: number }> {
  stubLayoutObservers();
  const m = await createTestEditor(longDocument(blocks), { setup: fullSetup });
  try {
    const { view } = m;
    // The caret into the middle of the document.
    const middle = Math.floor(view.state.doc.childCount / 2);
    let pos = 0;
    for (let i = 0; i < middle; i++) pos += view.state.doc.child(i).nodeSize;
    view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(pos + 1))));
    for (const offset of folds) {
      let at = 0;
      for (let i = 0; i < middle + offset; i++) at += view.state.doc.child(i).nodeSize;
      const tr = toggleFold(view.state, at);
      if (!tr) throw new Error(`no heading at ${middle + offset}`);
      view.dispatch(tr);
    }
    const before = view.state.doc.textContent.length;
    let max = 0;
    // The keys back to back: what is counted is the work a key does before the page gets its turn again.
    for (const ch of "typing here") max = Math.max(max, typeKey(view, ch));
    // What one walk over the top level of this document counts, to show the counting sees it.
    visits = 0;
    counting_on = true;
    view.state.doc.forEach(() => {});
    counting_on = false;
    return { max, typed: view.state.doc.textContent.length === before + "typing here".length, walk: visits, count: view.state.doc.childCount };
  } finally {
    await m.destroy();
  }
}

describe("typing into a long document", () => {
  beforeAll(wrapTraversals);
  afterAll(unwrapTraversals);
  let small: Awaited<ReturnType<typeof visitsPerKey>>;

  it("500 blocks", async () => {
    small = await visitsPerKey(500);
    expect(small.typed).toBe(true);
    expect(small.walk).toBe(small.count);
  }, 600_000);

  it("20,000 blocks: a bounded number of nodes per key, no more than for 500", async () => {
    const large = await visitsPerKey(20_000);
    console.log(`nodes visited per key: ${small.max} (500 blocks), ${large.max} (20,000 blocks)`);
    expect(large.typed).toBe(true);
    expect(large.walk).toBe(large.count);
    // A walk of the whole document would hand over at least one node per top-level block.
    expect(large.max).toBeLessThan(400);
    expect(large.max).toBeLessThanOrEqual(small.max + 50);
  }, 600_000);

  it("20,000 blocks with sections folded above and below the caret: still bounded", async () => {
    // Sections start every ten blocks; the caret is in a section's heading, between folded sections.
    const large = await visitsPerKey(20_000, [-10 - (10_000 % 10), 10 - (10_000 % 10), 200 - (10_000 % 10)]);
    console.log(`nodes visited per key with folds: ${large.max}`);
    expect(large.typed).toBe(true);
    expect(large.max).toBeLessThan(400);
  }, 600_000);
});
