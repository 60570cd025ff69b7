// The link tools in the real editor: the paste of a URL, the link toolbar's actions, the display picker and
// the rich-link dialog, each with its refusals. Shell commands (opener, file dialog) are recorded.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { mountEditor, publishNow, unmountEditor, type Mounted } from "../corpusCheck";
import { linkAt } from "../richLinks";
import { nodeToolbarOf } from "./NodeToolbar";
import { linkToolbarPlacement, linkToolsOf, pastedPickerPlacement, richLinkOpener, toolbarPickerPlacement, type LinkTools } from "./linkTools";

const calls = vi.hoisted(() => ({ list: [] as { name: string; args: Record<string, unknown> }[], dialog: null as unknown }));
vi.mock("../../../../base/ipc", async (original) => ({
  ...(await original<typeof import("../../../../base/ipc")>()),
  invokeCommand: async (name: string, args: Record<string, unknown>) => {
    calls.list.push({ name, args });
    if (name === "plugin:dialog|open") {
      if (calls.dialog instanceof Error) throw calls.dialog;
      return calls.dialog;
    }
    if (name === "plugin:opener|open_url") return null;
    throw new Error("unexpected command " + name);
  },
}));

if (!("ClipboardEvent" in globalThis)) Object.assign(globalThis, { ClipboardEvent: class extends Event {} });
const noBox = { left: 0, right: 0, top: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0, toJSON: () => ({}) };
Object.assign(Range.prototype, { getClientRects: () => [], getBoundingClientRect: () => noBox });

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

let m: Mounted | null = null;
beforeEach(() => {
  calls.list = [];
  calls.dialog = null;
});
afterEach(async () => {
  vi.unstubAllGlobals();
  if (m) await unmountEditor(m);
  m = null;
});

async function open(markdown: string): Promise<{ m: Mounted; view: EditorView; tools: LinkTools; host: HTMLElement }> {
  m = await mountEditor(markdown);
  const host = m.host.querySelector(".milkdown-host") as HTMLElement;
  return { m, view: m.view, tools: linkToolsOf(host)!, host };
}

const notice = () => m?.host.querySelector(".editor-notice")?.textContent ?? null;

// React draws on its own schedule: wait until the page shows what is expected.
async function until(check: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 2000; i++) {
    if (check()) return;
    await sleep(5);
  }
  throw new Error("gave up waiting for " + what);
}
async function expectNotice(text: string): Promise<void> {
  await until(() => notice() === text, `the notice ${JSON.stringify(text)}`);
}
async function shown(selector: string): Promise<Element> {
  await until(() => !!m?.host.querySelector(selector), selector);
  return m!.host.querySelector(selector)!;
}
const saved = () => {
  publishNow();
  return m?.changes.at(-1);
};

function posOf(view: EditorView, text: string): { from: number; to: number } {
  let from = -1;
  view.state.doc.descendants((node, pos) => {
    if (from < 0 && node.isText && node.text!.includes(text)) from = pos + node.text!.indexOf(text);
    return from < 0;
  });
  if (from < 0) throw new Error(`no ${text}`);
  return { from, to: from + text.length };
}

function select(view: EditorView, from: number, to = from): void {
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, to)));
}

function paste(view: EditorView, text: string, html = ""): Event {
  const data = { getData: (t: string) => (t === "text/plain" ? text : t === "text/html" ? html : ""), setData: () => {}, files: [], items: [], types: ["text/plain"] };
  const e = new ClipboardEvent("paste", { bubbles: true, cancelable: true });
  Object.defineProperty(e, "clipboardData", { value: data });
  view.dom.dispatchEvent(e);
  return e;
}

