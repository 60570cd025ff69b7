import { defineView, type ViewManifest } from "../../document/viewContract";
import type { BlendViewProps } from "./BlendView";

// Blender .blend files: our own reader in a worker, an orbiting three.js preview.
export const manifest: ViewManifest = [
  defineView<BlendViewProps>({
    name: "BlendView",
    kinds: ["blend"],
    load: () => import("./BlendView").then((m) => m.BlendView),
    props: (c) => ({ path: c.path, onReady: c.onReady, onReadyError: c.onReadyError }),
  }),
];
