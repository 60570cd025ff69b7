import { defineView, type ViewManifest } from "../../document/viewContract";
import { firstImageRead } from "./imageHead";
import type { ImageViewProps } from "./ImageView";
import type { WindowsImageViewProps } from "./WindowsImageView";
import type { PreviewViewProps } from "./PreviewPicture";

// Every image-like view lives in this folder: they share the zoomable element, the context menu and the canvas
// helpers, and a view may not import another view's folder.
export const manifest: ViewManifest = [
  // HEIC and HEIF always, and TIFF, go through the native decoder: WebKitGTK decodes none of them, so there
  // is no view that tries the web view first.
  defineView<WindowsImageViewProps>({
    name: "WindowsImageView",
    kinds: ["image", "heic"],
    takes: (s) => s.windowsPreview,
    load: () => import("./WindowsImageView").then((m) => m.WindowsImageView),
    props: (c) => ({
      path: c.path,
      generation: c.generation,
      zoom: c.zoom,
      liveZoom: c.liveZoom,
      onZoomBy: c.onZoomBy,
      onZoomReset: c.onZoomReset,
      onReady: c.onReady,
      onReadyError: c.onReadyError,
    }),
  }),
  defineView<ImageViewProps>({
    name: "ImageView",
    kinds: ["image"],
    takes: (s) => !s.windowsPreview,
    load: () => import("./ImageView").then((m) => m.ImageView),
    firstRead: firstImageRead,
    props: (c) => ({
      path: c.path,
      zoom: c.zoom,
      liveZoom: c.liveZoom,
      maxZoom: 40,
      generation: c.generation,
      onZoomReset: c.onZoomReset,
      onZoomBy: c.onZoomBy,
      onReady: c.onReady,
      onReadyError: c.onReadyError,
    }),
  }),
  ...(
    [
      ["CdrView", "cdr", () => import("./CdrView").then((m) => m.CdrView)],
      ["RawView", "raw", () => import("./RawView").then((m) => m.RawView)],
      ["PsdView", "psd", () => import("./PsdView").then((m) => m.PsdView)],
    ] as const
  ).map(([name, kind, load]) =>
    defineView<PreviewViewProps>({
      name,
      kinds: [kind],
      load,
      props: (c) => ({ path: c.path, zoom: c.zoom, liveZoom: c.liveZoom, onZoomBy: c.onZoomBy, onReady: c.onReady, onReadyError: c.onReadyError }),
    }),
  ),
];
