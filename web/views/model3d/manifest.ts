import { defineView, type ViewManifest } from "../../document/viewContract";
import type { Model3DViewProps } from "./Model3DView";

// glTF/GLB, OBJ, STL, PLY and STEP models: the Online 3D Viewer engine, STEP through the converter.
export const manifest: ViewManifest = [
  defineView<Model3DViewProps>({
    name: "Model3DView",
    kinds: ["model3d"],
    load: () => import("./Model3DView").then((m) => m.Model3DView),
    props: (c) => ({ path: c.path, zoom: c.zoom, onReady: c.onReady, onReadyError: c.onReadyError }),
  }),
];