describe("placement", () => {
  const host = { left: 100, right: 900, top: 50, bottom: 700 };
  it.each([
    ["a link in the middle", host, { left: 300, right: 340, top: 200, bottom: 220 }, 800, { left: 300, top: 227, width: 420 }],
    ["a link near the right edge", host, { left: 850, right: 880, top: 200, bottom: 220 }, 800, { left: 472, top: 227, width: 420 }],
    ["a link left of the host", host, { left: 20, right: 60, top: 200, bottom: 220 }, 800, { left: 108, top: 227, width: 420 }],
    ["a link at the window's bottom", host, { left: 300, right: 340, top: 780, bottom: 795 }, 800, { left: 300, top: 746, width: 420 }],
    ["a narrow host", { left: 0, right: 250, top: 0, bottom: 500 }, { left: 30, right: 60, top: 10, bottom: 20 }, 800, { left: 8, top: 27, width: 300 }],
  ])("toolbar: %s", (_name, h, link, winH, expected) => {
    expect(linkToolbarPlacement(h, link, winH)).toEqual(expected);
  });

  it.each([
    ["below the caret", host, { left: 400.4, right: 400.4, top: 100, bottom: 118.6 }, 800, { left: 400, top: 127, width: 360 }],
    ["clamped at the right", host, { left: 880, right: 880, top: 100, bottom: 118 }, 800, { left: 532, top: 126, width: 360 }],
    ["kept above the window's bottom", host, { left: 400, right: 400, top: 700, bottom: 720 }, 800, { left: 400, top: 612, width: 360 }],
    ["a narrow host", { left: 0, right: 200, top: 0, bottom: 500 }, { left: 50, right: 50, top: 0, bottom: 10 }, 800, { left: 8, top: 18, width: 264 }],
  ])("picker after a paste: %s", (_name, h, caret, winH, expected) => {
    expect(pastedPickerPlacement(h, caret, winH)).toEqual(expected);
  });

  it.each([
    [300, 227, 800, { left: 300, top: 271 }],
    [300, 700, 800, { left: 300, top: 612 }],
  ])("picker from the toolbar at %i,%i", (left, top, winH, expected) => {
    expect(toolbarPickerPlacement(left, top, winH)).toEqual(expected);
  });
});

describe("pasting a URL", () => {
  it.each([
    ["javascript", "  JavaScript:alert(1)"],
    ["vbscript", "vbscript:msgbox"],
    ["data", "data:text/html,<b>x</b>"],
    ["control", "https://x.test/\u0001"],
    ["credentials", "https://user:pw@x.test/"],
  ])("a %s address is blocked: nothing goes in", async (_kind, text) => {
    const { view, tools } = await open("Start here\n");
    select(view, posOf(view, "here").to);
    const e = paste(view, text);
    expect(e.defaultPrevented).toBe(true);
    await expectNotice("Unsafe link blocked");
    expect(tools.getState().picker).toBeNull();
    expect(view.state.doc.textContent).toBe("Start here");
  });

  it("with a caret inserts the address as a link and offers the display picker", async () => {
    const { view, tools } = await open("Start here\n");
    select(view, posOf(view, "Start").to);
    paste(view, " https://Example.test/a ");
    await expectNotice("Link pasted");
    expect(tools.getState().picker).toMatchObject({ href: "https://example.test/a", canBookmark: false, loading: false });
    const picker = await shown(".editor-link-display-picker");
    expect(picker.getAttribute("role")).toBe("dialog");
    expect(picker.textContent).toContain("example.test");
    expect((picker.querySelector('[data-display="bookmark"]') as HTMLButtonElement).disabled).toBe(true);
    expect(picker.textContent).toContain("Standalone links only");
    // Web bookmark is refused for a link inside a sentence.
    tools.showAsBookmark();
    expect(tools.getState().picker).not.toBeNull();
    tools.keepAsUrl();
    await expectNotice("Kept as URL");
    // A link whose text is its address is written as an autolink.
    expect(saved()).toBe("Start<https://example.test/a> here\n");
  });

  it("over selected text links that text", async () => {
    const { view, tools } = await open("Start here\n");
    const r = posOf(view, "here");
    select(view, r.from, r.to);
    paste(view, "https://x.test/");
    expect(tools.getState().picker).toMatchObject({ from: r.from, to: r.to, label: "here" });
    tools.cancelPicker();
    expect(saved()).toBe("Start [here](https://x.test/)\n");
  });

  it.each([
    ["a URL followed by words", "https://x.test/ and more", ""],
    ["a URL with HTML beside it", "https://x.test/", '<a href="https://x.test/">x</a>'],
  ])("%s is left to the ordinary paste", async (_name, text, html) => {
    const { view, tools } = await open("Start\n");
    select(view, posOf(view, "Start").to);
    paste(view, text, html);
    // The link tools did not take it: no picker, and the editor's own paste put the text in.
    expect(tools.getState().picker).toBeNull();
    expect(view.state.doc.textContent).toContain("x");
  });

  it("into a code block stays text", async () => {
    const { view, tools } = await open("```\ncode\n```\n");
    select(view, posOf(view, "code").to);
    paste(view, "https://x.test/");
    expect(tools.getState().picker).toBeNull();
  });

  it("a whole-line link becomes a web bookmark", async () => {
    const { view, tools } = await open("One\n");
    const tr = view.state.tr.insert(view.state.doc.content.size, view.state.schema.nodes.paragraph.create());
    view.dispatch(tr.setSelection(TextSelection.create(tr.doc, tr.doc.content.size - 1)));
    paste(view, "https://www.x.test/p");
    expect(tools.getState().picker?.canBookmark).toBe(true);
    tools.showAsBookmark();
    await expectNotice("Shown as web bookmark");
    expect(saved()).toBe('One\n\n[x.test](https://www.x.test/p "vesk:bookmark")\n');
  });
});

