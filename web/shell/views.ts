import type { ComponentType } from "react";

// The document views plug into the shell's routing by name; the entry script registers them. A name
// with no registered view leaves its kind's area empty.
export type ViewName =
  | "HtmlSourceEditor" | "HtmlView" | "PdfView" | "DocxView" | "PptxView" | "SheetView" | "ImageView"
  | "WindowsImageView" | "HeicView" | "CdrView" | "PsdView" | "RawView" | "VideoView" | "AudioView" | "EpubView"
  | "ArchiveView" | "XmindView" | "SkpAutoView" | "BlendView" | "RhinoView" | "GhView" | "CadView" | "Model3DView"
  | "CsvTableView" | "CodeView" | "ReactPreview" | "MarkdownPreview" | "MarkdownEditor";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyView = ComponentType<any>;

const registry = new Map<ViewName, { component: AnyView; lazy: boolean }>();

export function registerView(name: ViewName, component: AnyView, options: { lazy?: boolean } = {}): void {
  registry.set(name, { component, lazy: !!options.lazy });
}

export function viewFor(name: ViewName): { component: AnyView; lazy: boolean } | undefined {
  return registry.get(name);
}

export function unregisterAllViews(): void {
  registry.clear();
}
