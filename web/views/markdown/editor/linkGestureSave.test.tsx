// Link gestures in the real editor (a web bookmark from the rich-link dialog, a pasted URL shown by its
// page title, an existing link relabelled with its page's title) publish the file with only the touched
// block's lines changed, on the markdown-it README and on every file of the Markdown corpus; undo brings
// back the exact bytes. The page titles come from a stand-in fetch.

import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { undo } from "@milkdown/kit/prose/history";
import { CORPUS_DIR, corpusFiles, mountEditor, publishNow, unmountEditor, type Mounted } from "./corpusCheck";
import { linkToolsOf, type LinkTools } from "./menus/linkTools";
import { linkAt } from "./richLinks";
import { safeHttpHref } from "./urlRules";
import { splitFrontMatterPrefix, splitLinesKeepingEnds, splitMarkdownBlocks } from "./sourcePreserve";

if (!("ClipboardEvent" in globalThis)) Object.assign(globalThis, { ClipboardEvent: class extends Event {} });
// jsdom lays nothing out; undo scrolls the restored selection into view through a range's boxes.
const noBox = { left: 0, right: 0, top: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0, toJSON: () => ({}) };
Object.assign(Range.prototype, { getClientRects: () => [], getBoundingClientRect: () => noBox });

const TITLE = "Example \n  page";
beforeAll(() => {
  vi.stubGlobal("fetch", async () => new Response(`<html><head><title>${TITLE}</title></head></html>`, { headers: { "content-type": "text/html" } }));
});
afterAll(() => {
  vi.unstubAllGlobals();
});

function toolsOf(m: Mounted): LinkTools {
  const tools = linkToolsOf(m.host.querySelector(".milkdown-host") as HTMLElement);
  if (!tools) throw new Error("no link tools");
  return tools;
}

function pasteText(view: EditorView, text: string): void {
  const data = { getData: (type: string) => (type === "text/plain" ? text : ""), setData: () => {}, files: [], items: [], types: ["text/plain"] };
  const e = new ClipboardEvent("paste", { bubbles: true, cancelable: true });
  Object.defineProperty(e, "clipboardData", { value: data });
  view.dom.dispatchEvent(e);
}

// A top-level paragraph near the middle that is not the last block: where new blocks go below.
function anchorParagraph(doc: ProseNode): { node: ProseNode; pos: number } | null {
  const found: { node: ProseNode; pos: number }[] = [];
  doc.forEach((node, pos, index) => {
    if (node.type.name === "paragraph" && node.textContent.trim().length > 3 && index < doc.childCount - 1) found.push({ node, pos });
  });
  return found.length ? found[Math.floor(found.length / 2)] : null;
}

// The first plain link to a safe address in a top-level paragraph.
function plainLink(view: EditorView) {
  let range: ReturnType<typeof linkAt> = null;
  view.state.doc.forEach((node, pos) => {
    if (range || node.type.name !== "paragraph") return;
    node.forEach((child, offset) => {
      const link = child.marks.find((m) => m.type.name === "link");
      if (range || !child.isText || !link || link.attrs.title || safeHttpHref(link.attrs.href) === null) return;
      range = linkAt(view.state, pos + 1 + offset);
    });
  });
  return range as ReturnType<typeof linkAt>;
}

function changedRange(before: string[], after: string[]): { from: number; to: number; added: string[] } {
  let s = 0;
  while (s < before.length && s < after.length && before[s] === after[s]) s++;
  let e = 0;
  while (e < before.length - s && e < after.length - s && before[before.length - 1 - e] === after[after.length - 1 - e]) e++;
  return { from: s, to: before.length - e, added: after.slice(s, after.length - e) };
}

// The lines a gesture added, without blank lines and without the empty line left for the cursor after an
// inserted block (the writer keeps an empty paragraph as a break where a blank line would not survive).
const added = (lines: string[]) => lines.map((l) => l.replace(/\r?\n$/, "")).filter((l) => l.trim() !== "" && l !== "<br />");

type Check = { kind: "insert"; lines: string[] } | { kind: "within-block"; shows: string };

interface Gesture {
  name: string;
  run(m: Mounted, tools: LinkTools): Promise<Check | null>;
}