describe("the title link", () => {
  it("applies the page's title; a link changed meanwhile is left alone", async () => {
    let answer: (r: Response) => void = () => {};
    vi.stubGlobal("fetch", () => new Promise<Response>((resolve) => (answer = resolve)));
    const { view, tools } = await open("Start here\n");
    select(view, posOf(view, "Start").to);
    paste(view, "https://x.test/");
    const pending = tools.useTitle();
    expect(tools.getState().picker?.loading).toBe(true);
    await until(() => !!m!.host.querySelector(".editor-link-display-picker")?.textContent?.includes("Getting title…"), "the loading text");
    // The link is edited while the title is on its way.
    const link = linkAt(view.state, posOf(view, "https").from)!;
    view.dispatch(view.state.tr.insertText("zz", link.from + 3));
    answer(new Response("<title>The X</title>", { headers: { "content-type": "text/html" } }));
    await pending;
    await expectNotice("This link changed before the title arrived");
    expect(view.state.doc.textContent).not.toContain("The X");

    select(view, posOf(view, "here").to);
    vi.stubGlobal("fetch", async () => new Response("<title>The X</title>", { headers: { "content-type": "text/html" } }));
    paste(view, "https://y.test/");
    await tools.useTitle();
    await expectNotice("Link title applied");
    expect(saved()).toContain("here[The X](https://y.test/)");
  });

  it("Escape cancels the request: nothing more happens", async () => {
    let signal: AbortSignal | null = null;
    vi.stubGlobal("fetch", (_url: string, init: RequestInit) => {
      signal = init.signal ?? null;
      return new Promise<Response>(() => {});
    });
    const { view, tools } = await open("Start\n");
    select(view, posOf(view, "Start").to);
    paste(view, "https://x.test/");
    const pending = tools.useTitle();
    const picker = await shown(".editor-link-display-picker");
    picker.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await pending;
    expect(tools.getState().picker).toBeNull();
    expect(signal!.aborted).toBe(true);
    await expectNotice("Link pasted");
  });

  it("a failed fetch keeps the domain", async () => {
    vi.stubGlobal("fetch", async () => new Response("{}", { headers: { "content-type": "application/json" } }));
    const { view, tools } = await open("Start\n");
    select(view, posOf(view, "Start").to);
    paste(view, "https://www.x.test/a");
    await tools.useTitle();
    await expectNotice("Title unavailable · domain kept");
    expect(saved()).toBe("Start[x.test](https://www.x.test/a)\n");
  });
});

