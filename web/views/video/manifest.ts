import { defineView, type ViewManifest } from "../../document/viewContract";
import type { VideoViewProps } from "./VideoView";

// Video files, played through their asset URL and turned by quarter turns.
export const manifest: ViewManifest = [
  defineView<VideoViewProps>({
    name: "VideoView",
    kinds: ["video"],
    load: () => import("./VideoView").then((m) => m.VideoView),
    props: (c) => ({ path: c.path, zoom: c.zoom, onReady: c.onReady, onReadyError: c.onReadyError }),
  }),
];
