import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import {
  endsWithBlankLine,
  endsWithLineEnd,
  TextBuilder,
  alignLoadedBlocks,
  blockMatchKey,
  createSourceTracker,
  matchSequences,
  preserveMarkdownSource,
  splitFrontMatterPrefix,
  splitMarkdownBlocks,
  splitMarkdownBlocksAfter,
} from "./sourcePreserve";

describe("splitMarkdownBlocks", () => {
  it.each([
    "",
    "one paragraph",
    "# H\n\ntext\n\n\n* a\n* b\n\n```js\nx\n```\n\n<div>\nraw\n</div>\n\n| a |\n|---|\n| 1 |\n\n---\n",
    "\n\n  lead\n\n[ref]: http://x.test\n\npara\n",
    "a\r\n\r\nb\r\n",
    "a\r\rb\r\r\r- x\r- y\r",
  ])("concatenating text and gap gives back the input: %j", (text) => {
    const blocks = splitMarkdownBlocks(text);
    expect(blocks.map((b) => b.text + b.gap).join("")).toBe(text);
  });

  it("names block kinds and carries the lines before the first block", () => {
    const blocks = splitMarkdownBlocks("\n# H\n\np\n\n* a\n\n> q\n\n    code\n\n~~~\nf\n~~~\n\n| a |\n|---|\n\n***\n\n<p>x</p>\n");
    expect(blocks.map((b) => b.kind)).toEqual(["heading", "paragraph", "list", "quote", "code", "fence", "table", "hr", "html"]);
    expect(blocks[0].text).toBe("\n# H\n");
    expect(blocks[0].gap).toBe("\n");
  });

  it("keeps a paragraph that holds an image and its ratio comment as one block", () => {
    const blocks = splitMarkdownBlocks("![Cat](c.png)\n<!-- vesk:image-ratio=0.50 -->\n\nafter\n");
    expect(blocks.map((b) => [b.kind, b.text])).toEqual([
      ["paragraph", "![Cat](c.png)\n<!-- vesk:image-ratio=0.50 -->\n"],
      ["paragraph", "after\n"],
    ]);
  });

  it("finds the same blocks in a text with old Mac line endings", () => {
    const blocks = splitMarkdownBlocks("# T\r\rbody\r");
    expect(blocks.map((b) => b.text)).toEqual(["# T\r", "body\r"]);
  });

  it("does not let a long embedded image change the blocks", () => {
    const img = `![x](data:image/png;base64,${"A".repeat(5000)})`;
    const blocks = splitMarkdownBlocks(`a\n\n${img}\n\nb\n`);
    expect(blocks).toHaveLength(3);
    expect(blocks[1].text).toBe(`${img}\n`);
  });
});

describe("blockMatchKey", () => {
  it.each([
    [{ kind: "paragraph", text: "Some *emph* and \\* star <b>tag</b>\n" }, "paragraph:someemphandstartag"],
    [{ kind: "fence", text: "```ts title=x\nconst A = 1\n```\n" }, "fence:consta1"],
    [{ kind: "list", text: "* 中文 item\n" }, "list:中文item"],
    [{ kind: "list", text: "- <https://a.test/x> and <me@b.test>\n" }, "list:httpsatestxandmebtest"],
    // The writer inlines references, writes [url](url) as <url>, renumbers lists, fences indented code
    // and writes entities as characters: the key is the same before and after.
    [{ kind: "paragraph", text: "See [the guide][g], [x][] and [y].\n" }, "paragraph:seetheguidexandy"],
    [{ kind: "paragraph", text: 'See [the guide](https://a.test/g_(1) "T"), [x](<b c>) and [y](y).\n' }, "paragraph:seetheguidexandy"],
    [{ kind: "paragraph", text: "[https://a.test](https://a.test)\n" }, "paragraph:httpsatest"],
    [{ kind: "paragraph", text: "<https://a.test>\n" }, "paragraph:httpsatest"],
    [{ kind: "list", text: "1. a\n1. b\n2) c\n   10. d\n" }, "list:abcd"],
    [{ kind: "list", text: "1. a\n2. b\n3. c\n   1. d\n" }, "list:abcd"],
    [{ kind: "code", text: "    int x = 1;\n" }, "fence:intx1"],
    [{ kind: "fence", text: "```\nint x = 1;\n```\n" }, "fence:intx1"],
    [{ kind: "paragraph", text: "&copy; A &amp; B &#x2611;\n" }, "paragraph:ab"],
    [{ kind: "paragraph", text: "© A & B ☑\n" }, "paragraph:ab"],
  ] as const)("%j", (block, key) => {
    expect(blockMatchKey({ ...block, start: 0, end: 1, gap: "" })).toBe(key);
  });

  it("cuts the key at 240 characters", () => {
    expect(blockMatchKey({ kind: "paragraph", text: "a".repeat(500), start: 0, end: 1, gap: "" })).toBe(`paragraph:${"a".repeat(240)}`);
  });
});

