import { afterEach, describe, expect, it } from "vitest";
import { TextSelection } from "@milkdown/kit/prose/state";
import { calloutKindOf, insertCalloutTransaction } from "./callouts";
import { clipboardTextOf } from "./clipboardText";
import { imageWidthFromDrag, isForeignLocalImage, isRelativeLocalImage, rebaseRelativeImages, replaceOutsideCode, safeImageSource, type WidthDrag } from "./images";
import { caretAfter, createTestEditor, type TestEditor } from "./testEditor";

describe("imageWidthFromDrag", () => {
  const drag = (over: Partial<WidthDrag> = {}): WidthDrag => ({ startWidth: 200, side: "right", centered: false, maxWidth: 600, aspect: 0.5, originHeight: 100, ...over });
  it.each([
    ["right handle right", drag(), 50, { width: 250, height: 125, ratio: 1.25 }],
    ["left handle right narrows", drag({ side: "left" }), 50, { width: 150, height: 75, ratio: 0.75 }],
    ["a centred image grows on both sides", drag({ centered: true }), 50, { width: 300, height: 150, ratio: 1.5 }],
    ["never wider than the block", drag(), 1000, { width: 600, height: 300, ratio: 3 }],
    ["never narrower than 80 px", drag(), -1000, { width: 80, height: 40, ratio: 0.4 }],
    ["a block narrower than 80 px is the floor", drag({ maxWidth: 60 }), -1000, { width: 60, height: 30, ratio: 0.3 }],
  ])("%s", (_n, d, dx, expected) => {
    expect(imageWidthFromDrag(d, dx)).toEqual(expected);
  });
  it.each([
    ["no aspect", drag({ aspect: 0 })],
    ["no origin height", drag({ originHeight: 0 })],
    ["no block width", drag({ maxWidth: 0 })],
    ["an aspect that is not a number", drag({ aspect: Number.NaN })],
  ])("refused: %s", (_n, d) => {
    expect(imageWidthFromDrag(d, 10)).toBeNull();
  });
});

describe("safeImageSource", () => {
  it.each([
    [" https://x.test/a.png ", "https://x.test/a.png"],
    ["javascript:alert(1)", null],
    ["JavaScript:alert(1)", null],
    ["data:text/html;base64,PHA+", null],
    ["data:image/svg+xml,<svg/>", "data:image/svg+xml,<svg/>"],
    ["data:image/png;base64,iVBO", "data:image/png;base64,iVBO"],
    ["C:\\pics\\a.png", "C:\\pics\\a.png"],
    ["../img/a.png", "../img/a.png"],
    ["file:///tmp/a.png", "file:///tmp/a.png"],
    ["a\u0000.png", null],
    ["", null],
    ["ftp://x.test/a.png", null],
  ])("%j", (input, expected) => {
    expect(safeImageSource(input)).toBe(expected);
  });
});

