import { afterEach, describe, expect, it } from "vitest";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { DocumentArea, type ViewCallbacks } from "./DocumentArea";
import { VIEW_MANIFESTS } from "./viewRegistry";
import { DocumentShell } from "../document/documentShell";
import { defineView, type ViewManifest } from "../document/viewContract";
import { openingSituation, registerViews, unregisterAllViews, viewTaking } from "../document/views";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => unregisterAllViews());

describe("the view a document opens in", () => {
  it.each([
    ["/d/a.md", "MarkdownPreview"],
    ["/d/t.tsv", "CsvTableView"],
    ["/d/T.CSV", "CsvTableView"],
    ["/d/a.py", "CodeView"],
    ["/d/notes.weird", "CodeView"],
    ["/d/a.jsx", "ReactPreview"],
    ["/d/a.TSX", "ReactPreview"],
    ["/d/a.tar.gz", "ArchiveView"],
    ["/d/a.zip", "ArchiveView"],
    ["/d/a.xmind", "XmindView"],
    ["/d/a.epub", "EpubView"],
    ["/d/p.html", "HtmlView"],
    ["/d/P.HTM", "HtmlView"],
    ["/d/a.pdf", "PdfViewWindows"],
    ["/d/a.docx", "DocxView"],
    ["/d/old.DOC", "DocxView"],
    ["/d/a.pptx", "PptxView"],
    ["/d/old.PPT", "PptxView"],
    ["/d/a.png", "ImageView"],
    ["/d/a.psd", "PsdView"],
    ["/d/a.cdr", "CdrView"],
    ["/d/a.NEF", "RawView"],
    ["/d/a.mp3", "AudioView"],
    ["/d/a.OGG", "AudioView"],
    ["/d/a.mp4", "VideoView"],
    ["/d/a.webm", "VideoView"],
    ["/d/b.xlsx", "SheetView"],
    ["/d/b.XLS", "SheetView"],
    ["/d/b.xlsm", "SheetView"],
  ])("of %s is %s", (path, view) => {
    registerViews(VIEW_MANIFESTS);
    expect(viewTaking(openingSituation(path))?.entry.name ?? null).toBe(view);
  });
});

// What a later issue adds for a kind that has no view yet: a folder whose manifest says this much.
interface SketchProps {
  path: string;
  generation: number;
  zoom: number;
  onReady: () => void;
}
function Sketch({ path, generation, zoom, onReady }: SketchProps) {
  return createElement("div", { "data-sketch": `${path}@${generation}x${zoom}`, ref: () => onReady() });
}

describe("adding a view", () => {
  it("takes a folder's manifest and one line in the list: the view is fetched while its file is read, then shown", async () => {
    let arrive!: () => void;
    let loads = 0;
    const sketch: ViewManifest = [
      defineView<SketchProps>({
        name: "Sketch",
        kinds: ["skp"],
        load: () => {
          loads += 1;
          return new Promise((resolve) => (arrive = () => resolve(Sketch)));
        },
        props: (c) => ({ path: c.path, generation: c.generation, zoom: c.zoom, onReady: c.onReady }),
      }),
    ];
    registerViews([...VIEW_MANIFESTS, sketch]);

    let release!: () => void;
    const checked = new Promise<void>((r) => (release = r));
    const invoke = (async (name: string) => {
      if (name !== "binary_source_fingerprint") return null;
      await checked;
      return "fnv1a32:bytes:1";
    }) as typeof import("../base/ipc").invokeCommand;
    const shell = new DocumentShell({ invoke, platform: () => "linux" });
    const open = shell.openDocument("/d/a.skp");
    await Promise.resolve();
    expect([loads, shell.getState().doc]).toEqual([1, null]);
    arrive();
    release();
    await open;
    shell.setZoom(1.5);

    let ready = 0;
    const noop = () => {};
    const cb: ViewCallbacks = { onReady: () => (ready += 1), onReadyError: noop, onTextChange: noop, onZoomBy: noop, onZoomReset: noop, onZoomChange: noop, onStartTyping: noop };
    const host = document.createElement("div");
    const root = createRoot(host);
    act(() => root.render(createElement(DocumentArea, { state: shell.getState(), cb })));
    expect(host.querySelector("[data-sketch]")?.getAttribute("data-sketch")).toBe("/d/a.skp@1x1.5");
    expect(host.querySelector(".vesk-view-loading")).toBeNull();
    expect([ready, loads]).toEqual([1, 1]);
    act(() => root.unmount());
  });

  it("checks the props a manifest gives against its view's when the page is type-checked", () => {
    defineView<SketchProps>({
      name: "Sketch",
      kinds: ["pdf"],
      load: () => Promise.resolve(Sketch),
      // @ts-expect-error the view takes the generation as a number
      props: (c) => ({ path: c.path, generation: String(c.generation), zoom: c.zoom, onReady: c.onReady }),
    });
    defineView<SketchProps>({
      name: "Sketch",
      kinds: ["pdf"],
      load: () => Promise.resolve(Sketch),
      // @ts-expect-error the view needs `generation`
      props: (c) => ({ path: c.path, zoom: c.zoom, onReady: c.onReady }),
    });
  });
});