describe("matchSequences", () => {
  it("pairs a common prefix, suffix and the longest common middle", () => {
    expect(matchSequences(["a", "b", "c", "d", "e"], ["a", "x", "c", "y", "e"])).toEqual([
      [0, 0],
      [2, 2],
      [4, 4],
    ]);
  });

  it("pairs duplicates in document order", () => {
    expect(matchSequences(["k", "k", "z"], ["q", "k", "k"])).toEqual([
      [0, 1],
      [1, 2],
    ]);
  });

  it("falls back to first-free key matching for very large middles", () => {
    const a = Array.from({ length: 2100 }, (_, i) => `a${i}`);
    const b = Array.from({ length: 2100 }, (_, i) => `a${(i + 1) % 2100}`);
    a[0] = "start-a";
    b[0] = "start-b";
    a[2099] = "end-a";
    b[2099] = "end-b";
    const pairs = matchSequences(a, b);
    expect(pairs.length).toBeGreaterThan(2000);
    for (let k = 1; k < pairs.length; k++) {
      expect(pairs[k][0]).toBeGreaterThan(pairs[k - 1][0]);
      expect(pairs[k][1]).toBeGreaterThan(pairs[k - 1][1]);
    }
  });
});

// The editor writes its own normalised Markdown; these baselines are what it gives for the loaded texts.
describe("preserveMarkdownSource", () => {
  it("replaces only the changed block", () => {
    const r = preserveMarkdownSource({ original: "A\n\nB\n", baseline: "A\n\nB\n", edited: "A\n\nC\n" });
    expect(r).toEqual({ markdown: "A\n\nC\n", changedBlocks: 1, rewrittenRisks: [] });
  });

  it("keeps an untouched list's bullets and blank lines while another block changes", () => {
    const original = "Intro\n\n* one\n\n\n* two\n\nEnd\n";
    const baseline = "Intro\n\n- one\n\n- two\n\nEnd\n";
    const r = preserveMarkdownSource({ original, baseline, edited: "Intro changed\n\n- one\n\n- two\n\nEnd\n" });
    expect(r.markdown).toBe("Intro changed\n\n* one\n\n\n* two\n\nEnd\n");
    expect(r.changedBlocks).toBe(1);
  });

  it("keeps an image with its ratio comment whole", () => {
    const original = "![Cat](c.png)\n<!-- vesk:image-ratio=0.50 -->\n\npara\n";
    const baseline = "![Cat](c.png)\n<!-- vesk:image-ratio=0.50 -->\n\npara\n";
    const r = preserveMarkdownSource({ original, baseline, edited: baseline.replace("para", "text") });
    expect(r.markdown).toBe("![Cat](c.png)\n<!-- vesk:image-ratio=0.50 -->\n\ntext\n");
  });

  it("reports raw HTML only when its block is rewritten or removed", () => {
    const original = "A <mark>hi</mark>\n\nB\n";
    const baseline = "A <mark>hi</mark>\n\nB\n";
    expect(preserveMarkdownSource({ original, baseline, edited: "A <mark>hi</mark>\n\nB2\n" }).rewrittenRisks).toEqual([]);
    expect(preserveMarkdownSource({ original, baseline, edited: "B\n" }).rewrittenRisks).toEqual(["raw-html"]);
    expect(preserveMarkdownSource({ original, baseline, edited: "A hi\n\nB\n" }).rewrittenRisks).toEqual(["raw-html"]);
  });

  it("matches two blocks with the same key in document order", () => {
    const long = "x".repeat(260);
    const original = `${long}1\n\n${long}2\n\nend\n`;
    const baseline = original;
    const r = preserveMarkdownSource({ original: original.replace(`${long}1`, `*${long}*1`), baseline, edited: `${baseline}\nadded\n` });
    expect(r.markdown).toBe(`*${long}*1\n\n${long}2\n\nend\n\nadded\n`);
  });

  it("reproduces front matter verbatim", () => {
    const original = "---\ntitle: x\n---\n\n# T\n\nbody\n";
    const r = preserveMarkdownSource({ original, baseline: "# T\n\nbody\n", edited: "# T\n\nnew\n" });
    expect(r.markdown).toBe("---\ntitle: x\n---\n\n# T\n\nnew\n");
  });

  it.each([
    ["CRLF", "\r\n"],
    ["CR", "\r"],
  ])("keeps front matter of a %s file and writes edited blocks with its line ending", (_name, eol) => {
    const original = ["---", "title: x", "---", "", "# T", "", "body", "", "tail", ""].join(eol);
    const r = preserveMarkdownSource({ original, baseline: "# T\n\nbody\n\ntail\n", edited: "# T\n\nnew\n\ntail\n" });
    expect(r.markdown).toBe(["---", "title: x", "---", "", "# T", "", "new", "", "tail", ""].join(eol));
    expect(r.changedBlocks).toBe(1);
  });

  it("carries link reference definitions in the gap of the block before them", () => {
    const original = "See [x].\n\n[x]: http://a.test\n\nNext\n";
    const baseline = "See [x].\n\n[x]: http://a.test\n\nNext\n";
    const r = preserveMarkdownSource({ original, baseline, edited: "See [x].\n\n[x]: http://a.test\n\nNext!\n" });
    expect(r.markdown).toBe("See [x].\n\n[x]: http://a.test\n\nNext!\n");
  });

  // The blank line that parted the last kept block from removed blocks after it does not stay at the end.
  it.each([
    ["the last block removed", "a\n\nb\n\nc\n", "a\n\nb\n", "a\n\nb\n"],
    ["the last block removed, no final line end", "a\n\nb\n\nc", "a\n\nb\n", "a\n\nb\n"],
    ["the HTML around the last paragraph removed", '<div data-vesk-align="center">\n\nTouch.\n\n</div>\n', "Touch.\n", "Touch.\n"],
    ["a file that ended with a blank line keeps it", "a\n\nb\n\nc\n\n", "a\n\nb\n", "a\n\nb\n\n"],
    ["CRLF", "a\r\n\r\nb\r\n\r\nc\r\n", "a\n\nb\n", "a\r\n\r\nb\r\n"],
  ])("%s", (_name, original, edited, expected) => {
    const baseline = original.replace(/\r\n/g, "\n");
    expect(preserveMarkdownSource({ original, baseline, edited }).markdown).toBe(expected);
  });

  // A block the editor moved keeps the file's bytes, wherever the comparison sees the move.
  it.each([
    [
      "three blocks moved below two others",
      "# T\n\nOne.\n\nTwo   *x*.\n\nThree.\n\n* four\n* list\n\nLast.\n",
      "# T\n\nOne.\n\nTwo *x*.\n\nThree.\n\n- four\n- list\n\nLast.\n",
      "# T\n\n- four\n- list\n\nLast.\n\nOne.\n\nTwo *x*.\n\nThree.\n",
      "# T\n\n* four\n* list\n\nLast.\n\nOne.\n\nTwo   *x*.\n\nThree.\n",
    ],
    [
      "a definition before the moved block stays where it was",
      "* a\n* b\n\n[r]: https://x.test\nSee [r].\n\nEnd.\n",
      "- a\n- b\n\nSee [r].\n\nEnd.\n",
      "See [r].\n\nEnd.\n\n- a\n- b\n",
      "[r]: https://x.test\nSee [r].\n\nEnd.\n\n* a\n* b\n",
    ],
  ])("%s", (_name, original, baseline, edited, expected) => {
    expect(preserveMarkdownSource({ original, baseline, edited }).markdown).toBe(expected);
  });

  it("gives back the loaded text when the edit equals the baseline, unmodelled syntax and all", () => {
    const original = "Text[^1]\n\n[TOC]\n\n::: tip\nx\n:::\n";
    expect(preserveMarkdownSource({ original, baseline: "Text\\[^1]\n", edited: "Text\\[^1]\n" })).toEqual({
      markdown: original,
      changedBlocks: 0,
      rewrittenRisks: [],
    });
  });

  it("keeps an untouched block whose bare URL the writer turns into an autolink", () => {
    const original = "- https://a.test/x - site\n\npara\n";
    const baseline = "- <https://a.test/x> - site\n\npara\n";
    expect(preserveMarkdownSource({ original, baseline, edited: baseline.replace("para", "p2") }).markdown).toBe("- https://a.test/x - site\n\np2\n");
  });

  // A list keeps the blank line that ends it as its own; an edit inside it must not pull the paragraph
  // after it into its last item.
  it.each([
    ["a tight bullet list", "- one\n- two\n- three\n\nAfter.\n", "- one\n- two!\n- three\n\nAfter.\n"],
    ["a list before two paragraphs", "- one\n- two\n\nAfter.\n\nMore.\n", "- one\n- two!\n\nAfter.\n\nMore.\n"],
    ["an ordered list", "1. one\n2. two\n\nAfter.\n", "1. one\n2. two!\n\nAfter.\n"],
    ["a list before two blank lines", "- one\n- two\n\n\nAfter.\n", "- one\n- two!\n\n\nAfter.\n"],
    ["a CRLF list", "- one\r\n- two\r\n\r\nAfter.\r\n", "- one\r\n- two!\r\n\r\nAfter.\r\n"],
    ["a quote", "> q\n> r\n\nAfter.\n", "> q\n> r!\n\nAfter.\n"],
  ])("keeps the blank lines after an edited block: %s", (_name, original, want) => {
    const edited = want.replace(/\r\n/g, "\n");
    expect(preserveMarkdownSource({ original, baseline: original.replace(/\r\n/g, "\n"), edited }).markdown).toBe(want);
  });

  it("separates pieces by one blank line", () => {
    const r = preserveMarkdownSource({ original: "A\nB\n", baseline: "A\nB\n", edited: "A\nB\n\nC" });
    expect(r.markdown).toBe("A\nB\n\nC");
  });
});

