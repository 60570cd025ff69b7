import { defineView, type ViewManifest } from "../../document/viewContract";
import type { MarkdownPreviewProps } from "./view/MarkdownPreview";
import type { MarkdownEditorProps } from "./editor/MarkdownEditor";

// A Markdown document is read in the preview and edited in the editor, which also takes a new document.
// They are two modules: reading a document never fetches the editor.
export const manifest: ViewManifest = [
  defineView<MarkdownPreviewProps>({
    name: "MarkdownPreview",
    kinds: ["markdown"],
    takes: (s) => !s.editing,
    load: () => import("./view/MarkdownPreview").then((m) => m.MarkdownPreview),
    props: (c) => ({ source: c.text, path: c.path, onReady: c.onReady }),
    // A new image access count mounts the preview afresh, so that its images are fetched again.
    mountKey: (c) => `${c.path}@${c.generation}#${c.imageAccessCounter}`,
    zoomFrame: (c) => ({ zoom: c.zoom, scroll: true, restoreScroll: true }),
  }),
  defineView<MarkdownEditorProps>({
    name: "MarkdownEditor",
    kinds: ["markdown", "untitled"],
    takes: (s) => s.kind === "untitled" || s.editing,
    load: () => import("./editor/MarkdownEditor").then((m) => m.MarkdownEditor),
    props: (c) =>
      c.kind === "untitled"
        ? { value: c.text, onChange: c.onTextChange, positionKey: "untitled", newDocument: true, autoFocus: true, focusOnOpen: false }
        : {
            value: c.text,
            onChange: c.onTextChange,
            onSourceRewrite: c.save?.onSourceRewrite,
            // The save flow takes any handle until each editor's handle has a type of its own there.
            handleRef: c.save?.markdownHandle as MarkdownEditorProps["handleRef"],
            positionKey: c.path,
            documentPath: c.path,
            newDocument: false,
            autoFocus: false,
            focusOnOpen: true,
            onReady: c.onReady,
            onReadyError: c.onReadyError,
          },
    // The editor builds its menus and notices in the interface language, so a new language mounts it afresh.
    mountKey: (c) => `${c.kind === "untitled" ? "untitled" : c.path}@${c.generation}@${c.lang}`,
  }),
];
