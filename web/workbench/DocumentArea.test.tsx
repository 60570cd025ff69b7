import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { DocumentArea, type ViewCallbacks } from "./DocumentArea";
import { DocumentShell, type ShellState } from "../document/documentShell";
import type { ViewEntry, ViewManifest } from "../document/viewContract";
import { preloadOpeningView, registerViews, unregisterAllViews } from "../document/views";
import { VIEW_MANIFESTS } from "./viewRegistry";
import { manifest as markdown } from "../views/markdown/manifest";
import { clearViewStates, writeViewState } from "../document/viewState";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const noop = () => {};
const cb: ViewCallbacks = {
  onReady: noop,
  onReadyError: noop,
  onTextChange: noop,
  onZoomBy: noop,
  onZoomReset: noop,
  onStartTyping: noop,
  onZoomChange: noop,
};

// The props each view was last given, by the view's name.
const given = new Map<string, Record<string, unknown>>();

function probe(name: string) {
  return function View(props: Record<string, unknown>) {
    given.set(name, props);
    return <div data-view={name} />;
  };
}

// The registered views with each module replaced: by a probe naming the view, or by the loader given.
function withLoaders(manifests: readonly ViewManifest[], loaders: Record<string, ViewEntry["load"]> = {}) {
  return manifests.map((m) => m.map((e) => ({ ...e, load: loaders[e.name] ?? (() => Promise.resolve(probe(e.name))) })));
}

function base(): ShellState {
  return new DocumentShell().getState();
}

let root: Root | null = null;
const host = document.createElement("div");
// Renders and lets a view whose module is already on its way arrive.
async function render(state: ShellState) {
  root ??= createRoot(host);
  await act(async () => root!.render(<DocumentArea state={state} cb={cb} />));
  return host;
}
const shown = () => host.querySelector("[data-view]")?.getAttribute("data-view") ?? null;

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  given.clear();
  unregisterAllViews();
});

const revision = (path: string, generation = 1) => ({ documentId: `file:${path}`, fingerprint: "f", generation, requestId: "open:1" });
const csvDoc = (encoding: string) => ({ path: "/d/t.csv", kind: "text" as const, content: "a,b", encoding, revision: revision("/d/t.csv") });
const pyDoc = { path: "/d/a.py", kind: "text" as const, content: "x", encoding: "UTF-8", revision: revision("/d/a.py") };
const mdDoc = { path: "/d/a.md", kind: "markdown" as const, content: "# a", encoding: "UTF-8", revision: revision("/d/a.md") };
const htmlDoc = { path: "/d/p.html", kind: "html" as const, content: "", encoding: "UTF-8", revision: revision("/d/p.html", 2) };
const jsxDoc = { path: "/d/a.jsx", kind: "react" as const, content: "x", encoding: "UTF-8", revision: revision("/d/a.jsx") };