const gestures: Gesture[] = [
  {
    name: "a web bookmark added below a paragraph",
    async run(m, tools) {
      const anchor = anchorParagraph(m.view.state.doc);
      if (!anchor) return null;
      tools.openRichLinkDialog("bookmark", { pos: anchor.pos + anchor.node.nodeSize, belowAnchor: anchor.node });
      tools.editDialog({ url: "www.example.test/page" });
      tools.submitDialog();
      expect(tools.getState().dialog).toBeNull();
      return { kind: "insert", lines: ['[example.test](https://www.example.test/page "vesk:bookmark")'] };
    },
  },
  {
    name: "a URL pasted into a new line and shown by its page title",
    async run(m, tools) {
      const anchor = anchorParagraph(m.view.state.doc);
      if (!anchor) return null;
      const after = anchor.pos + anchor.node.nodeSize;
      const tr = m.view.state.tr.insert(after, m.view.state.schema.nodes.paragraph.create());
      m.view.dispatch(tr.setSelection(TextSelection.create(tr.doc, after + 1)));
      pasteText(m.view, "https://example.test/a?b=1");
      const picker = tools.getState().picker;
      expect(picker).toMatchObject({ href: "https://example.test/a?b=1", canBookmark: true });
      await tools.useTitle();
      expect(tools.getState().picker).toBeNull();
      return { kind: "insert", lines: ["[Example page](https://example.test/a?b=1)"] };
    },
  },
  {
    name: "a link of the file relabelled with its page's title",
    async run(m, tools) {
      const range = plainLink(m.view);
      if (!range) return null;
      tools.openPicker(range, { left: 0, top: 0 });
      await tools.useTitle();
      return { kind: "within-block", shows: `[Example page](` };
    },
  },
];

async function checkGestures(name: string, text: string): Promise<{ failures: string[]; ran: number }> {
  const failures: string[] = [];
  const input = splitLinesKeepingEnds(text);
  const { prefix, body } = splitFrontMatterPrefix(text);
  const offset = prefix === "" ? 0 : splitLinesKeepingEnds(prefix).length - 1;
  const blocks = splitMarkdownBlocks(body).map((b) => ({ start: b.start + offset, end: b.end + offset }));
  let ran = 0;
  const m = await mountEditor(text);
  try {
    const tools = toolsOf(m);
    for (const g of gestures) {
      const what = `${name}: ${g.name}`;
      const check = await g.run(m, tools);
      if (!check) continue;
      ran++;
      publishNow();
      const out = m.changes.at(-1) ?? "";
      const range = changedRange(input, splitLinesKeepingEnds(out));
      if (check.kind === "insert") {
        if (range.to !== range.from) failures.push(`${what}: lines ${range.from + 1}-${range.to} of the file changed`);
        if (JSON.stringify(added(range.added)) !== JSON.stringify(check.lines)) failures.push(`${what}: added ${JSON.stringify(range.added)}`);
      } else {
        const block = blocks.find((b) => b.start <= range.from && range.from < b.end);
        if (!block || range.to > block.end) failures.push(`${what}: lines ${range.from + 1}-${range.to} changed, not one block's`);
        if (!range.added.join("").includes(check.shows)) failures.push(`${what}: the output does not show ${check.shows}: ${JSON.stringify(range.added)}`);
      }
      while (undo(m.view.state, m.view.dispatch));
      publishNow();
      if (m.changes.at(-1) !== text) failures.push(`${what}: undone, the text is not the original bytes`);
    }
  } finally {
    await unmountEditor(m);
  }
  return { failures, ran };
}

describe("a link gesture keeps every other block's bytes", () => {
  it("on the markdown-it README", async () => {
    const readme = readFileSync(join(__dirname, "fixtures/markdown-it-readme.md"), "utf8");
    expect(await checkGestures("README", readme)).toEqual({ failures: [], ran: 3 });
  }, 60_000);

  it.each(corpusFiles())("on %s", async (file) => {
    const { failures } = await checkGestures(file, readFileSync(join(CORPUS_DIR, file), "utf8"));
    expect(failures).toEqual([]);
  }, 60_000);
});
