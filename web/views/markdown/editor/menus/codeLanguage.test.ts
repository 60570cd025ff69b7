import { afterEach, describe, expect, it } from "vitest";
import {
  codeBlockOrdinal,
  fencedBlocks,
  filterLanguageOptions,
  languageOptions,
  rewriteFenceLanguage,
  setCodeBlockLanguage,
  type CodeBlockTarget,
} from "./codeLanguage";
import { createTestEditor, type TestEditor } from "../testEditor";

const THREE = "Intro\n\n```js\na()\n```\n\n```js title=\"x.js\" {1,3}\nb()\n```\n\n~~~\nc()\n~~~\n";

describe("rewriteFenceLanguage", () => {
  // [case, markdown, ordinal, language, expected]
  const cases: [string, string, number, string, string][] = [
    ["the 2nd of 3 fences: only its line", THREE, 2, "ts", THREE.replace('```js title="x.js" {1,3}', '```ts title="x.js" {1,3}')],
    ["the 1st of 3", THREE, 1, "python", THREE.replace("```js\na()", "```python\na()")],
    ["a tilde fence without info gains one", THREE, 3, "text", THREE.replace("~~~\nc()", "~~~text\nc()")],
    ["Plain Text removes the first word, keeps the title", "```js title=\"a\"\nx\n```\n", 1, "", '```title="a"\nx\n```\n'],
    ["Plain Text on a bare language leaves a bare fence", "```js\nx\n```\n", 1, "", "```\nx\n```\n"],
    ["leading blanks of the info string stay", "``` js  title\nx\n```\n", 1, "go", "``` go  title\nx\n```\n"],
    ["CRLF line ends stay", "a\r\n\r\n```js\r\nx\r\n```\r\n\r\n```js\r\ny\r\n```\r\n", 2, "ts", "a\r\n\r\n```js\r\nx\r\n```\r\n\r\n```ts\r\ny\r\n```\r\n"],
    ["indented fence keeps its indent", "   ````rust\nx\n   ````\n", 1, "c", "   ````c\nx\n   ````\n"],
    [
      "a fence inside a quote counts and keeps its markers",
      "> ```js\n> x\n> ```\n\n```js\ny\n```\n",
      2,
      "ts",
      "> ```js\n> x\n> ```\n\n```ts\ny\n```\n",
    ],
    ["the quoted fence itself", "> ```js\n> x\n> ```\n", 1, "ts", "> ```ts\n> x\n> ```\n"],
    [
      "fences in list items count",
      "- item\n\n  ```js\n  x\n  ```\n- ```sh\n  y\n  ```\n\n```js\nz\n```\n",
      3,
      "ts",
      "- item\n\n  ```js\n  x\n  ```\n- ```sh\n  y\n  ```\n\n```ts\nz\n```\n",
    ],
    [
      "a fence in a list item after its paragraph's lazy lines",
      "3. When picking\nlazy line\n\n    ```\n    x\n    ```\n",
      1,
      "c",
      "3. When picking\nlazy line\n\n    ```c\n    x\n    ```\n",
    ],
    ["a fence-like line in a $$ block opens nothing", "$$\n```\nx\n$$\n\n```js\ny\n```\n", 1, "ts", "$$\n```\nx\n$$\n\n```ts\ny\n```\n"],
    ["a one-line $$ block is not an open math block", "$$x$$\n\n```js\ny\n```\n", 1, "ts", "$$x$$\n\n```ts\ny\n```\n"],
    ["a shorter fence inside is content, not a close", "````md\n```js\n````\n\n```js\nb\n```\n", 2, "ts", "````md\n```js\n````\n\n```ts\nb\n```\n"],
    ["indented code is no fence", "    ```js\n    x\n\n```js\ny\n```\n", 1, "ts", "    ```js\n    x\n\n```ts\ny\n```\n"],
    ["no such fence: unchanged", THREE, 4, "ts", THREE],
    ["front matter is not scanned", "---\na: |\n  ```js\n---\n```js\nx\n```\n", 1, "ts", "---\na: |\n  ```js\n---\n```ts\nx\n```\n"],
    ["a language with a blank is refused", THREE, 1, "a b", THREE],
  ];
  it.each(cases)("%s", (_name, markdown, ordinal, language, expected) => {
    expect(rewriteFenceLanguage(markdown, ordinal, language)).toBe(expected);
  });

  it("sees the content of each fence without its container", () => {
    expect(fencedBlocks("> ```js\n> x\n>   y\n> ```\n- ```\n  z\n  ```\n").map((f) => f.content)).toEqual(["x\n  y", "z"]);
  });
});

