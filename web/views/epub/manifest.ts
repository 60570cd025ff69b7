import { defineView, type ViewManifest } from "../../document/viewContract";
import type { EpubViewProps } from "./EpubView";

// EPUB books, read as one continuous page with their contents beside it.
export const manifest: ViewManifest = [
  defineView<EpubViewProps>({
    name: "EpubView",
    kinds: ["epub"],
    load: () => import("./EpubView").then((m) => m.EpubView),
    props: (c) => ({ path: c.path, zoom: c.zoom, onReady: c.onReady, onReadyError: c.onReadyError }),
  }),
];
