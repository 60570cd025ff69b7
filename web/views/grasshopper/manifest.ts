import { defineView, type ViewManifest } from "../../document/viewContract";
import type { GhViewProps } from "./GhView";

// Grasshopper .gh definitions: the node canvas as SVG, nothing evaluated. The view reports no readiness.
export const manifest: ViewManifest = [
  defineView<GhViewProps>({
    name: "GhView",
    kinds: ["grasshopper"],
    load: () => import("./GhView").then((m) => m.GhView),
    props: (c) => ({ path: c.path }),
  }),
];