describe("routing", () => {
  it.each<[string, string | null, Partial<ShellState>, Record<string, unknown>]>([
    ["a UTF-8 .csv", "CsvTableView", { doc: csvDoc("UTF-8") }, { path: "/d/t.csv", text: "a,b" }],
    ["a UTF-8 .csv being edited", "CodeView", { doc: csvDoc("UTF-8"), editing: true }, { editable: true }],
    ["a GB18030 .csv with editing on", "CsvTableView", { doc: csvDoc("GB18030"), editing: true }, {}],
    ["source code", "CodeView", { doc: pyDoc }, { filename: "/d/a.py", value: "a,b", editable: false }],
    ["source code being edited", "CodeView", { doc: pyDoc, editing: true }, { editable: true }],
    ["a React component", "ReactPreview", { doc: jsxDoc }, { source: "a,b" }],
    ["a React component's source", "CodeView", { doc: jsxDoc, reactSourceMode: true }, { editable: true }],
    ["a Markdown document", "MarkdownPreview", { doc: mdDoc }, { source: "a,b", path: "/d/a.md" }],
    ["a Markdown document being edited", "MarkdownEditor", { doc: mdDoc, editing: true }, { documentPath: "/d/a.md", newDocument: false, focusOnOpen: true }],
    ["a new document typed into", "MarkdownEditor", { typingStarted: true }, { positionKey: "untitled", newDocument: true, autoFocus: true }],
    ["a PDF", "PdfViewWindows", { doc: { path: "/d/a.pdf", kind: "pdf", content: "", revision: revision("/d/a.pdf", 3) } }, { path: "/d/a.pdf", generation: 3 }],
    ["a Word document", "DocxView", { doc: { path: "/d/a.docx", kind: "docx", content: "", revision: revision("/d/a.docx", 2) } }, { path: "/d/a.docx", generation: 2, editing: false, sourceBytes: null }],
    ["a Word document being edited", "DocxView", { doc: { path: "/d/a.docx", kind: "docx", content: "", revision: revision("/d/a.docx", 2) }, editing: true }, { editing: true }],
    ["an archive", "ArchiveView", { doc: { path: "/d/a.tgz", kind: "archive", content: "", revision: revision("/d/a.tgz") } }, { path: "/d/a.tgz" }],
    ["a mind map", "XmindView", { doc: { path: "/d/a.xmind", kind: "xmind", content: "", revision: revision("/d/a.xmind") } }, { path: "/d/a.xmind" }],
    ["a web page", "HtmlView", { doc: htmlDoc }, { path: "/d/p.html", generation: 2, editing: false, sourceOverride: null }],
    ["a web page being edited", "HtmlView", { doc: htmlDoc, htmlEditing: true }, { editing: true }],
    ["a web page shown after its source changed", "HtmlView", { doc: htmlDoc, htmlSourceOverride: "<p>x</p>" }, { sourceOverride: "<p>x</p>" }],
    ["a web page's source", "HtmlSourceEditor", { doc: htmlDoc, htmlSource: "<p>src</p>" }, { value: "<p>src</p>" }],
    ["a book", "EpubView", { doc: { path: "/d/a.epub", kind: "epub", content: "", revision: revision("/d/a.epub") } }, { path: "/d/a.epub" }],
    ["a presentation being edited", "PptxView", { doc: { path: "/d/a.pptx", kind: "pptx", content: "", revision: revision("/d/a.pptx", 2) }, editing: true }, { path: "/d/a.pptx", generation: 2, editing: true }],
    ["an image", "ImageView", { doc: { path: "/d/a.png", kind: "image", content: "", revision: revision("/d/a.png", 2) } }, { path: "/d/a.png", generation: 2, maxZoom: 40 }],
    ["an audio file", "AudioView", { doc: { path: "/d/a.mp3", kind: "audio", content: "", revision: revision("/d/a.mp3") } }, { path: "/d/a.mp3" }],
    ["a video", "VideoView", { doc: { path: "/d/a.mp4", kind: "video", content: "", revision: revision("/d/a.mp4") } }, { path: "/d/a.mp4", zoom: 1 }],
    ["a SketchUp model, which has no view yet", null, { doc: { path: "/d/a.skp", kind: "skp", content: "" } }, {}],
    ["a Rhino model", "RhinoView", { doc: { path: "/d/a.3dm", kind: "rhino", content: "", revision: revision("/d/a.3dm") } }, { path: "/d/a.3dm" }],
    ["a Grasshopper definition", "GhView", { doc: { path: "/d/a.gh", kind: "grasshopper", content: "", revision: revision("/d/a.gh") } }, { path: "/d/a.gh" }],
    ["a Blender file", "BlendView", { doc: { path: "/d/a.blend", kind: "blend", content: "", revision: revision("/d/a.blend") } }, { path: "/d/a.blend" }],
    ["a workbook", "SheetView", { doc: { path: "/d/b.xlsx", kind: "sheet", content: "", revision: revision("/d/b.xlsx", 2) } }, { path: "/d/b.xlsx", generation: 2, editing: false }],
    ["a workbook being edited", "SheetView", { doc: { path: "/d/b.xls", kind: "sheet", content: "", revision: revision("/d/b.xls") }, editing: true }, { editing: true }],
  ])("%s shows %s", async (_name, view, patch, props) => {
    registerViews(withLoaders(VIEW_MANIFESTS));
    const out = await render({ ...base(), editorText: "a,b", ...patch });
    expect(shown()).toBe(view);
    if (view === null) expect(out.innerHTML).toBe("");
    else expect(given.get(view)).toMatchObject(props);
  });

  it("shows the error text and no view at all while an error is set", async () => {
    registerViews(withLoaders(VIEW_MANIFESTS));
    const out = await render({ ...base(), doc: pyDoc, error: "boom" });
    expect(out.textContent).toBe("boom");
    expect(out.querySelector("[data-view]")).toBeNull();
  });

  it("leaves the area empty for a kind whose view is not there, and greets with no document", async () => {
    const out = await render({ ...base(), doc: { path: "/d/a.skp", kind: "skp", content: "" } });
    expect(out.innerHTML).toBe("");
    await render(base());
    expect(host.querySelector("[data-testid=welcome]")).not.toBeNull();
  });

  it("hands the view the shell's own callbacks, so its effects do not run again on every render", async () => {
    registerViews(withLoaders(VIEW_MANIFESTS));
    const ports: ViewCallbacks = { ...cb, onTextChange: () => {}, onReady: () => {}, onReadyError: () => {} };
    root ??= createRoot(host);
    for (const editorText of ["a", "b"]) {
      await act(async () => root!.render(<DocumentArea state={{ ...base(), doc: mdDoc, editing: true, editorText }} cb={ports} />));
      const props = given.get("MarkdownEditor")!;
      expect(props.value).toBe(editorText);
      expect([props.onChange, props.onReady, props.onReadyError]).toEqual([ports.onTextChange, ports.onReady, ports.onReadyError]);
    }
  });
});

