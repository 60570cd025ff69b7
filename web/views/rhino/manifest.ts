import { defineView, type ViewManifest } from "../../document/viewContract";
import type { RhinoViewProps } from "./RhinoView";

// Rhino .3dm models: rhino3dm in a worker, an orbiting three.js preview.
export const manifest: ViewManifest = [
  defineView<RhinoViewProps>({
    name: "RhinoView",
    kinds: ["rhino"],
    load: () => import("./RhinoView").then((m) => m.RhinoView),
    props: (c) => ({ path: c.path, onReady: c.onReady, onReadyError: c.onReadyError }),
  }),
];
