// Paste, image insertion and callouts in the real editor: what reaches the saved file, and that nothing
// but the touched block changes.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { createRoot, type Root } from "react-dom/client";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { undo } from "@milkdown/kit/prose/history";
import { LanguageProvider } from "../../../document/language";
import { editorViewOf, MarkdownEditor, type MarkdownEditorProps } from "./MarkdownEditor";
import { insertCalloutTransaction } from "./callouts";
import { caretBelowImage, imagesAtTarget } from "./clipboard";
import { setImageRatio, updateImageBlock } from "./images";
import { stubLayoutObservers } from "./testEditor";

const files = vi.hoisted(() => new Map<string, string>());
vi.mock("../../../base/ipc", async (original) => ({
  ...(await original<typeof import("../../../base/ipc")>()),
  invokeCommand: async (name: string, args: { path: string }) => {
    if (name !== "file_to_data_uri") throw new Error("unexpected command " + name);
    const uri = files.get(args.path);
    if (uri === undefined) throw new Error("No such file or directory (os error 2)");
    return uri;
  },
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
stubLayoutObservers();
// jsdom has no clipboard events; the editor only reads `clipboardData` from them.
if (!("ClipboardEvent" in globalThis)) Object.assign(globalThis, { ClipboardEvent: class extends Event {} });
if (!("DragEvent" in globalThis)) Object.assign(globalThis, { DragEvent: class extends Event {} });
// Loading the README into the real editor takes seconds on a loaded machine.
vi.setConfig({ testTimeout: 120_000 });

const README = readFileSync(join(__dirname, "fixtures/markdown-it-readme.md"), "utf8");
const PNG = "data:image/png;base64,iVBORw0KGgo=";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
async function until(check: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 1000; i++) {
    if (check()) return;
    await sleep(10);
  }
  throw new Error("gave up waiting for " + what);
}

interface Mounted {
  view: EditorView;
  changes: string[];
  host: HTMLElement;
}

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  files.clear();
});
afterEach(async () => {
  root.unmount();
  host.remove();
  await sleep(20);
});

async function mount(value: string, props: Partial<MarkdownEditorProps> = {}): Promise<Mounted> {
  const changes: string[] = [];
  let ready = false;
  root.render(
    <LanguageProvider lang="en">
      <MarkdownEditor value={value} onChange={(m) => changes.push(m)} onReady={() => (ready = true)} {...props} />
    </LanguageProvider>,
  );
  await until(() => ready, "the editor");
  const view = editorViewOf(host.querySelector(".milkdown-host") as Element) as EditorView;
  return { view, changes, host: host.querySelector(".milkdown-host") as HTMLElement };
}

function imageSources(view: EditorView): string[] {
  const out: string[] = [];
  view.state.doc.forEach((n) => n.type.name === "image-block" && out.push(n.attrs.src as string));
  return out;
}

function publishNow(): void {
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", code: "KeyS", ctrlKey: true, bubbles: true, cancelable: true }));
}

function notice(): string | null {
  return host.querySelector(".editor-notice")?.textContent ?? null;
}

function posOf(view: EditorView, text: string, end = true): number {
  let at = -1;
  view.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text!.includes(text)) at = pos + node.text!.indexOf(text) + (end ? text.length : 0);
    return at < 0;
  });
  if (at < 0) throw new Error(`no text ${JSON.stringify(text)}`);
  return at;
}

function caretAt(view: EditorView, pos: number): void {
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));
}

// The top-level empty paragraph after the block holding `text`, made for the paste.
function emptyLineAfter(view: EditorView, text: string): void {
  const after = view.state.doc.resolve(posOf(view, text)).after(1);
  const tr = view.state.tr.insert(after, view.state.schema.nodes.paragraph.create());
  view.dispatch(tr.setSelection(TextSelection.create(tr.doc, after + 1)));
}

interface ClipboardContent {
  html?: string;
  text?: string;
  files?: File[];
}

function paste(view: EditorView, { html = "", text = "", files = [] }: ClipboardContent): Event {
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
  return e;
}

function pngFile(name = "shot.png", size?: number): File {
  const file = new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])], name, { type: "image/png" });
  if (size !== undefined) Object.defineProperty(file, "size", { value: size });
  return file;
}

