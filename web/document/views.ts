import { createElement, lazy, useState, type ComponentType } from "react";
import { fileKindOf, type FileKind } from "./fileKinds";
import { fileExtension } from "../base/paths";
import { usesWindowsPreview } from "../base/platform";

// The document views plug into the shell's routing by name; the entry script registers them. A name
// with no registered view leaves its kind's area empty.
export type ViewName =
  | "HtmlSourceEditor" | "HtmlView" | "PdfView" | "DocxView" | "PptxView" | "SheetView" | "ImageView"
  | "WindowsImageView" | "HeicView" | "CdrView" | "PsdView" | "RawView" | "VideoView" | "AudioView" | "EpubView"
  | "ArchiveView" | "XmindView" | "SkpAutoView" | "BlendView" | "RhinoView" | "GhView" | "CadView" | "Model3DView"
  | "CsvTableView" | "CodeView" | "ReactPreview" | "MarkdownPreview" | "MarkdownEditor";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyView = ComponentType<any>;

interface Entry {
  component: AnyView;
  lazy: boolean;
  preload?: () => void;
}

const registry = new Map<ViewName, Entry>();

export function registerView(name: ViewName, component: AnyView): void {
  registry.set(name, { component, lazy: false });
}

// A view kept out of the entry script: its module is fetched on first use, or earlier through
// preloadView while the document it will show is still being read.
export function registerLazyView(name: ViewName, load: () => Promise<AnyView>): void {
  let loaded: AnyView | null = null;
  let pending: Promise<{ default: AnyView }> | null = null;
  const start = () =>
    (pending ??= load().then((component) => {
      loaded = component;
      return { default: component };
    }));
  const Suspending = lazy(start);
  // Once the module is in, a new mount renders it directly: React.lazy would still suspend for one
  // turn and show the loading placeholder for a frame. A mount keeps the type it started with, so a
  // view that mounted while loading is not remounted when the module arrives.
  function LazyView(props: Record<string, unknown>) {
    const [Direct] = useState(() => loaded);
    return createElement(Direct ?? Suspending, props);
  }
  registry.set(name, { component: LazyView, lazy: true, preload: () => void start().catch(() => {}) });
}

export function preloadView(name: ViewName): void {
  registry.get(name)?.preload?.();
}

const VIEW_OF_KIND: Record<FileKind, ViewName> = {
  markdown: "MarkdownPreview", html: "HtmlView", react: "ReactPreview", pdf: "PdfView", epub: "EpubView",
  archive: "ArchiveView", xmind: "XmindView", skp: "SkpAutoView", blend: "BlendView", rhino: "RhinoView",
  grasshopper: "GhView", cad: "CadView", model3d: "Model3DView", docx: "DocxView", pptx: "PptxView",
  sheet: "SheetView", image: "ImageView", heic: "HeicView", cdr: "CdrView", psd: "PsdView", raw: "RawView",
  video: "VideoView", audio: "AudioView", text: "CodeView", unknown: "CodeView",
};

// Delimited text, shown as a table unless it is being edited.
export function isTablePath(path: string): boolean {
  const ext = fileExtension(path);
  return ext === "csv" || ext === "tsv";
}

// The view a document opens in when no mode of its own was kept (the routing in DocumentArea decides
// the rest), so that its module can be fetched while the file is still being read.
export function openingView(path: string): ViewName {
  const kind = fileKindOf(path);
  if ((kind === "image" || kind === "heic") && usesWindowsPreview(path)) return "WindowsImageView";
  if (kind === "text" && isTablePath(path)) return "CsvTableView";
  return VIEW_OF_KIND[kind];
}

export function viewFor(name: ViewName): { component: AnyView; lazy: boolean } | undefined {
  return registry.get(name);
}

export function unregisterAllViews(): void {
  registry.clear();
}
