import type { ComponentType } from "react";
import type { Language } from "../base/i18n";
import type { FileKind } from "./fileKinds";
import type { LiveZoom } from "./liveZoom";

// What a view folder tells the shell about itself. The folder's `manifest.ts` exports `manifest`, the list of
// its views (most folders have one); the workbench's view registry lists the manifests. The shell shows a
// document in the first registered view that takes it, and starts fetching that view's module while the file
// is still being read.

// A file's kind, or "untitled" for a new document that has no file yet. "unknown" is the kind of a file whose
// extension says nothing: it opens as text when it reads as UTF-8 and is a "text" document from then on.
export type ViewKind = FileKind | "untitled";

// What decides which view shows a document. While the file is still being read nothing but its path is
// known: the modes are the ones a document opens in (not editing, not in source mode) and the text counts as
// UTF-8.
export interface DocumentSituation {
  kind: ViewKind;
  // "" for an untitled document.
  path: string;
  editing: boolean;
  // Text in an encoding other than UTF-8: shown, never edited.
  readOnly: boolean;
  // A React component shown as its source rather than rendered.
  sourceMode: boolean;
  // An image the web view cannot decode, shown through the native image decoding service instead.
  windowsPreview: boolean;
  // A web page shown as its source text.
  htmlSourceMode?: boolean;
}

// A web page's modes: visual editing, its source text while source mode is on, the source shown instead of
// the file after source mode ended with changes, and a counter raised when the page is to be read again.
export interface HtmlModes {
  editing: boolean;
  source: string | null;
  sourceOverride: string | null;
  reloadCounter: number;
}

// The save flow's links to the editable views: a protected Office draft to show instead of the file, change
// reports, and each view's handle (given to the view as `handleRef`, called with the handle or null).
export interface ViewSavePorts {
  officeSource: (path: string, kind: string) => { bytes: Uint8Array; revision: number } | null;
  onOfficeDirty: () => void;
  officeHandle: (handle: never) => void;
  onHtmlDirty: () => void;
  htmlHandle: (handle: never) => void;
  markdownHandle: (handle: never) => void;
  onSourceRewrite: (report: { rewrittenRisks: string[] }) => void;
}

// The shell's side: what a view reports and asks for. Each function stays the same from one render to the
// next, so a view may list them in its effects' dependencies.
export interface ViewPorts {
  // The text documents' text, edited.
  onTextChange: (text: string) => void;
  onZoomBy: (delta: number) => void;
  onZoomReset: () => void;
  onZoomChange: (zoom: number) => void;
  // The zoom for views that follow each wheel step themselves (`useLiveZoom`) rather than through `zoom`.
  liveZoom?: LiveZoom;
  // The view has painted its document, or could not show it.
  onReady: () => void;
  onReadyError: (message: string) => void;
  // A web page's source text, edited in source mode.
  onHtmlSourceChange?: (text: string) => void;
  save?: ViewSavePorts;
}

// Everything a view is given about the open document.
export interface ViewContext extends DocumentSituation, ViewPorts {
  // Raised when the file changed on disk and was read again; 0 for an untitled document.
  generation: number;
  // The document may be edited at all (its kind and format allow it, and it is UTF-8).
  editable: boolean;
  zoom: number;
  lang: Language;
  // The text kinds' text as it stands in the editor.
  text: string;
  // Raised when the images a document shows are to be fetched afresh.
  imageAccessCounter: number;
  html?: HtmlModes;
}

// The shell frames some views in a box scaled with CSS zoom, so that the view lays itself out at the
// scaled size; `scroll` lets the box scroll the view rather than the view itself.
export interface ZoomFrame {
  zoom: number;
  scroll?: boolean;
  // The frame keeps the path's scroll position and restores it when the document is shown again.
  restoreScroll?: boolean;
}

// One view: its component's props are typed, and the manifest turns the context into them.
export interface ViewEntry<P = any> {
  // Names the view in diagnostics and tests.
  name: string;
  kinds: readonly ViewKind[];
  // Where several views share a kind: whether this one takes the document. Without it the view takes
  // every document of its kinds.
  takes?: (situation: DocumentSituation) => boolean;
  // The view is a module of its own, fetched on first use or while its document is being read.
  load: () => Promise<ComponentType<P>>;
  props: (context: ViewContext) => NoInfer<P>;
  // A new key mounts the view afresh; the same key keeps the mounted one. Without it: the path and the
  // generation, so that a new revision mounts a fresh view while an unchanged reload keeps it.
  mountKey?: (context: ViewContext) => string;
  zoomFrame?: (context: ViewContext) => ZoomFrame | null;
  // The view's first read of the file, started by the open flow while the file is checked and the module
  // loads; the view takes it with `takeHeldRead` (web/document/prefetch).
  firstRead?: (path: string) => Promise<unknown>;
}

export type ViewManifest = readonly ViewEntry[];

// Checks an entry's props against its component's.
export function defineView<P>(entry: ViewEntry<P>): ViewEntry {
  return entry;
}

export function defaultMountKey(context: ViewContext): string {
  return `${context.path}@${context.generation}`;
}