describe("the code block's fence in the editor", () => {
  let ed: TestEditor | null = null;
  afterEach(async () => {
    await ed?.destroy();
    ed = null;
  });

  const codeBlocks = (e: TestEditor) => {
    const out: CodeBlockTarget[] = [];
    e.view.state.doc.descendants((node, pos) => {
      if (node.type.name === "code_block") out.push({ pos, nodeSize: node.nodeSize, revision: 3 });
    });
    return out;
  };

  it("counts only fences: indented code and a quoted fence before it do not shift it", async () => {
    const md = "    indented\n\n> ```sh\n> quoted\n> ```\n\n```js\nsame\n```\n\n```js\nsame\n```\n";
    ed = await createTestEditor(md);
    const blocks = codeBlocks(ed);
    expect(blocks).toHaveLength(4);
    expect(blocks.map((b) => codeBlockOrdinal(ed!.view.state, b, 3, md))).toEqual([null, 1, 2, 3]);
    const done = setCodeBlockLanguage(ed.view.state, blocks[3], 3, "ts", md);
    expect(done?.markdown).toBe(md.replace(/```js\nsame\n```\n$/, "```ts\nsame\n```\n"));
    expect(done?.tr.doc.nodeAt(blocks[3].pos)?.attrs.language).toBe("ts");
  });

  it("refuses a stale record, the current language and a block it cannot place surely", async () => {
    const md = "```js\nx\n```\n";
    ed = await createTestEditor(md);
    const [b] = codeBlocks(ed);
    expect(setCodeBlockLanguage(ed.view.state, b, 4, "ts", md)).toBeNull();
    expect(setCodeBlockLanguage(ed.view.state, { ...b, nodeSize: b.nodeSize + 1 }, 3, "ts", md)).toBeNull();
    expect(setCodeBlockLanguage(ed.view.state, b, 3, "js", md)).toBeNull();
    // The file no longer holds a fence with that text.
    expect(setCodeBlockLanguage(ed.view.state, b, 3, "ts", "```js\nother\n```\n")).toBeNull();
  });
});

describe("languageOptions", () => {
  const langs = [
    { name: "Rust", alias: ["rs"], extensions: ["rs"] },
    { name: "JavaScript", alias: ["ecmascript", "js", "node"], extensions: ["js", "mjs"] },
    { name: "Zig", extensions: ["zig"] },
    { name: " javascript ", extensions: ["dup"] },
    { name: "  " },
  ];

  it("puts Plain Text first, common languages next in their order, then the rest; repeats and blanks go", () => {
    const opts = languageOptions(langs, "", "en");
    expect(opts.map((o) => o.label)).toEqual(["Plain Text", "JavaScript", "Rust", "Zig"]);
    expect(opts.map((o) => o.common)).toEqual([true, true, true, false]);
    expect(opts[0].selected).toBe(true);
    expect(opts[1].search).toBe("javascript ecmascript js node js mjs");
  });

  it.each([
    ["an alias selects its language", "js", ["JavaScript"]],
    ["a name in any case", "rust", ["Rust"]],
    ["an unknown value comes first, selected", "brainfuck", ["brainfuck"]],
  ])("%s", (_name, current, selected) => {
    const opts = languageOptions(langs, current, "zh");
    expect(opts.filter((o) => o.selected).map((o) => o.label)).toEqual(selected);
    if (current === "brainfuck") expect(opts.slice(0, 2).map((o) => [o.label, !!o.unknown])).toEqual([["brainfuck", true], ["纯文本", false]]);
  });

  it("filters by name, alias or extension", () => {
    const opts = languageOptions(langs, "", "en");
    expect(filterLanguageOptions(opts, " MJS ").map((o) => o.label)).toEqual(["JavaScript"]);
    expect(filterLanguageOptions(opts, "plain").map((o) => o.label)).toEqual(["Plain Text"]);
    expect(filterLanguageOptions(opts, "")).toHaveLength(4);
  });
});