describe("local image paths", () => {
  it.each([
    ["img/a.png", true],
    ["img/a.PNG?x=1#f", true],
    ["/abs/a.png", false],
    ["C:/a.png", false],
    ["https://x/a.png", false],
    ["notes.md", false],
    ["  ", false],
  ])("isRelativeLocalImage(%j)", (ref, expected) => {
    expect(isRelativeLocalImage(ref)).toBe(expected);
  });

  it.each([
    ["/home/u/pics/a.png", "/docs/note.md", true],
    ["/docs/note.assets/a.png", "/docs/note.md", false],
    ["C:\\pics\\a.jpg", "C:\\docs\\note.md", true],
    ["//server/a.png", "/docs/note.md", false],
    ["img/a.png", "/docs/note.md", false],
    ["/home/u/a.txt", "/docs/note.md", false],
  ])("isForeignLocalImage(%j, %j)", (src, doc, expected) => {
    expect(isForeignLocalImage(src, doc)).toBe(expected);
  });

  it.each([
    ["a Markdown target with a space goes in angle brackets", "![x](img/a%20b.png)", "![x](</docs/img/a b.png>)"],
    ["an absolute or web target stays", "![x](/abs.png) ![y](https://x/y.png)", "![x](/abs.png) ![y](https://x/y.png)"],
    ["code is left alone", "`![x](img/a.png)`\n\n```\n![y](img/b.png)\n```\n![z](img/c.png)", "`![x](img/a.png)`\n\n```\n![y](img/b.png)\n```\n![z](/docs/img/c.png)"],
    ["an img element's source", '<img src="img/a&quot;.png" alt="q">', '<img src="/docs/img/a&quot;.png" alt="q">'],
    ["a quote in a decoded img source", '<img src="img/a%22b.png">', '<img src="/docs/img/a%22b.png">'],
  ])("rebaseRelativeImages: %s", (_n, text, expected) => {
    expect(rebaseRelativeImages(text, "/docs/note.md")).toBe(expected);
  });

  it("replaceOutsideCode skips code and awaits each replacement in order", async () => {
    const seen: string[] = [];
    const out = await replaceOutsideCode("a `a` a", /a/, async (m) => {
      seen.push(String(m.index));
      return "b";
    });
    expect(out).toBe("b `a` b");
    expect(seen).toEqual(["0", "6"]);
  });
});

describe("callouts and the plain text of copies", () => {
  let ed: TestEditor | null = null;
  afterEach(async () => {
    await ed?.destroy();
    ed = null;
  });

  it("decorates callouts, also after an edit elsewhere", async () => {
    ed = await createTestEditor("> [!WARNING]\n>\n> careful\n\n> plain quote\n\ntext\n");
    const callouts = () => Array.from(ed!.host.querySelectorAll("blockquote")).map((q) => q.className);
    expect(callouts()).toEqual(["crepe-callout crepe-callout-warning", ""]);
    expect(ed.host.querySelector(".crepe-callout-tag")?.textContent).toBe("[!WARNING]");
    caretAfter(ed.view, "text");
    ed.view.dispatch(ed.view.state.tr.insertText("!"));
    expect(callouts()).toEqual(["crepe-callout crepe-callout-warning", ""]);
    caretAfter(ed.view, "plain quote");
    ed.view.dispatch(ed.view.state.tr.insertText(" [!TIP]"));
    expect(callouts()[1]).toBe("");
  });

  it("insertCallout makes the caret's paragraph a callout and saves its marker unescaped", async () => {
    ed = await createTestEditor("first\n\nsecond\n");
    caretAfter(ed.view, "second");
    const tr = insertCalloutTransaction(ed.view.state, "tip")!;
    ed.view.dispatch(tr);
    const quote = ed.view.state.doc.child(1);
    expect(calloutKindOf(quote)).toBe("tip");
    expect(ed.view.state.selection.$from.parent.content.size).toBe(0);
    expect(ed.view.state.selection.$from.node(1)).toBe(quote);
    expect(ed.host.querySelector("blockquote")?.className).toBe("crepe-callout crepe-callout-tip");
  });

  it.each([
    ["two paragraphs, one blank line between", "one  \n\ntwo\n", ["one", "two"], "one\n\ntwo"],
    ["a hard break is a line feed", "a\\\nb\n", ["a", "b"], "a\nb"],
    ["a list gives one item a line", "- x\n- y\n  - z\n", ["x", "z"], "x\ny\nz"],
    ["a table's rows are tab separated", "| a | b |\n| - | - |\n| c | d |\n", ["a", "d"], "a\tb\nc\td"],
  ])("%s", async (_n, markdown, [from, to], expected) => {
    ed = await createTestEditor(markdown);
    const find = (text: string, end: boolean) => {
      let at = -1;
      ed!.view.state.doc.descendants((node, pos) => {
        if (at < 0 && node.isText && node.text!.includes(text)) at = pos + node.text!.indexOf(text) + (end ? text.length : 0);
        return at < 0;
      });
      return at;
    };
    const sel = TextSelection.create(ed.view.state.doc, find(from, false), find(to, true));
    expect(clipboardTextOf(sel.content())).toBe(expected);
  });
});
