// The builder used for the pieces of a long document must give exactly the nodes the editor's own parser
// gives, whatever the Markdown holds.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { remarkCtx, type Editor } from "@milkdown/kit/core";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { commonmark, syncHeadingIdPlugin, syncListOrderPlugin } from "@milkdown/kit/preset/commonmark";
import { gfm, keepTableAlignPlugin } from "@milkdown/kit/preset/gfm";
import { history } from "@milkdown/kit/plugin/history";
import { CORPUS_DIR, corpusFiles } from "./corpusCheck";
import { editorPlugins } from "./editorPlugins";
import { configureMarkdownWriter } from "./markdownWriter";
import { buildDocument, builderSchema, createWriter } from "./nodeBuilder";
import { createTestEditor, type TestEditor } from "./testEditor";
import { withoutUnreadPlaces } from "./markdownSyntax";
import { splitForProgressiveLoad } from "./progressiveLoad";
import { makeLargeMarkdown } from "../../../../bench/markdown_typing.doc.mjs";

let editor: TestEditor;
let built: (markdown: string) => ProseNode;
let write: (doc: ProseNode) => string;
let builtWithoutPlaces: (markdown: string) => ProseNode;

beforeAll(async () => {
  let made: Editor | null = null;
  editor = await createTestEditor("", {
    setup: async (e) => {
      made = e.config(configureMarkdownWriter).use(commonmark).use(gfm).use(history).use(editorPlugins());
      await made.remove([syncHeadingIdPlugin, syncListOrderPlugin, keepTableAlignPlugin]);
      return made;
    },
  });
  const remark = (made as unknown as Editor).action((ctx) => ctx.get(remarkCtx));
  const schema = editor.view.state.schema;
  built = (markdown) => buildDocument(schema, remark.runSync(remark.parse(markdown), markdown) as Parameters<typeof buildDocument>[1]);
  write = createWriter(schema, remark);
  // As a worker's tree reaches the page: without the places nothing reads, through JSON.
  builtWithoutPlaces = (markdown) => {
    const tree = JSON.parse(JSON.stringify(withoutUnreadPlaces(remark.parse(markdown))));
    return buildDocument(schema, remark.runSync(tree, markdown) as Parameters<typeof buildDocument>[1]);
  };
});

afterAll(async () => {
  await editor.destroy();
});

const CASES: [string, string][] = [
  ["headings and paragraphs", "# Title\n\nA paragraph with **bold**, *emphasis*, `code` and ~~strike~~.\n\n## Second\n\nText\nwith a soft break.\n"],
  ["text runs with overlapping marks", "Plain **bold *both* bold** plain [link **bold**](https://example.org) end.\n"],
  ["lists: bullet, ordered from 3, tasks, nested", "- one\n- two\n  - nested\n\n3. three\n4. four\n\n- [ ] open\n- [x] done\n"],
  ["a table with alignment", "| a | b | c |\n|:--|:-:|--:|\n| 1 | **2** | `3` |\n"],
  ["fenced and indented code", "```js\nconst a = 1;\n```\n\n    indented\n    code\n"],
  ["quote, callout and rule", "> quoted\n> text\n\n> [!NOTE]\n> a note\n\n---\n"],
  ["images, hard breaks and HTML", "![alt](a.png \"title\")\n\nline  \nbreak\\\nagain\n\n<details>\n<summary>More</summary>\n\nInside\n\n</details>\n"],
  ["reference links and autolinks", "See [the guide][g] and <https://example.org>.\n\n[g]: https://example.org/guide\n"],
  ["empty document", ""],
];

describe("building editor nodes for the pieces of a long document", () => {
  it.each(CASES)("%s: the same nodes as the editor's parser", (_name, markdown) => {
    expect(built(markdown).eq(editor.parse(markdown))).toBe(true);
  });

  it.each(corpusFiles())("%s: the same nodes as the editor's parser", (file) => {
    const markdown = readFileSync(join(CORPUS_DIR, file), "utf8");
    const ours = built(markdown);
    const theirs = editor.parse(markdown);
    // The first differing block, when there is one, says more than a whole-document mismatch.
    if (!ours.eq(theirs)) expect(ours.toJSON()).toEqual(theirs.toJSON());
    expect(ours.eq(theirs)).toBe(true);
  });

  it("hides the schema's types from the builder's lookup but not from anything else", () => {
    const schema = editor.view.state.schema;
    const view = builderSchema(schema);
    expect(builderSchema(schema)).toBe(view);
    expect(Object.keys({ ...view.nodes, ...view.marks })).toHaveLength(1);
    expect(view.nodes.paragraph).toBe(schema.nodes.paragraph);
    expect(view.marks.strong).toBe(schema.marks.strong);
    expect(view.text("x").type).toBe(schema.nodes.text);
  });
});

// The transforms and the builder must not need the places a worker leaves out of its trees.
describe("building from trees without the places nothing reads", () => {
  const files = corpusFiles().map((file) => [file, readFileSync(join(CORPUS_DIR, file), "utf8")]);
  const pieces = (splitForProgressiveLoad(makeLargeMarkdown(120_000), 0, 20_000) as string[]).map((piece, i) => [`benchmark piece ${i}`, piece]);
  it.each([...CASES, ["emphasis markers and CJK", "*a* _b_ **c** __d__ **中文**。\n"], ...files, ...pieces])("%s: the same nodes", (_name, markdown) => {
    expect(builtWithoutPlaces(markdown).eq(built(markdown))).toBe(true);
  });
});

// The editor writes each block on its own (the block cache) and a whole document when lists meet: both
// must come out as the framework's own writer gives them.
describe("writing editor nodes as Markdown", () => {
  const writtenBothWays = (doc: ProseNode) => {
    const blocks: [string, string][] = [];
    doc.forEach((block) => {
      const one = doc.type.create(doc.attrs, block);
      blocks.push([write(one), editor.serialize(one)]);
    });
    return { whole: [write(doc), editor.serialize(doc)], blocks };
  };

  it.each([...CASES, ["marks that nest and continue", "**a *b* c** `x` ~~s~~ [l **m**](u \"t\")\n\n* one\n\n  two\n* three\n"]])("%s: the framework's text", (_name, markdown) => {
    const { whole, blocks } = writtenBothWays(editor.parse(markdown));
    expect(whole[0]).toBe(whole[1]);
    for (const [ours, theirs] of blocks) expect(ours).toBe(theirs);
  });

  it.each(corpusFiles())("%s: the framework's text, whole and block by block", (file) => {
    const { whole, blocks } = writtenBothWays(editor.parse(readFileSync(join(CORPUS_DIR, file), "utf8")));
    expect(whole[0]).toBe(whole[1]);
    const differing = blocks.find(([ours, theirs]) => ours !== theirs);
    expect(differing?.[0]).toBe(differing?.[1]);
  });
});
