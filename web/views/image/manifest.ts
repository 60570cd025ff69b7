import { defineView, type ViewManifest } from "../../document/viewContract";
import type { ImageViewProps } from "./ImageView";

// Every image-like view lives in this folder: they share the zoomable element, the context menu and the canvas
// helpers, and a view may not import another view's folder.
export const manifest: ViewManifest = [
  defineView<ImageViewProps>({
    name: "ImageView",
    kinds: ["image"],
    takes: (s) => !s.windowsPreview,
    load: () => import("./ImageView").then((m) => m.ImageView),
    props: (c) => ({
      path: c.path,
      zoom: c.zoom,
      maxZoom: 40,
      generation: c.generation,
      onZoomReset: c.onZoomReset,
      onZoomBy: c.onZoomBy,
      onReady: c.onReady,
      onReadyError: c.onReadyError,
    }),
  }),
];
