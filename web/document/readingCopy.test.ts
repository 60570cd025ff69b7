import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  bindReadingCopy,
  copyPayloadOf,
  copyReadingSelection,
  normalizeCopyText,
  plainTextOf,
  readingCopyDeps,
  resetReadingCopyForTest,
  sanitizeCopyHtml,
} from "./readingCopy";

function html(markup: string): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = markup;
  document.body.appendChild(root);
  return root;
}

function fragmentOf(markup: string): DocumentFragment {
  const t = document.createElement("template");
  t.innerHTML = markup;
  return t.content;
}

function textPoint(root: Element, text: string, offsetInText = 0): [Node, number] {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const at = (n as Text).data.indexOf(text);
    if (at >= 0) return [n, at + offsetInText];
  }
  throw new Error(`no ${text}`);
}

function select(start: [Node, number], end: [Node, number]) {
  const r = document.createRange();
  r.setStart(...start);
  r.setEnd(...end);
  const s = document.getSelection()!;
  s.removeAllRanges();
  s.addRange(r);
}

beforeEach(() => resetReadingCopyForTest());
afterEach(() => {
  document.getSelection()?.removeAllRanges();
  document.body.innerHTML = "";
});

describe("plain text of a rendered fragment", () => {
  it.each([
    ["NUL, CR LF and lone CR", "a\0b\r\nc\rd", "ab\nc\nd"],
    ["NFC", "e\u0301", "\u00e9"],
  ])("normalises %s", (_, input, want) => {
    expect(normalizeCopyText(input)).toBe(want);
  });

  it.each([
    ["blocks end with a line feed", "<p>one</p><p>two</p>", "one\ntwo"],
    ["BR is a line feed", "a<br>b", "a\nb"],
    ["a table: cells by tabs, rows by line feeds", "<table><tr><th>h1</th><th>h2</th></tr><tr><td>a</td><td>b</td></tr></table>", "h1\th2\na\tb"],
    ["a lone row", "<tr><td>x</td><td>y</td></tr>", "x\ty"],
    ["adjacent cells outside a row", "<td>x</td><td>y</td>", "x\ty"],
    ["controls and ignored layers give nothing", '<p>keep<button>Press</button><span data-reading-copy-ignore>no</span><svg><text>s</text></svg></p><div data-pptx-reflection-layer>r</div>', "keep"],
    ["three or more line feeds become two", "<p>a</p><br><br><br><p>b</p>", "a\n\nb"],
    ["leading and trailing line feeds removed", "<br><p>x</p><br>", "x"],
    ["list items on their own lines", "<ul><li>one</li><li>two</li></ul>", "one\ntwo"],
  ])("%s", (_, markup, want) => {
    expect(plainTextOf(fragmentOf(markup))).toBe(want);
  });
});

describe("sanitised HTML", () => {
  it.each([
    ["javascript: link loses its href", '<a href="javascript:alert(1)">x</a>', "<a>x</a>"],
    ["safe links keep theirs", '<a href=" HTTPS://e.com" title="t">x</a><a href="#s">y</a><a href="mailto:a@b">z</a>', '<a href=" HTTPS://e.com">x</a><a href="#s">y</a><a href="mailto:a@b">z</a>'],
    ["colspan of digits stays, 2x goes", '<table><tbody><tr><td colspan="2" rowspan="2x" class="c">a</td></tr></tbody></table>', '<table><tbody><tr><td colspan="2">a</td></tr></tbody></table>'],
    ["a button disappears with its label", "<p>text<button>Label</button></p>", "<p>text</p>"],
    ["unknown elements are unwrapped, attributes dropped", '<p style="color:red" onclick="x()"><span class="k">in <b>bold</b></span></p>', "<p>in <b>bold</b></p>"],
    ["ignored subtree removed", '<p>a<span data-reading-copy-ignore><b>hidden</b></span></p>', "<p>a</p>"],
    ["images and scripts go", '<p><img src="x" onerror="y">t<script>bad()</script></p>', "<p>t</p>"],
  ])("%s", (_, markup, want) => {
    expect(sanitizeCopyHtml(fragmentOf(markup))).toBe(want);
  });
});