describe("alignLoadedBlocks", () => {
  const segments = (loaded: string, baseline: string) =>
    alignLoadedBlocks(splitMarkdownBlocks(loaded), splitMarkdownBlocks(baseline)).map((s) => [s.loadedFrom, s.loadedTo, s.baselineFrom, s.baselineTo]);

  it("pairs blocks whose keys match, and between them blocks of the same number and kinds in order", () => {
    // The writer's table and link forms differ from the file's beyond the key's folding.
    expect(segments("A\n\n| [x][] |\n|-|\n| 1 |\n\nB\n", "A\n\n| [y](https://x.test) |\n| - |\n| 1 |\n\nB\n")).toEqual([
      [0, 1, 0, 1],
      [1, 2, 1, 2],
      [2, 3, 2, 3],
    ]);
  });

  it("makes one segment of a stretch the editor split or joined otherwise", () => {
    expect(segments("A\n\nP *one*\n\nP *two*\n\nZ\n", "A\n\nQQ\n\nZ\n")).toEqual([
      [0, 1, 0, 1],
      [1, 3, 1, 2],
      [3, 4, 2, 3],
    ]);
  });

  it("keeps loaded blocks the editor did not show, and editor blocks from nothing, as their own segments", () => {
    expect(segments("A\n\n<!-- c -->\n\nB\n", "A\n\nB\n")).toEqual([
      [0, 1, 0, 1],
      [1, 2, 1, 1],
      [2, 3, 1, 2],
    ]);
    expect(segments("A\n\nB\n", "A\n\nX\n\nB\n")).toEqual([
      [0, 1, 0, 1],
      [1, 1, 1, 2],
      [1, 2, 2, 3],
    ]);
  });
});

