import { folderGrant, folderOf } from "../../base/assetUrl";
import { invokeCommand } from "../../base/ipc";
import { defineView, type ViewManifest } from "../../document/viewContract";
import type { HtmlSourceEditorProps } from "./HtmlSourceEditor";
import type { HtmlViewProps } from "./HtmlView";

// Web pages: their source text while source mode is on, else the page in its sandboxed frame.
export const manifest: ViewManifest = [
  defineView<HtmlSourceEditorProps>({
    name: "HtmlSourceEditor",
    kinds: ["html"],
    takes: (s) => !!s.htmlSourceMode,
    load: () => import("./HtmlSourceEditor").then((m) => m.HtmlSourceEditor),
    props: (c) => ({ value: c.html?.source ?? "", onChange: (text) => c.onHtmlSourceChange?.(text), onReady: c.onReady }),
    mountKey: (c) => `${c.path}@${c.generation}:source`,
  }),
  defineView<HtmlViewProps>({
    name: "HtmlView",
    kinds: ["html"],
    load: () => import("./HtmlView").then((m) => m.HtmlView),
    props: (c) => ({
      path: c.path,
      sourceOverride: c.html?.sourceOverride ?? null,
      editing: !!c.html?.editing,
      generation: c.generation,
      onDirty: c.save?.onHtmlDirty,
      onReady: c.onReady,
      onReadyError: c.onReadyError,
      handleRef: c.save?.htmlHandle as HtmlViewProps["handleRef"],
    }),
    mountKey: (c) => `${c.path}@${c.generation}#${c.html?.reloadCounter ?? 0}`,
    // The frame's document is made as soon as the source is in, while the workbench commits the open.
    firstRead: (path) => {
      const source = invokeCommand<string>("read_html_source", { path });
      source.catch(() => {});
      // The folder's grant (a keyed hash, which the web view works out off the page's thread) starts with the
      // read rather than once the frame's module is in, which at a cold start waits behind the first render.
      const granted = folderGrant(folderOf(path));
      granted.catch(() => {});
      return import("./frameDocument").then((m) => m.readOpening(path, source, granted));
    },
    // While editing the page is shown at its own size.
    zoomFrame: (c) => ({ zoom: c.html?.editing ? 1 : c.zoom }),
  }),
];