// Lines of `after` that differ from `before`, as [first changed line, lines removed, lines added].
function lineDiff(before: string, after: string): { from: number; removed: string[]; added: string[] } {
  const a = before.split("\n");
  const b = after.split("\n");
  let p = 0;
  while (p < a.length && p < b.length && a[p] === b[p]) p++;
  let s = 0;
  while (s < a.length - p && s < b.length - p && a[a.length - 1 - s] === b[b.length - 1 - s]) s++;
  return { from: p, removed: a.slice(p, a.length - s), added: b.slice(p, b.length - s) };
}

function trimBlankLines(lines: string[]): string[] {
  const out = [...lines];
  while (out.length && out[0] === "") out.shift();
  while (out.length && out[out.length - 1] === "") out.pop();
  return out;
}

describe("a paste or image gesture on one block of a real README changes only that block", () => {
  // The README paragraph the gestures work next to, and its line.
  const anchorLine = README.split("\n").findIndex((l) => l.startsWith("__[Live demo]"));

  const rows: [name: string, gesture: (m: Mounted) => Promise<void> | void, added: string[]][] = [
    [
      "pasted web HTML with a token colour",
      ({ view }) => {
        emptyLineAfter(view, "Live demo");
        paste(view, { html: '<meta charset="utf-8"><p>Hi <span style="color: rgb(216, 57, 49)">red</span></p>', text: "Hi red" });
      },
      ["", 'Hi <span data-vesk-text-color="red" style="color:#d83931">red</span>'],
    ],
    [
      "a PNG pasted into an empty line",
      async ({ view }) => {
        emptyLineAfter(view, "Live demo");
        paste(view, { files: [pngFile()] });
        await until(() => view.state.doc.toString().includes("image-block"), "the image block");
      },
      ["", `![](${"data:image/png;base64,iVBORw0KGgo="})`, "<!-- vesk:image-ratio=1.00 -->"],
    ],
    [
      "Markdown with a ratio comment pasted as text",
      ({ view }) => {
        emptyLineAfter(view, "Live demo");
        paste(view, { text: "![Cat](https://x.test/c.png)\n<!-- vesk:image-ratio=0.5 -->\n" });
      },
      ["", "![Cat](https://x.test/c.png)", "<!-- vesk:image-ratio=0.50 -->"],
    ],
    [
      "an image dropped below the paragraph",
      ({ view }) => {
        const index = view.state.doc.resolve(posOf(view, "Live demo")).index(0);
        view.dispatch(imagesAtTarget(view.state, [PNG], { index, lowerHalf: true }, false)!);
      },
      ["", `![](${PNG})`, "<!-- vesk:image-ratio=1.00 -->"],
    ],
    [
      "a callout made of the paragraph",
      ({ view }) => {
        emptyLineAfter(view, "Live demo");
        view.dispatch(insertCalloutTransaction(view.state, "warning")!);
        view.dispatch(view.state.tr.insertText("Careful"));
      },
      ["", "> [!WARNING]", ">", "> Careful"],
    ],
  ];

  it.each(rows)("%s", async (_name, gesture, added) => {
    const m = await mount(README);
    await gesture(m);
    publishNow();
    const saved = m.changes.at(-1)!;
    const diff = lineDiff(README, saved);
    // Lines were added after the anchor paragraph and nothing else changed.
    // (Where a blank line goes, before or after the new block, is the diff's choice.)
    expect([anchorLine + 1, anchorLine + 2]).toContain(diff.from);
    expect(diff.removed).toEqual([]);
    expect(trimBlankLines(diff.added)).toEqual(trimBlankLines(added));
    while (undo(m.view.state, m.view.dispatch));
    publishNow();
    expect(m.changes.at(-1)).toBe(README);
  });

  it("an image's width and source change only its own lines", async () => {
    const doc = "Intro\n\n![Cat](https://x.test/c.png)\n<!-- vesk:image-ratio=0.50 -->\n\n  Odd  spacing kept\n";
    const m = await mount(doc);
    let imagePos = -1;
    m.view.state.doc.forEach((n, pos) => {
      if (n.type.name === "image-block") imagePos = pos;
    });
    m.view.dispatch(setImageRatio(m.view.state, imagePos, 1.25)!);
    publishNow();
    expect(m.changes.at(-1)).toBe(doc.replace("0.50", "1.25"));
    const node = m.view.state.doc.nodeAt(imagePos)!;
    expect(updateImageBlock(m.view.state, { pos: imagePos, nodeSize: node.nodeSize }, { src: "javascript:alert(1)" })).toBeNull();
    expect(updateImageBlock(m.view.state, { pos: imagePos, nodeSize: node.nodeSize + 1 }, { caption: "x" })).toBeNull();
    m.view.dispatch(updateImageBlock(m.view.state, { pos: imagePos, nodeSize: node.nodeSize }, { src: "img/c.png", caption: " Dog " })!);
    publishNow();
    expect(m.changes.at(-1)).toBe(doc.replace("0.50", "1.25").replace("![Cat](https://x.test/c.png)", "![Dog](img/c.png)"));
  });
});