describe("preserveMarkdownSource around blocks that do not pair one to one", () => {
  const run = (original: string, baseline: string, edited: string) => preserveMarkdownSource({ original, baseline, edited });

  it("keeps a stretch the editor wrote as other blocks whole while it stands, and writes it from the editor once it changes", () => {
    const original = "Intro\n\nP *one*\n\nP <b>two</b>\n\nOutro\n";
    expect(run(original, "Intro\n\nQQ\n\nOutro\n", "Intro\n\nQQ\n\nOutro!\n")).toEqual({
      markdown: "Intro\n\nP *one*\n\nP <b>two</b>\n\nOutro!\n",
      changedBlocks: 1,
      rewrittenRisks: [],
    });
    expect(run(original, "Intro\n\nQQ\n\nOutro\n", "Intro\n\nQQ2\n\nOutro\n")).toEqual({
      markdown: "Intro\n\nQQ2\n\nOutro\n",
      changedBlocks: 1,
      rewrittenRisks: ["raw-html"],
    });
  });

  it("keeps loaded lines the editor never showed, wherever the edit is", () => {
    const original = "A\n\n<!-- c -->\n\nB\n";
    expect(run(original, "A\n\nB\n", "A\n\nB2\n").markdown).toBe("A\n\n<!-- c -->\n\nB2\n");
    expect(run(original, "A\n\nB\n", "A2\n\nB\n")).toEqual({ markdown: "A2\n\n<!-- c -->\n\nB\n", changedBlocks: 1, rewrittenRisks: [] });
    expect(run(original, "A\n\nB\n", "B\n")).toEqual({ markdown: "<!-- c -->\n\nB\n", changedBlocks: 0, rewrittenRisks: [] });
  });

  it("writes an editor block from nothing as the editor shows it", () => {
    expect(run("A\n\nB\n", "A\n\nX\n\nB\n", "A\n\nX\n\nB2\n").markdown).toBe("A\n\nX\n\nB2\n");
    expect(run("A\n\nB\n", "A\n\nX\n\nB\n", "A\n\nX2\n\nB\n").markdown).toBe("A\n\nX2\n\nB\n");
    // A new document: the file is empty, the editor shows its template's title.
    expect(run("", "#\n", "#\n\nBody\n")).toEqual({ markdown: "#\n\nBody\n", changedBlocks: 2, rewrittenRisks: [] });
  });

  it("writes new blocks where they were added, and a split paragraph as the edited one and a new one", () => {
    expect(run("A\n\n\nB\n", "A\n\nB\n", "A\n\nN\n\nB\n")).toEqual({ markdown: "A\n\n\nN\n\nB\n", changedBlocks: 1, rewrittenRisks: [] });
    expect(run("* A\n\n\nB\n", "- A\n\nB\n", "- A\n\nB1\n\nB2\n")).toEqual({ markdown: "* A\n\n\nB1\n\nB2\n", changedBlocks: 2, rewrittenRisks: [] });
    expect(run("N1\n", "N1\n", "N0\n\nN1\n").markdown).toBe("N0\n\nN1\n");
  });

  it("keeps a replaced block's white space, and keeps it apart from its neighbours when its kind changes", () => {
    expect(run("# H\npara\n\n\n\nEnd", "# H\n\npara\n\nEnd\n", "# H\n\npara 2\n\nEnd\n").markdown).toBe("# H\npara 2\n\n\n\nEnd");
    expect(run("# H\npara\n", "# H\n\npara\n", "H\n\npara\n").markdown).toBe("H\n\npara\n");
    expect(run("para\n# H\nnext\n", "para\n\n# H\n\nnext\n", "para\n\nH\n\nnext\n").markdown).toBe("para\n\nH\n\nnext\n");
  });

  it.each([
    ["LF", "\n"],
    ["CRLF", "\r\n"],
    ["CR", "\r"],
  ])("keeps a new block apart from the loaded block after it (%s)", (_name, eol) => {
    const original = ["- a", "", "", "---", "2.0:", "---", ""].join(eol);
    const baseline = "- a\n\n---\n\n## 2.0:\n";
    expect(run(original, baseline, "- a\n\nNew\n\n---\n\n## 2.0:\n").markdown).toBe(["- a", "", "", "New", "", "---", "2.0:", "---", ""].join(eol));
  });

  it("keeps the blank lines before a removed first block", () => {
    expect(run("\n\nFirst\n\nSecond\n", "First\n\nSecond\n", "Second\n").markdown).toBe("\n\nSecond\n");
  });

  it("keeps link reference definitions of removed and replaced blocks", () => {
    const original = "See [a].\n\n[a]: https://a.test\n\nMiddle\n\n[b]: https://b.test\n\nEnd [b]\n";
    const baseline = "See [a](https://a.test).\n\nMiddle\n\nEnd [b](https://b.test)\n";
    expect(run(original, baseline, "See [a](https://a.test) now.\n\nMiddle\n\nEnd [b](https://b.test)\n").markdown).toBe(
      "See [a] now.\n\n[a]: https://a.test\n\nMiddle\n\n[b]: https://b.test\n\nEnd [b]\n",
    );
    expect(run(original, baseline, "See [a](https://a.test).\n\nEnd [b](https://b.test)\n").markdown).toBe("See [a].\n\n[a]: https://a.test\n\n[b]: https://b.test\n\nEnd [b]\n");
  });

  it("keeps link reference definitions from inside a list or quote it replaced or removed", () => {
    const original = "> [a]: https://a.test\n> Quote text\n\nSee [a].\n";
    const baseline = "> Quote text\n\nSee [a](https://a.test).\n";
    expect(run(original, baseline, "> Quote text!\n\nSee [a](https://a.test).\n").markdown).toBe("> Quote text!\n\n[a]: https://a.test\n\nSee [a].\n");
    expect(run(original, baseline, "See [a](https://a.test).\n").markdown).toBe("[a]: https://a.test\n\nSee [a].\n");
    expect(run(original, baseline, "New\n\n> Quote text\n\nSee [a](https://a.test).\n").markdown).toBe(`New\n\n${original}`);
  });

  it("writes reference links of a replaced block back as references", () => {
    const original = 'See [the guide][g], [x][] and [y]!\n\n[g]: https://g.test/a_b\n[x]: https://x.test "X"\n[y]: <https://y.test/a b>\n';
    const baseline = 'See [the guide](https://g.test/a_b), [x](https://x.test "X") and [y](<https://y.test/a b>)!\n';
    expect(run(original, baseline, baseline.replace("!", "?")).markdown).toBe(original.replace("!", "?"));
    // A link whose text or address the user changed stays as the editor wrote it.
    const edited = 'See [the guide](https://g.test/other), [X2](https://x.test "X") and [y](<https://y.test/a b>)!\n';
    expect(run(original, baseline, edited).markdown).toBe(original.replace(/^See .*\n/, 'See [the guide](https://g.test/other), [X2](https://x.test "X") and [y]!\n'));
  });

  it("treats a list written with the other bullet beside another list as untouched", () => {
    const original = "* a\n\nP\n\n* b  \n* c\n";
    expect(run(original, "- a\n\nP\n\n- b\n- c\n", "- a\n\n* b\n* c\n")).toEqual({ markdown: "* a\n\n* b  \n* c\n", changedBlocks: 0, rewrittenRisks: [] });
  });
});

