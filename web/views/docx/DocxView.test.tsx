import { readFileSync } from "node:fs";
import path from "node:path";
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { dropHeldRead, holdRead } from "../../document/prefetch";
import { mountPoint } from "../../document/testMount";
import type { OfficeCommit, OfficeViewHandle } from "../../office/handle";
import { readPackage } from "../../office/package/read";
import { localSpan, readCentralDirectory } from "../../office/package/zipDirectory";
import { DocxView, type DocxViewProps } from "./DocxView";
import { ALT_CHUNK_POLICY } from "./render";

const FIXTURES = path.resolve(__dirname, "../../../tests/fixtures/office");
const fixture = (name: string) => new Uint8Array(readFileSync(path.join(FIXTURES, name)));

const opener = vi.hoisted(() => ({ urls: [] as string[] }));
vi.mock("../../base/opener", () => ({
  openExternalUrl: async (url: string) => {
    opener.urls.push(url);
  },
}));

// docx-preview sizes its vector shapes from their boxes, which jsdom does not lay out.
if (!("getBBox" in SVGElement.prototype)) {
  Object.defineProperty(SVGElement.prototype, "getBBox", { value: () => ({ x: 0, y: 0, width: 0, height: 0 }) });
}

// Rendering 25 pages with docx-preview in jsdom takes seconds on a loaded machine; the limit only guards
// against a hang.
vi.setConfig({ testTimeout: 60_000 });

const mount = mountPoint();

async function show(props: Partial<DocxViewProps>) {
  let handle: OfficeViewHandle | null = null;
  let settled!: (outcome: string) => void;
  const done = new Promise<string>((resolve) => (settled = resolve));
  const onDirty = vi.fn();
  const render = (editing: boolean) =>
    mount.root.render(
      <DocxView
        path="/docs/file.docx"
        generation={1}
        onReady={() => settled("ready")}
        onReadyError={(m) => settled(`error: ${m}`)}
        onDirty={onDirty}
        handleRef={(h) => (handle = h)}
        editing={editing}
        {...props}
      />,
    );
  await act(async () => render(props.editing ?? false));
  const outcome = await done;
  await act(async () => {});
  return { outcome, handle: () => handle!, onDirty, edit: async () => act(async () => render(true)) };
}

const paper = () => mount.host.querySelector<HTMLElement>(".vesk-docx-paper")!;
function textNode(text: string): Text {
  const walker = document.createTreeWalker(paper(), NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.nodeValue?.includes(text)) return n as Text;
  throw new Error(`no text node with ${text}`);
}

// Each entry's raw bytes (local header, data, descriptor) by name.
function rawEntries(bytes: Uint8Array): Map<string, Uint8Array> {
  const dir = readCentralDirectory(bytes, { maxEntries: 10_000, tooManyEntries: "" });
  return new Map(dir.entries.map((e) => [e.name, bytes.slice(e.localOffset, localSpan(bytes, e, dir.directoryOffset).end)]));
}