describe("the link toolbar", () => {
  async function withToolbar(markdown: string, text: string) {
    const opened = await open(markdown);
    const anchor = [...opened.view.dom.querySelectorAll("a")].find((a) => a.textContent === text)!;
    expect(opened.tools.showToolbarFor(anchor)).toBe(true);
    return opened;
  }

  it("is not offered for a rich link", async () => {
    const { view, tools } = await open('[Site](https://x.test/ "vesk:bookmark")\n');
    expect(tools.showToolbarFor(view.dom.querySelector("a")!)).toBe(false);
  });

  it("refuses a javascript: address typed into it, keeping the form open and the link", async () => {
    const { tools } = await withToolbar("Go [there](https://x.test/a) now\n", "there");
    const bar = await shown(".editor-link-toolbar");
    expect(bar.getAttribute("role")).toBe("toolbar");
    expect([...bar.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Open", "Edit", "Unlink", "Display"]);
    tools.editToolbar(true);
    tools.setDraft("javascript:alert(document.cookie)");
    tools.saveLink();
    await expectNotice("Enter a safe http(s) address");
    expect(tools.getState().toolbar?.editing).toBe(true);
    tools.setDraft("https://y.test/b");
    tools.saveLink();
    await expectNotice("Link updated");
    expect(saved()).toBe("Go [there](https://y.test/b) now\n");
  });

  it("opens only safe addresses, through the shell's opener", async () => {
    const { tools } = await withToolbar("Go [there](https://x.test/a) now\n", "there");
    await tools.openLink();
    expect(calls.list).toEqual([{ name: "plugin:opener|open_url", args: { url: "https://x.test/a" } }]);
  });

  it("unlink after the address changed elsewhere leaves the text alone", async () => {
    const { view, tools } = await withToolbar("Go [there](https://x.test/a) now\n", "there");
    const link = linkAt(view.state, posOf(view, "there").from)!;
    view.dispatch(view.state.tr.removeMark(link.from, link.to).addMark(link.from, link.to, view.state.schema.marks.link.create({ href: "https://z.test/" })));
    tools.unlinkLink();
    await expectNotice("This link already changed");
    expect(saved()).toBe("Go [there](https://z.test/) now\n");
  });

  it("Display opens the picker for the link below the toolbar", async () => {
    const { tools } = await withToolbar("[there](https://x.test/a)\n", "there");
    tools.displayFromToolbar();
    expect(tools.getState().toolbar).toBeNull();
    expect(tools.getState().picker).toMatchObject({ href: "https://x.test/a", canBookmark: true });
  });
});

describe("the rich-link dialog", () => {
  it.each([
    ["", "Enter a URL or file path."],
    ["javascript:alert(1)", "This address is unsafe and was blocked."],
    ["data:audio/mp3;base64,AA==", "This address is unsafe and was blocked."],
    ["ftp://x.test/a.mp3", "This block doesn't support that address type."],
  ])("refuses %j with its error, inserting nothing", async (url, error) => {
    const { view, tools, m: mounted } = await open("Intro\n\nline\n");
    select(view, posOf(view, "line").to);
    expect(richLinkOpener(mounted.host.querySelector(".milkdown-host") as HTMLElement)!("audio")).toBe(true);
    tools.editDialog({ url });
    tools.submitDialog();
    const dialog = await shown(".editor-rich-link-dialog");
    await until(() => dialog.querySelector('[role="alert"]')?.textContent === error, "the error line");
    expect(dialog.querySelector("input")!.getAttribute("aria-invalid")).toBe("true");
    tools.editDialog({ label: "x" });
    expect(tools.getState().dialog?.error).toBeNull();
    expect(view.state.doc.textContent).toBe("Intro");
  });

  it("opening the dialog closes the library's menus but sends no Escape to the window's other listeners", async () => {
    const { view, tools } = await open("Intro\n\nline\n");
    select(view, posOf(view, "line").to);
    const captured: string[] = [];
    const bubbled: string[] = [];
    const capture = (e: KeyboardEvent) => captured.push(e.key);
    const bubble = (e: KeyboardEvent) => bubbled.push(e.key);
    window.addEventListener("keydown", capture, { capture: true });
    window.addEventListener("keydown", bubble);
    try {
      expect(tools.openRichLinkDialog("video")).toBe(true);
    } finally {
      window.removeEventListener("keydown", capture, { capture: true });
      window.removeEventListener("keydown", bubble);
    }
    expect(captured).toEqual(["Escape"]);
    expect(bubbled).toEqual([]);
  });

  it("Browse fills the address from the file dialog, with the kind's filter", async () => {
    const { view, tools } = await open("Intro\n\nline\n");
    select(view, posOf(view, "line").to);
    tools.openRichLinkDialog("video");
    calls.dialog = "/home/me/My Clip.mp4";
    await tools.browse();
    expect(calls.list[0]).toEqual({ name: "plugin:dialog|open", args: { multiple: false, directory: false, filters: [{ name: "Video", extensions: ["mp4", "mov", "m4v", "webm", "ogv"] }] } });
    tools.submitDialog();
    await expectNotice("Block inserted");
    expect(saved()).toBe('Intro\n\n[My Clip.mp4](</home/me/My Clip.mp4> "vesk:video")\n');
  });

  it("a file dialog that cannot be shown is reported in the dialog", async () => {
    const { view, tools } = await open("Intro\n\nline\n");
    select(view, posOf(view, "line").to);
    tools.openRichLinkDialog("file");
    calls.dialog = new Error("no portal");
    await tools.browse();
    expect(tools.getState().dialog?.error).toBe("Couldn't open the file picker.");
    expect(calls.list[0].args).toEqual({ multiple: false, directory: false });
  });

  it("is refused on the page title", async () => {
    const { view, tools } = await open("# Title\n\nBody\n");
    select(view, 2);
    expect(tools.openRichLinkDialog("bookmark")).toBe(false);
    await expectNotice("Insert media below the page title");
    expect(tools.getState().dialog).toBeNull();
  });

  it("from Add below: inserted after its anchor block, refused once the anchor is gone", async () => {
    const { view, tools } = await open("One\n\nTwo\n");
    const anchor = view.state.doc.child(0);
    tools.openRichLinkDialog("bookmark", { pos: anchor.nodeSize, belowAnchor: anchor });
    tools.editDialog({ url: "x.test" });
    tools.submitDialog();
    expect(saved()).toBe('One\n\n[x.test](https://x.test/ "vesk:bookmark")\n\nTwo\n');
    tools.openRichLinkDialog("bookmark", { pos: anchor.nodeSize, belowAnchor: anchor });
    view.dispatch(view.state.tr.insertText("!", 2));
    tools.editDialog({ url: "y.test" });
    tools.submitDialog();
    expect(tools.getState().dialog?.error).toBe("This block couldn't be inserted.");
  });

  it("Escape and the scrim close it", async () => {
    const { view, tools, m: mounted } = await open("Intro\n\nline\n");
    select(view, posOf(view, "line").to);
    tools.openRichLinkDialog("file");
    (await shown(".editor-rich-link-dialog input")).dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(tools.getState().dialog).toBeNull();
    await until(() => !mounted.host.querySelector(".editor-rich-link-dialog"), "the dialog gone");
    tools.openRichLinkDialog("file");
    (await shown(".editor-rich-link-scrim")).dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(tools.getState().dialog).toBeNull();
  });
});

describe("rich links in the node toolbar", () => {
  async function richToolbar(markdown: string, kind: string) {
    const opened = await open(markdown);
    const block = await shown(`[data-vesk-rich-link="${kind}"]`);
    const controller = nodeToolbarOf(opened.host)!;
    expect(controller.openAt(kind as "bookmark", block, block.querySelector("a") ?? block, 0, 0)).toBe(true);
    return { ...opened, controller };
  }

  it.each([
    ["javascript:alert(1)", "Enter a safe, supported source", null],
    ["smb://server/v.mp4", "Enter a safe, supported source", null],
    [" https://cdn.test/b.mp4 ", "Source updated", 'Intro\n\n[Clip](https://cdn.test/b.mp4 "vesk:video")\n\nEnd\n'],
  ])("a video's source edited to %j", async (source, text, expected) => {
    const { controller } = await richToolbar('Intro\n\n[Clip](media/a.mp4 "vesk:video")\n\nEnd\n', "video");
    controller.runNodeAction("edit-source");
    controller.setDraft(source);
    controller.saveForm();
    await expectNotice(text);
    if (expected === null) expect(saved()).toBeUndefined();
    else expect(saved()).toBe(expected);
  });

  it("Display shows a bookmark as a text link", async () => {
    const { controller } = await richToolbar('Intro\n\n[Site](https://www.x.test/ "vesk:bookmark")\n\nEnd\n', "bookmark");
    const bar = await shown(".editor-node-toolbar");
    await until(() => [...bar.querySelectorAll("button")].some((b) => b.textContent === "Display"), "the Display action");
    controller.runNodeAction("display");
    await expectNotice("Shown as a text link");
    expect(saved()).toBe("Intro\n\n[Site](https://www.x.test/)\n\nEnd\n");
  });

  it("Display on a bookmark changed meanwhile leaves it alone", async () => {
    const { view, controller } = await richToolbar('Intro\n\n[Site](https://www.x.test/ "vesk:bookmark")\n\nEnd\n', "bookmark");
    // A letter typed into the bookmark's text: its block is no longer the one offered.
    view.dispatch(view.state.tr.insertText("s", 12));
    controller.runNodeAction("display");
    await expectNotice("This bookmark already changed");
    expect(saved()).toBe('Intro\n\n[Sites](https://www.x.test/ "vesk:bookmark")\n\nEnd\n');
  });
});