describe("splitFrontMatterPrefix", () => {
  it.each([
    ["no front matter", "# T\n", "", "# T\n"],
    ["LF", "---\na: 1\n---\n\n# T\n", "---\na: 1\n---\n\n", "# T\n"],
    ["no blank line after", "+++\na = 1\n+++\n# T", "+++\na = 1\n+++\n", "# T"],
    ["empty body", "---\na: 1\n---\n", "", "---\na: 1\n---\n"],
    ["unclosed", "---\na: 1\n", "", "---\na: 1\n"],
    ["BOM and CRLF", "\uFEFF---\r\na: 1\r\n...\r\n\r\nx\r\n", "\uFEFF---\r\na: 1\r\n...\r\n\r\n", "x\r\n"],
  ])("%s", (_n, text, prefix, body) => {
    expect(splitFrontMatterPrefix(text)).toEqual({ prefix, body });
  });
});

describe("createSourceTracker", () => {
  it("holds an update that comes before the baseline and publishes it at readiness", () => {
    const t = createSourceTracker("A\n\nB\n");
    expect(t.next("A\n\nC\n")).toEqual({ publish: false, markdown: "A\n\nB\n" });
    expect(t.markReady("A\n\nB\n")).toEqual({ publish: true, markdown: "A\n\nC\n" });
    expect(t.rewriteInfo()).toEqual({ changedBlocks: 1, rewrittenRisks: [] });
  });

  it("publishes the loaded text exactly once when every edit is undone", () => {
    const original = "* a\n*  b\n\nText <mark>x</mark>\n";
    const baseline = "- a\n- b\n\nText <mark>x</mark>\n";
    const t = createSourceTracker(original);
    expect(t.markReady(baseline).publish).toBe(false);
    expect(t.next("- a\n- b\n\nText\n").publish).toBe(true);
    expect(t.rewriteInfo().rewrittenRisks).toEqual(["raw-html"]);
    expect(t.next(baseline)).toEqual({ publish: true, markdown: original });
    expect(t.rewriteInfo()).toEqual({ changedBlocks: 0, rewrittenRisks: [] });
    expect(t.next(baseline).publish).toBe(false);
  });

  it("uses an exact registration and leaves the rewrite record", () => {
    const t = createSourceTracker("A\n");
    t.markReady("A\n");
    t.next("B\n");
    expect(t.registerExact("C\n", "exact C\n")).toEqual({ publish: true, markdown: "exact C\n" });
    expect(t.next("C\n")).toEqual({ publish: false, markdown: "exact C\n" });
    expect(t.rewriteInfo().changedBlocks).toBe(1);
  });

  it("after a rebase publishes the replacement once and preserves against it", () => {
    const t = createSourceTracker("---\na: 1\n---\n\nold\n");
    t.markReady("old\n");
    t.rebase("---\nb: 2\n---\n\n* kept\n\nnew\n", "- kept\n\nnew\n");
    expect(t.next("- kept\n\nnew\n")).toEqual({ publish: true, markdown: "---\nb: 2\n---\n\n* kept\n\nnew\n" });
    expect(t.next("- kept\n\nnewer\n").markdown).toBe("---\nb: 2\n---\n\n* kept\n\nnewer\n");
  });
});

