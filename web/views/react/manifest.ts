import { defineView, type ViewManifest } from "../../document/viewContract";
import type { ReactPreviewProps } from "./ReactPreview";

// A React component rendered in a sandboxed frame, unless it is shown as its source (the code view's).
export const manifest: ViewManifest = [
  defineView<ReactPreviewProps>({
    name: "ReactPreview",
    kinds: ["react"],
    takes: (s) => !s.sourceMode,
    load: () => import("./ReactPreview").then((m) => m.ReactPreview),
    props: (c) => ({ source: c.text, onError: c.onReadyError, onReady: c.onReady }),
  }),
];