describe("mounting", () => {
  // Whether going from the first state to the second mounts the view afresh.
  it.each<[string, boolean, Partial<ShellState>, Partial<ShellState>]>([
    ["an unchanged reload", false, { doc: pyDoc }, { doc: { ...pyDoc } }],
    ["a new generation", true, { doc: pyDoc }, { doc: { ...pyDoc, revision: revision("/d/a.py", 2) } }],
    ["editing source code", false, { doc: pyDoc }, { doc: pyDoc, editing: true }],
    ["zooming source code", false, { doc: pyDoc }, { doc: pyDoc, zoom: 1.5 }],
    ["images read afresh in the preview", true, { doc: mdDoc }, { doc: mdDoc, imageAccessCounter: 1 }],
    ["another language in the preview", false, { doc: mdDoc }, { doc: mdDoc, lang: "en" }],
    ["another language in the editor", true, { doc: mdDoc, editing: true }, { doc: mdDoc, editing: true, lang: "en" }],
    ["another language in a new document", true, { typingStarted: true }, { typingStarted: true, lang: "en" }],
    ["typing on in a new document", false, { typingStarted: true }, { typingStarted: true, editorText: "a" }],
  ])("%s: remounts %s", async (_name, remounts, first, next) => {
    registerViews(withLoaders(VIEW_MANIFESTS));
    await render({ ...base(), ...first });
    const before = host.querySelector("[data-view]");
    await render({ ...base(), ...next });
    const after = host.querySelector("[data-view]");
    expect(before).not.toBeNull();
    expect(after === before).toBe(!remounts);
  });

  it("frames source code and the preview in a zoomed box, and edited code at its own size", async () => {
    registerViews(withLoaders(VIEW_MANIFESTS));
    const zoomOf = () => (host.querySelector(".vesk-zoom") as HTMLElement | null)?.style.zoom ?? null;
    await render({ ...base(), doc: pyDoc, zoom: 1.5 });
    expect(zoomOf()).toBe("1.5");
    await render({ ...base(), doc: pyDoc, zoom: 1.5, editing: true });
    expect(zoomOf()).toBe("1");
    await render({ ...base(), doc: mdDoc, zoom: 2 });
    expect([zoomOf(), host.querySelector(".vesk-zoom--scroll") !== null]).toEqual(["2", true]);
    await render({ ...base(), doc: csvDoc("UTF-8"), zoom: 2 });
    expect([zoomOf(), given.get("CsvTableView")?.zoom]).toEqual([null, 2]);
  });

  it("the preview's frame brings back where the document was left", async () => {
    registerViews(withLoaders(VIEW_MANIFESTS));
    clearViewStates();
    writeViewState(mdDoc.path, { scrollRatio: 0.25 });
    vi.useFakeTimers();
    try {
      await render({ ...base(), doc: mdDoc });
      const frame = host.querySelector(".vesk-zoom--scroll") as HTMLElement;
      let top = 0;
      frame.style.overflowY = "auto"; // the shell's style sheet is not loaded here
      Object.defineProperty(frame, "scrollHeight", { get: () => 2500, configurable: true });
      Object.defineProperty(frame, "clientHeight", { get: () => 500, configurable: true });
      Object.defineProperty(frame, "scrollTop", { get: () => top, set: (v: number) => (top = v), configurable: true });
      act(() => {
        vi.advanceTimersByTime(250);
      });
      expect(top).toBe(500);
    } finally {
      vi.useRealTimers();
      clearViewStates();
    }
  });
});