describe("DocxView reading", () => {
  it("renders the rich document's body, header, footer, footnote, table and CJK text in pages", async () => {
    const { outcome } = await show({ sourceBytes: fixture("word-rich.docx") });
    expect(outcome).toBe("ready");
    const text = paper().textContent!;
    for (const word of ["alpha bravo charlie", "Header line kilo", "Footer line lima", "Footnote text echo", "Merged foxtrot", "你好世界"]) {
      expect(text).toContain(word);
    }
    expect(paper().querySelectorAll("section.docx").length).toBeGreaterThanOrEqual(25);
    expect(paper().querySelector("section.docx")!.getAttribute("data-vesk-docx-page")).toBe("1");
    expect(paper().querySelector("style[data-vesk-docx-fidelity]")).not.toBeNull();
    expect(paper().querySelector("table")!.getAttribute("data-vesk-docx-table")).toBe("1");
  });

  it("takes the open flow's early read of its file instead of reading it again, and only once", async () => {
    const fetches = vi.fn(async (_url: string) => new Response("not this way", { status: 500 }));
    vi.stubGlobal("fetch", fetches);
    try {
      holdRead("open:1", "/docs/file.docx", Promise.resolve(fixture("word-rich.docx")));
      const { outcome } = await show({});
      expect(outcome).toBe("ready");
      expect(paper().textContent).toContain("alpha bravo charlie");
      // The debug log goes through fetch too; the file must not.
      expect(fetches.mock.calls.map(([url]) => String(url)).filter((url) => !url.startsWith("vesk-ipc:"))).toEqual([]);
      // A later mount of the same path reads afresh.
      await act(async () => mount.root.render(<></>));
      expect(await show({ generation: 2 }).then((r) => r.outcome)).toBe("error: Office read failed: 500");
    } finally {
      dropHeldRead();
      vi.unstubAllGlobals();
    }
  });

  it("paints the first page alone, then the later sections join in order, numbered as one document", async () => {
    // How many sections the paper held when the first page got its number, and whether the opening note
    // still showed once the next sections came.
    let atFirstPage: number | null = null;
    let openingWhenMoreCame: boolean | null = null;
    const watch = new MutationObserver(() => {
      const host = mount.host.querySelector(".vesk-docx-paper");
      if (!host?.querySelector("[data-vesk-docx-page]")) return;
      const count = host.querySelectorAll("section.docx").length;
      atFirstPage ??= count;
      if (count > 1 && openingWhenMoreCame === null) openingWhenMoreCame = mount.host.querySelector(".vesk-docx-status") !== null;
    });
    watch.observe(mount.host, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-vesk-docx-page"] });
    const { outcome, handle, edit } = await show({ sourceBytes: fixture("word-rich.docx") });
    watch.disconnect();
    expect(outcome).toBe("ready");
    expect([atFirstPage, openingWhenMoreCame]).toEqual([1, false]);
    const sections = Array.from(paper().querySelectorAll<HTMLElement>("section.docx"));
    expect(sections.map((s) => s.getAttribute("data-vesk-docx-page"))).toEqual(sections.map((_, i) => String(i + 1)));
    expect(paper().textContent!.indexOf("alpha bravo charlie")).toBeLessThan(paper().textContent!.indexOf("Merged foxtrot"));
    // The edit snapshot is taken over the whole document: an edit on the last page is placed.
    await edit();
    const last = sections.at(-1)!;
    const walker = document.createTreeWalker(last.querySelector("article")!, NodeFilter.SHOW_TEXT);
    let node = walker.nextNode();
    while (node && !node.nodeValue!.trim()) node = walker.nextNode();
    node!.nodeValue = node!.nodeValue!.replace(/\S/, "Z");
    const commit = (await handle().commitEdits!()) as OfficeCommit;
    expect(commit).toMatchObject({ applied: 1, failed: 0 });
  });

  it("shows a legacy file's text under the note, never editable", async () => {
    const { outcome } = await show({ sourceBytes: fixture("word-latin.doc"), editing: true });
    expect(outcome).toBe("ready");
    expect(mount.host.querySelector(".vesk-docx-legacy")!.textContent).toContain("Plain Latin text for the legacy reader.");
    expect(paper().contentEditable).toBe("false");
  });

  it.each([
    ["garbage bytes", new TextEncoder().encode("not a package at all, just text")],
    ["a compound file that is not Word", new Uint8Array([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, ...new Uint8Array(600)])],
    ["a truncated package", fixture("word-rich.docx").slice(0, 4000)],
    ...["backslash", "climbing", "duplicate", "encrypted", "garbage", "rooted", "truncated"].map(
      (name) => [`the crafted ${name}.docx`, fixture(`crafted/${name}.docx`)] as [string, Uint8Array],
    ),
  ])("reports %s in its error line", async (_name, bytes) => {
    const { outcome } = await show({ sourceBytes: bytes });
    expect(outcome).toMatch(/^error: ./);
    expect(mount.host.querySelector("[role=alert]")!.textContent).toContain(outcome.slice(7));
  });
});

describe("DocxView with hostile content", () => {
  it("sandboxes the altChunk before it has content and gives it the policy", async () => {
    // What the frame's sandbox was each time content reached it.
    const proto = Object.getOwnPropertyDescriptor(HTMLIFrameElement.prototype, "srcdoc")!;
    const sandboxAtContent: (string | null)[] = [];
    Object.defineProperty(HTMLIFrameElement.prototype, "srcdoc", {
      ...proto,
      set(this: HTMLIFrameElement, value: string) {
        sandboxAtContent.push(this.getAttribute("sandbox"));
        proto.set!.call(this, value);
      },
    });
    try {
      await show({ sourceBytes: fixture("word-hostile.docx") });
    } finally {
      Object.defineProperty(HTMLIFrameElement.prototype, "srcdoc", proto);
    }
    const frame = paper().querySelector("iframe")!;
    expect(frame.getAttribute("sandbox")).toBe("");
    expect(sandboxAtContent).toEqual([""]);
    expect(frame.getAttribute("srcdoc")!.startsWith(`<meta http-equiv="Content-Security-Policy" content="${ALT_CHUNK_POLICY}">`)).toBe(true);
    expect(frame.getAttribute("srcdoc")).toContain("chunk text");
  });

  it("keeps web links, takes the address from a javascript: link, and opens web links outside", async () => {
    await show({ sourceBytes: fixture("word-hostile.docx") });
    const links = Array.from(paper().querySelectorAll("a"));
    const js = links.find((a) => a.textContent === "click me")!;
    const web = links.find((a) => a.textContent === "web link")!;
    expect(js.hasAttribute("href")).toBe(false);
    expect(web.getAttribute("href")).toBe("https://example.org/");
    opener.urls.length = 0;
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    web.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(opener.urls).toEqual(["https://example.org/"]);
  });

  it("does not decode a picture that declares 100 megapixels", async () => {
    const { outcome } = await show({ sourceBytes: fixture("word-huge-picture.docx") });
    expect(outcome).toBe("ready");
    expect(paper().querySelector("img")!.getAttribute("src")).toBe("data:image/png;base64,");
  });
});

describe("DocxView edits", () => {
  it("commits a word changed in the body and one in the footer, leaving every other entry's raw bytes", async () => {
    const original = fixture("word-rich.docx");
    const view = await show({ sourceBytes: original });
    await view.edit();
    expect(paper().contentEditable).toBe("true");
    const body = textNode("alpha bravo");
    body.nodeValue = body.nodeValue!.replace("bravo", "zulu");
    const footer = textNode("Footer line lima");
    footer.nodeValue = footer.nodeValue!.replace("lima", "mike");
    const commit = (await view.handle().commitEdits!(false)) as OfficeCommit;
    expect(commit).toMatchObject({ applied: 2, failed: 0 });
    expect(commit.baseBytes.join()).toBe(original.join());
    const pkg = readPackage(commit.bytes);
    expect(pkg.text("word/document.xml")).toContain("zulu");
    const footers = pkg.names.filter((n) => /^word\/footer\d+\.xml$/.test(n));
    expect(footers.some((n) => pkg.text(n).includes("Footer line mike"))).toBe(true);
    const before = rawEntries(original);
    const after = rawEntries(commit.bytes);
    expect([...after.keys()]).toEqual([...before.keys()]);
    const changed = [...before.keys()].filter((n) => before.get(n)!.join() !== after.get(n)!.join());
    expect(changed.sort()).toEqual(["word/document.xml", footers.find((n) => pkg.text(n).includes("mike"))!].sort());
    // Without rebaselining the commit waits for the save flow to confirm exactly these bytes.
    expect(await view.handle().acceptSavedBytes!(commit.bytes.slice())).toBe(false);
    expect(await view.handle().acceptSavedBytes!(commit.bytes)).toBe(true);
    expect(await view.handle().commitEdits!()).toBeNull();
  });

  it("changes a text box's words in its shown choice and in its fallback copy", async () => {
    const view = await show({ sourceBytes: fixture("word-rich.docx") });
    await view.edit();
    const node = textNode("Text box india");
    node.nodeValue = node.nodeValue!.replace("india", "oscar");
    const commit = (await view.handle().commitEdits!()) as OfficeCommit;
    expect(commit).toMatchObject({ applied: 1, failed: 0 });
    const xml = readPackage(commit.bytes).text("word/document.xml");
    expect(xml.match(/Text box oscar/g)).toHaveLength(2);
    expect(xml).not.toContain("Text box india");
  });

  it("rejects a split paragraph as a change of structure and writes nothing", async () => {
    const original = fixture("word-rich.docx");
    const view = await show({ sourceBytes: original });
    await view.edit();
    const node = textNode("alpha bravo");
    node.splitText(5);
    const commit = (await view.handle().commitEdits!()) as OfficeCommit;
    expect(commit).toMatchObject({ applied: 0, failed: 1 });
    expect(commit.bytes).toBe(commit.baseBytes);
    expect(commit.bytes.join()).toBe(original.join());
  });

  it("answers null when nothing changed and reports input as dirty", async () => {
    const view = await show({ sourceBytes: fixture("word-rich.docx") });
    await view.edit();
    expect(await view.handle().commitEdits!()).toBeNull();
    paper().dispatchEvent(new Event("input", { bubbles: true }));
    expect(view.onDirty).toHaveBeenCalled();
  });
});