describe("paste rules", () => {
  it("foreign HTML that lost styles shows the notice; pasted table cells carry no left alignment", async () => {
    const m = await mount("Start\n");
    emptyLineAfter(m.view, "Start");
    paste(m.view, { html: '<table style="border:1px"><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table>', text: "A\tB" });
    await until(() => notice() === "Unsupported external styles were removed; the text was kept", "the notice");
    publishNow();
    expect(m.changes.at(-1)).toMatch(/\| A +\| B +\|\n\| -+ \| -+ \|\n\| 1 +\| 2 +\|/);
  });

  // Pasted HTML carries no item labels. They were set afterwards, one step per item (thousands of steps
  // for a long paste, each copying the document's top level), and not at all when the paste ended the
  // document, where the items showed bullets in a numbered list.
  it.each([
    ["between two paragraphs", "Start\n\nEnd\n", "\n\nEnd\n"],
    ["at the end of the document", "Start\n", "\n"],
  ])("pasted ordered lists arrive numbered in the paste's own step (%s)", async (_where, doc, rest) => {
    const m = await mount(doc);
    emptyLineAfter(m.view, "Start");
    const proto = Object.getPrototypeOf(m.view.state) as { applyTransaction: (tr: unknown) => { transactions: { steps: { toJSON(): { stepType: string } }[] }[] } };
    const apply = proto.applyTransaction;
    const kinds: string[] = [];
    proto.applyTransaction = function (this: unknown, tr: unknown) {
      const out = apply.call(this, tr);
      for (const t of out.transactions) for (const step of t.steps) kinds.push(step.toJSON().stepType);
      return out;
    };
    try {
      paste(m.view, { html: "<ol><li>one</li><li>two<ol><li>inner a</li><li>inner b</li></ol></li><li>three</li></ol><ul><li>dot</li></ul>", text: "one" });
    } finally {
      proto.applyTransaction = apply;
    }
    expect(kinds.filter((k) => k === "replaceAround")).toEqual([]);
    const labels: string[] = [];
    m.view.state.doc.descendants((node) => {
      if (node.type.name === "list_item") labels.push(`${node.attrs.listType} ${node.attrs.label}`);
    });
    expect(labels).toEqual(["ordered 1.", "ordered 2.", "ordered 1.", "ordered 2.", "ordered 3.", "bullet •"]);
    publishNow();
    expect(m.changes.at(-1)).toBe("Start\n\n1. one\n2. two\n   1. inner a\n   2. inner b\n3. three\n\n- dot" + rest);
  });

  // WebKitGTK fetches a type from the system clipboard on every read: megabytes of HTML read by each
  // listener in turn cost more than the rest of the paste.
  it("a paste reads each clipboard type once, whichever listeners look at it", async () => {
    const m = await mount("Start\n\nEnd\n");
    emptyLineAfter(m.view, "Start");
    const reads = new Map<string, number>();
    const content: Record<string, string> = { "text/html": "<p>Pasted <b>bold</b> text</p>", "text/plain": "Pasted bold text" };
    // What the engine hands the page: the reading method lives on the object's prototype.
    class SystemClipboard {
      files = [];
      items = [];
      types = Object.keys(content);
      setData() {}
      getData(type: string) {
        reads.set(type, (reads.get(type) ?? 0) + 1);
        return content[type] ?? "";
      }
    }
    const e = new ClipboardEvent("paste", { bubbles: true, cancelable: true });
    Object.defineProperty(e, "clipboardData", { value: new SystemClipboard() });
    m.view.dom.dispatchEvent(e);
    expect([...reads].filter(([, n]) => n > 1)).toEqual([]);
    expect(reads.get("text/html")).toBe(1);
    publishNow();
    expect(m.changes.at(-1)).toBe("Start\n\nPasted **bold** text\n\nEnd\n");
  });

  it("a hostile paste runs nothing and changes nothing but the paste", async () => {
    const canary = globalThis as { __vesk_canary?: number };
    delete canary.__vesk_canary;
    const m = await mount("Keep   this\n\nStart\n");
    emptyLineAfter(m.view, "Start");
    const hostile = readFileSync(join(__dirname, "../../../../tests/fixtures/paste/hostile.html"), "utf8");
    paste(m.view, { html: hostile, text: "x" });
    await sleep(50);
    publishNow();
    const saved = m.changes.at(-1)!;
    expect(canary.__vesk_canary).toBeUndefined();
    expect(saved.startsWith("Keep   this\n\nStart\n")).toBe(true);
    expect(saved).not.toMatch(/javascript:|vbscript:|data:text|onerror|<script|srcdoc/i);
  });

  it("image files into a line with text are left to the editor library's upload; the line keeps its text", async () => {
    const m = await mount("Start\n");
    caretAt(m.view, posOf(m.view, "Start"));
    paste(m.view, { files: [pngFile()] });
    await until(() => imageSources(m.view).length === 1, "the library's image block");
    expect(m.view.state.doc.child(0).textContent).toBe("Start");
  });

  it("an image over 50 MiB is refused with the image notice and the line stays", async () => {
    const m = await mount("Start\n");
    emptyLineAfter(m.view, "Start");
    paste(m.view, { files: [pngFile("big.png", 50 * 1024 * 1024 + 1)] });
    await until(() => notice() === "Couldn't insert this image", "the error notice");
    expect(m.view.state.doc.toString()).not.toContain("image-block");
  });

  it("two images into an empty last line: both go in, a paragraph follows, one notice counts them", async () => {
    const m = await mount("Start\n");
    emptyLineAfter(m.view, "Start");
    paste(m.view, { files: [pngFile("a.png"), pngFile("b.png")] });
    await until(() => notice() === "2 images inserted", "the notice");
    const names: string[] = [];
    m.view.state.doc.forEach((n) => names.push(n.type.name));
    expect(names).toEqual(["paragraph", "image-block", "image-block", "paragraph"]);
    expect(m.view.state.selection.$from.index(0)).toBe(3);
  });

  it("pasted local images become part of the document once, through one published change", async () => {
    files.set("/pics/cat.png", PNG);
    const m = await mount("![Same](img/same.png)\n<!-- vesk:image-ratio=1.00 -->\n\nStart\n", { documentPath: "/docs/note.md" });
    emptyLineAfter(m.view, "Start");
    const html = '<div data-pm-slice="0 0 []"><img data-type="image-block" src="/pics/cat.png"><img data-type="image-block" src="/docs/img/same.png"><img data-type="image-block" src="/pics/missing.png"></div>';
    paste(m.view, { html, text: "" });
    await until(() => imageSources(m.view).includes(PNG), "the inlined image");
    await until(() => m.changes.some((c) => c.includes("data:image/png")), "the published change");
    const saved = m.changes.at(-1)!;
    expect(saved).toContain(`![](${PNG})`);
    expect(saved).toContain("![](img/same.png)");
    expect(saved).toContain("![](/pics/missing.png)");
  });

  it("copying makes relative images absolute against the document's folder", async () => {
    const m = await mount("![Cat](img/a%20b.png)\n<!-- vesk:image-ratio=1.00 -->\n", { documentPath: "/docs/note.md" });
    const store = new Map<string, string>([["text/plain", "![Cat](img/a%20b.png)"], ["text/html", '<img src="img/a%20b.png">']]);
    const e = new Event("copy", { bubbles: true, cancelable: true });
    Object.defineProperty(e, "clipboardData", { value: { getData: (t: string) => store.get(t) ?? "", setData: (t: string, v: string) => store.set(t, v) } });
    m.host.dispatchEvent(e);
    expect(store.get("text/plain")).toBe("![Cat](</docs/img/a b.png>)");
    expect(store.get("text/html")).toBe('<img src="/docs/img/a b.png">');
  });

  it("a native drop of image paths inserts them in order where they were dropped", async () => {
    files.set("/p/1.png", PNG + "1");
    files.set("/p/2.png", PNG + "2");
    files.set("/p/3.png", PNG + "3");
    const m = await mount("one\n\ntwo\n");
    window.dispatchEvent(new CustomEvent("vesk:editor-image-drop", { detail: { paths: ["/p/1.png", "/p/2.png", "/p/3.png"], clientX: 0, clientY: 0 } }));
    await until(() => notice() === "3 images inserted", "the notice");
    expect(imageSources(m.view)).toEqual([PNG + "1", PNG + "2", PNG + "3"]);
  });

  it("a dropped file that is not an image fails with the drop notice", async () => {
    files.set("/p/a.png", "data:application/octet-stream;base64,AA==");
    const m = await mount("one\n");
    window.dispatchEvent(new CustomEvent("vesk:editor-image-drop", { detail: { paths: ["/p/a.png"], clientX: 0, clientY: 0 } }));
    await until(() => notice() === "Couldn't insert this image", "the notice");
    expect(m.view.state.doc.toString()).not.toContain("image-block");
  });

  it("Enter in an image's address field puts the caret below it, making a paragraph only when none follows", async () => {
    const m = await mount("![A](a.png)\n<!-- vesk:image-ratio=1.00 -->\n\n![B](b.png)\n<!-- vesk:image-ratio=1.00 -->\n\ntext\n");
    const positions: number[] = [];
    m.view.state.doc.forEach((n, pos) => n.type.name === "image-block" && positions.push(pos));
    m.view.dispatch(caretBelowImage(m.view.state, positions[0])!);
    const names: string[] = [];
    m.view.state.doc.forEach((n) => names.push(n.type.name));
    expect(names).toEqual(["image-block", "paragraph", "image-block", "paragraph"]);
    expect(m.view.state.selection.$from.index(0)).toBe(1);
    const second = m.view.state.doc.child(0).nodeSize + m.view.state.doc.child(1).nodeSize;
    m.view.dispatch(caretBelowImage(m.view.state, second)!);
    expect(m.view.state.doc.childCount).toBe(4);
    expect(m.view.state.selection.$from.parent.textContent).toBe("text");
    const empty = m.view.state.tr.setNodeMarkup(second, undefined, { ...m.view.state.doc.child(2).attrs, src: "" });
    m.view.dispatch(empty);
    expect(caretBelowImage(m.view.state, second)).toBeNull();
  });

  it("an empty paste event (WebKitGTK with an image another program copied) reads the image from the asynchronous clipboard", async () => {
    const blob = new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: "image/png" });
    const read = vi.fn(async () => [{ types: ["image/png"], getType: async () => blob }]);
    Object.defineProperty(navigator, "clipboard", { value: { read }, configurable: true });
    try {
      const m = await mount("Start\n");
      emptyLineAfter(m.view, "Start");
      paste(m.view, {});
      await until(() => imageSources(m.view).length === 1, "the image block");
      expect(imageSources(m.view)[0]).toMatch(/^data:image\/png;base64,/);
      // Text in the line: nothing is read.
      caretAt(m.view, posOf(m.view, "Start"));
      paste(m.view, {});
      // The editor's own paste of nothing ends in a timer of its own; it runs out before the editor goes.
      await sleep(150);
      expect(read).toHaveBeenCalledTimes(1);
    } finally {
      Reflect.deleteProperty(navigator, "clipboard");
    }
  });

  it("text in a paste event that lists no types (WebKitGTK) is pasted as text, not read as an image", async () => {
    const read = vi.fn(async () => []);
    Object.defineProperty(navigator, "clipboard", { value: { read }, configurable: true });
    try {
      const m = await mount("Start\n");
      for (const [text, shows] of [
        ["plain words", "plain words"],
        ["https://x.test/page", "https://x.test/page"],
      ]) {
        emptyLineAfter(m.view, "Start");
        const e = new ClipboardEvent("paste", { bubbles: true, cancelable: true });
        const data = { getData: (t: string) => (t === "text/plain" ? text : ""), setData: () => {}, files: [], items: [], types: [] };
        Object.defineProperty(e, "clipboardData", { value: data });
        m.view.dom.dispatchEvent(e);
        await until(() => m.view.state.doc.textContent.includes(shows), `the pasted ${text}`);
      }
      expect(read).not.toHaveBeenCalled();
    } finally {
      Reflect.deleteProperty(navigator, "clipboard");
    }
  });

  it("Markdown with a ratio comment pasted into a code block stays text", async () => {
    const m = await mount("```\ncode\n```\n");
    caretAt(m.view, posOf(m.view, "code"));
    paste(m.view, { text: "![Cat](c.png)\n<!-- vesk:image-ratio=0.5 -->" });
    await sleep(100);
    expect(imageSources(m.view)).toEqual([]);
    expect(m.view.state.doc.child(0).textContent).toContain("<!-- vesk:image-ratio=0.5 -->");
  });
});