describe("splitMarkdownBlocksAfter", () => {
  const README = readFileSync(join(__dirname, "fixtures/markdown-it-readme.md"), "utf8");
  const inserts = ["x", "\n", "\n\n", "```", "# ", "- ", "> ", "<div>", "</div>", "| a |\n|---|\n", "<!-- vesk:image-ratio=1.00 -->", "    ", "===", "![a](b.png)\n"];

  const lineStarts = (text: string) => [0, ...[...text.matchAll(/\r\n|\r|\n/g)].map((m) => (m.index as number) + m[0].length)];

  it.each([
    ["LF", README, inserts],
    ["CRLF", README.replace(/\n/g, "\r\n"), [...inserts, "\r", "\r\n", "\n\r"]],
    ["CR", README.replace(/\n/g, "\r"), [...inserts.map((t) => t.replace(/\n/g, "\r")), "\r\n", "\n"]],
  ])("gives the same blocks and line starts as a whole split after random edits (%s)", (_name, start, pieces) => {
    let seed = 7;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    let previous = splitMarkdownBlocksAfter(null, start);
    let text = start;
    for (let round = 0; round < 300; round++) {
      const at = rand(text.length + 1);
      if (rand(3) === 0) {
        text = text.slice(0, at) + text.slice(Math.min(text.length, at + rand(40)));
      } else {
        text = text.slice(0, at) + pieces[rand(pieces.length)] + text.slice(at);
      }
      previous = splitMarkdownBlocksAfter(previous, text);
      expect(previous.blocks).toEqual(splitMarkdownBlocks(text));
      expect(previous.starts).toEqual(lineStarts(text));
    }
  });
});

