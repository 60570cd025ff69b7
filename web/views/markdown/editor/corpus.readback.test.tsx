// Random edits on real Markdown files (tests/fixtures/markdown-corpus): whatever the source-preserving
// save puts together from loaded and edited blocks reads back as the document the editor holds. This
// guards the seams between kept and rewritten blocks: a missing blank line would join a new paragraph
// to the thematic break after it (a setext heading), a doubled one would split a list.

import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { CORPUS_DIR, corpusFiles, mountEditor, publishNow, unmountEditor } from "./corpusCheck";

interface JsonNode {
  type: string;
  attrs?: Record<string, unknown>;
  marks?: unknown[];
  text?: string;
  content?: JsonNode[];
}

// The document as Markdown can say it: text with its white space folded (a paragraph's trailing space,
// a line break inside inline code), neighbouring lists of one kind as one list (Markdown has no way to
// keep them apart but a change of bullet), no list labels or spacing, no empty last paragraph.
function readable(doc: ProseNode): string {
  const fold = (node: JsonNode): JsonNode => {
    const out: JsonNode = { type: node.type };
    if (node.attrs) {
      const { label, listType, spread, ...rest } = node.attrs;
      void label, void listType, void spread;
      if (Object.keys(rest).length > 0) out.attrs = rest;
    }
    if (node.marks) out.marks = node.marks;
    if (node.text !== undefined) out.text = node.text.replace(/\s+/g, " ").trim();
    if (node.content) {
      const children: JsonNode[] = [];
      for (const child of node.content.map(fold)) {
        const last = children[children.length - 1];
        if (last && /_list$/.test(child.type) && last.type === child.type) last.content = [...(last.content ?? []), ...(child.content ?? [])];
        else if (!(child.type === "text" && child.text === "")) children.push(child);
      }
      out.content = children;
    }
    return out;
  };
  const json = fold(doc.toJSON() as JsonNode);
  const content = json.content ?? [];
  if (content.length > 0 && content[content.length - 1].type === "paragraph" && !content[content.length - 1].content?.length) content.pop();
  return JSON.stringify(content);
}

// A quarter of the files, and those written with CRLF.
const files = corpusFiles().filter((f, i) => i % 4 === 0 || readFileSync(join(CORPUS_DIR, f), "utf8").includes("\r\n"));

describe("random edits of real files read back as the edited document", () => {
  it.each(files)("%s", async (file) => {
    const text = readFileSync(join(CORPUS_DIR, file), "utf8");
    let seed = [...file].reduce((h, c) => (h * 31 + c.charCodeAt(0)) & 0x7fffffff, 7);
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    const m = await mountEditor(text);
    const done: string[] = [];
    try {
      for (let step = 0; step < 8; step++) {
        const { state } = m.view;
        const tops: { node: ProseNode; pos: number }[] = [];
        state.doc.forEach((node, pos) => tops.push({ node, pos }));
        const { node, pos } = tops[rand(tops.length)];
        const kind = rand(4);
        // An HTML node typed after is the writer's matter, not the save's: it is left alone.
        if (kind === 0 && node.isTextblock && node.firstChild?.type.name !== "html") {
          m.view.dispatch(state.tr.insertText(" Zebra", pos + node.nodeSize - 1));
          done.push(`a word after the ${node.type.name} at ${pos}`);
        } else if (kind === 1 && node.type.name === "paragraph" && node.content.size > 4 && node.firstChild?.type.name !== "html") {
          m.view.dispatch(state.tr.split(pos + 1 + Math.floor(node.content.size / 2)));
          done.push(`the paragraph at ${pos} split`);
        } else if (kind === 2 && tops.length > 2) {
          m.view.dispatch(state.tr.delete(pos, pos + node.nodeSize));
          done.push(`the ${node.type.name} at ${pos} deleted`);
        } else {
          m.view.dispatch(state.tr.insert(pos, state.schema.nodes.paragraph.create(null, state.schema.text("New paragraph"))));
          done.push(`a paragraph put before the ${node.type.name} at ${pos}`);
        }
        publishNow();
        const published = m.changes.at(-1) ?? text;
        const again = await mountEditor(published);
        const read = readable(again.view.state.doc);
        await unmountEditor(again);
        expect(read, `${file} after ${done.join(", ")}`).toBe(readable(m.view.state.doc));
      }
    } finally {
      await unmountEditor(m);
    }
  }, 120_000);
});
