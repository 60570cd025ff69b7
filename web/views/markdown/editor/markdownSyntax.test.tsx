// The workers that read long documents must read Markdown exactly as the editor does, on the real files
// of the corpus and on the long document of the benchmark, cut as the loading cuts it.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { editorSyntaxReaderOf } from "./MarkdownEditor";
import { corpusFiles, CORPUS_DIR, mountEditor, unmountEditor, type Mounted } from "./corpusCheck";
import { createSyntaxReader } from "./markdownSyntax";
import { splitForProgressiveLoad } from "./progressiveLoad";
import { makeLargeMarkdown } from "../../../../bench/markdown_typing.doc.mjs";

const read = createSyntaxReader();
let m: Mounted;
let editorRead: (markdown: string) => unknown;

beforeAll(async () => {
  m = await mountEditor("x");
  editorRead = editorSyntaxReaderOf(m.host.querySelector(".milkdown-host") as Element) as (markdown: string) => unknown;
});

afterAll(async () => {
  await unmountEditor(m);
});

describe("the worker's Markdown reader", () => {
  it.each(corpusFiles())("reads %s as the editor does", (file) => {
    const text = readFileSync(join(CORPUS_DIR, file), "utf8");
    // What a worker hands back reaches the page as JSON.
    expect(JSON.parse(JSON.stringify(read(text)))).toEqual(editorRead(text));
  });

  it("reads each piece of a long document as the editor does", async () => {
    const pieces = splitForProgressiveLoad(makeLargeMarkdown(320_000)) as string[];
    for (const piece of pieces) {
      expect(read(piece)).toEqual(editorRead(piece));
      // The test runner's own messages get through between pieces.
      await new Promise((r) => setTimeout(r, 0));
    }
  }, 120_000);

  it.each([
    ["math", "Inline $x^2$ and\n\n$$\n\\frac{a}{b}\n$$\n"],
    ["tables, task lists, strikethrough and footnotes", "| a | b |\n|---|---|\n| 1 | ~~2~~ |\n\n- [x] done\n\nNote[^1].\n\n[^1]: Here.\n"],
    ["CJK emphasis", "**中文**。和*强调*，结束\n"],
    ["autolinks and HTML", "See https://example.test and <span>raw</span>.\n\n<div>\nblock\n</div>\n"],
  ])("reads %s as the editor does", (_what, text) => {
    expect(read(text)).toEqual(editorRead(text));
  });
});