describe("line-end tests on the end of a text", () => {
  // Every text of up to six characters from the ones that matter, checked against the same patterns
  // asked of the whole text.
  it("agree with the patterns asked of the whole text", () => {
    const wholeBlank = /(?:\r\n|(?<!\r)\n|\r(?!\n))[ \t]*(?:\r\n|(?<!\r)\n|\r)$/;
    const wholeEnd = /(?:\r\n|\r|\n)$/;
    const alphabet = ["a", "\r", "\n", " ", "\t"];
    const texts: string[] = [""];
    for (let length = 1, from = 0; length <= 6; length++) {
      const to = texts.length;
      for (let i = from; i < to; i++) for (const c of alphabet) texts.push(texts[i] + c);
      from = to;
    }
    const wrong = texts.filter((t) => endsWithBlankLine(t) !== wholeBlank.test(t) || endsWithLineEnd(t) !== wholeEnd.test(t));
    expect(wrong.map((t) => JSON.stringify(t))).toEqual([]);
  });

  it("agree when the text is put together in pieces, blank runs longer than the copy of its end included", () => {
    const cases = [
      ["para", "\n", " ".repeat(600), "\n"],
      ["para\r", "\n", "\t".repeat(300), " ".repeat(300), "\r\n"],
      ["x".repeat(700), "\r"],
      ["x".repeat(700), "\r", "\n", "y"],
      ["a\n", " ".repeat(900)],
      ["a", "\n".repeat(2)],
    ];
    for (const pieces of cases) {
      const built = new TextBuilder();
      pieces.forEach((p) => built.add(p));
      const whole = pieces.join("");
      expect(built.toString()).toBe(whole);
      expect([built.endsWithBlankLine(), built.endsWithLineEnd()]).toEqual([endsWithBlankLine(whole), endsWithLineEnd(whole)]);
    }
  });

  it.each([
    ["a paragraph and a blank line", "para\n\n", true],
    ["a blank line of spaces, CRLF", "para\r\n  \t \r\n", true],
    ["one CRLF only", "para\r\n", false],
    ["a long run of spaces after one line end", `para\n${" ".repeat(1000)}\n`, true],
    ["a long text ending in one line end", `${"x\n".repeat(5000)}y\n`, false],
  ])("%s", (_name, text, blank) => {
    expect(endsWithBlankLine(text)).toBe(blank);
  });
});
