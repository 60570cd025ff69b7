import { defineView, type ViewManifest } from "../../document/viewContract";
import type { XmindViewProps } from "./XmindView";

// XMind mind maps, each sheet a collapsible outline.
export const manifest: ViewManifest = [
  defineView<XmindViewProps>({
    name: "XmindView",
    kinds: ["xmind"],
    load: () => import("./XmindView").then((m) => m.XmindView),
    props: (c) => ({ path: c.path, zoom: c.zoom, onReady: c.onReady, onReadyError: c.onReadyError }),
  }),
];