describe("views in chunks of their own", () => {
  function ReadyProbe({ onReady }: { onReady: () => void }) {
    return (
      <div
        data-view="md"
        ref={() => {
          onReady();
        }}
      />
    );
  }

  // A module whose arrival the test decides.
  function deferredModule() {
    let arrive!: () => void;
    let loads = 0;
    const load = () => {
      loads += 1;
      return new Promise<typeof ReadyProbe>((resolve) => (arrive = () => resolve(ReadyProbe)));
    };
    return { load, arrive: () => arrive(), loads: () => loads };
  }

  it("shows the loading placeholder until the module arrives, then mounts the view, which reports ready", async () => {
    const mod = deferredModule();
    registerViews(withLoaders([markdown], { MarkdownPreview: mod.load }));
    let ready = 0;
    root ??= createRoot(host);
    act(() => root!.render(<DocumentArea state={{ ...base(), doc: mdDoc, editorText: "# a" }} cb={{ ...cb, onReady: () => (ready += 1) }} />));
    expect(host.querySelector(".vesk-view-loading")).not.toBeNull();
    expect(ready).toBe(0);
    await act(async () => mod.arrive());
    expect(host.querySelector(".vesk-view-loading")).toBeNull();
    expect(host.querySelector("[data-view=md]")).not.toBeNull();
    expect(ready).toBe(1);
    expect(mod.loads()).toBe(1);
  });

  it("mounts a view preloaded before its document came with no placeholder, loading the module once", async () => {
    const mod = deferredModule();
    registerViews(withLoaders([markdown], { MarkdownPreview: mod.load }));
    preloadOpeningView("/d/a.md");
    preloadOpeningView("/d/a.md");
    await act(async () => mod.arrive());
    const seen: string[] = [];
    const observer = new MutationObserver(() => seen.push(host.innerHTML));
    observer.observe(host, { childList: true, subtree: true });
    root ??= createRoot(host);
    act(() => root!.render(<DocumentArea state={{ ...base(), doc: mdDoc, editorText: "# a" }} cb={cb} />));
    observer.disconnect();
    expect(host.querySelector("[data-view=md]")).not.toBeNull();
    expect(seen.some((html) => html.includes("vesk-view-loading"))).toBe(false);
    expect(mod.loads()).toBe(1);
  });
});