describe("copy payload of a selection", () => {
  const TABLE =
    "<table><tr><td>a1 text</td><td>b1</td><td>c1</td></tr>" +
    "<tr><td>a2</td><td>b2</td><td>c2</td></tr>" +
    "<tr><td>a3</td><td>b3 more</td><td>c3</td></tr></table>";

  it("across three cells of a row: the three texts joined by tabs", () => {
    const root = html(TABLE);
    select(textPoint(root, "a1 text"), textPoint(root, "c1", 2));
    expect(copyPayloadOf(root)!.plain).toBe("a1 text\tb1\tc1");
  });

  it("from the middle of one cell into the middle of a cell two rows down", () => {
    const root = html(TABLE);
    select(textPoint(root, "a1 text", 3), textPoint(root, "b3 more", 2));
    expect(copyPayloadOf(root)!.plain).toBe("text\tb1\tc1\na2\tb2\tc2\na3\tb3");
  });

  it("a range leaving the table uses the plain-text rule", () => {
    const root = html(`<p>before</p>${TABLE}`);
    select(textPoint(root, "before"), textPoint(root, "b1", 2));
    expect(copyPayloadOf(root)!.plain).toBe("before\na1 text\tb1");
  });

  it("a selection of line breaks alone gives no payload", () => {
    const root = html("<p>a<br><br>b</p>");
    const p = root.firstChild!;
    select([p, 1], [p, 3]);
    expect(copyPayloadOf(root)).toBeNull();
  });

  it("a selection outside the root gives no payload", () => {
    const root = html("<p>inside</p>");
    const other = html("<p>outside</p>");
    select(textPoint(other, "outside"), textPoint(other, "outside", 7));
    expect(copyPayloadOf(root)).toBeNull();
  });
});

function copyEvent() {
  const data = new Map<string, string>();
  const e = new Event("copy", { bubbles: true, cancelable: true }) as ClipboardEvent;
  Object.defineProperty(e, "clipboardData", {
    value: { setData: (type: string, value: string) => data.set(type, value) },
  });
  return { e, data };
}

describe("bindReadingCopy", () => {
  it("takes over the copy event with clean text and HTML", () => {
    const root = html('<p>Hello <a href="javascript:x">world</a><button>b</button></p>');
    const unbind = bindReadingCopy(root);
    select(textPoint(root, "Hello"), textPoint(root, "world", 5));
    const { e, data } = copyEvent();
    root.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect(data.get("text/plain")).toBe("Hello world");
    expect(data.get("text/html")).toBe("Hello <a>world</a>");
    unbind();
  });

  it("leaves the web view's own copy to a selection of line breaks", () => {
    const root = html("<p>a<br><br>b</p>");
    const unbind = bindReadingCopy(root);
    select([root.firstChild!, 1], [root.firstChild!, 3]);
    const { e, data } = copyEvent();
    root.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(false);
    expect(data.size).toBe(0);
    unbind();
  });
});

describe("copyReadingSelection", () => {
  let writes: string[];
  beforeEach(() => {
    writes = [];
  });

  function clipboard(rich: "ok" | "fail" | "absent", plain: "ok" | "fail") {
    readingCopyDeps.clipboard = () =>
      ({
        write: async () => {
          if (rich === "fail") throw new Error("denied");
          writes.push("rich");
        },
        writeText: async (text: string) => {
          if (plain === "fail") throw new Error("denied");
          writes.push(`plain:${text}`);
        },
      }) as unknown as Clipboard;
    readingCopyDeps.clipboardItem = () =>
      rich === "absent" ? undefined : (class {
        constructor(public items: unknown) {}
      } as unknown as typeof ClipboardItem);
  }

  function selectInBoundRoot() {
    const root = html("<p>copy me</p>");
    const unbind = bindReadingCopy(root);
    select(textPoint(root, "copy me"), textPoint(root, "copy me", 7));
    document.dispatchEvent(new Event("selectionchange"));
    return unbind;
  }

  it("is false with no reading selection", async () => {
    clipboard("ok", "ok");
    expect(await copyReadingSelection()).toBe(false);
    expect(writes).toEqual([]);
  });

  it.each([
    ["rich clipboard", "ok", "ok", "ok", ["rich"], true],
    ["no rich items: plain text", "absent", "ok", "ok", ["plain:copy me"], true],
    ["rich fails: plain text", "fail", "ok", "ok", ["plain:copy me"], true],
    ["web clipboard fails: the shell's plugin", "fail", "fail", "ok", ["plugin:copy me"], true],
    ["every route fails", "fail", "fail", "fail", [], false],
  ] as const)("%s", async (_, rich, plain, plugin, want, ok) => {
    clipboard(rich, plain);
    readingCopyDeps.invoke = vi.fn(async (name: string, args: Record<string, unknown>) => {
      expect(name).toBe("plugin:clipboard-manager|write_text");
      if (plugin === "fail") throw new Error("no");
      writes.push(`plugin:${args.text}`);
    });
    const unbind = selectInBoundRoot();
    expect(await copyReadingSelection()).toBe(ok);
    expect(writes).toEqual(want);
    unbind();
  });

  it("unbinding the root that holds the reading selection clears it", async () => {
    clipboard("ok", "ok");
    const unbind = selectInBoundRoot();
    unbind();
    expect(await copyReadingSelection()).toBe(false);
  });
});
