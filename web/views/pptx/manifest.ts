import { defineView, type ViewManifest } from "../../document/viewContract";
import type { PptxViewProps } from "./PptxView";

// Presentations (.pptx, and legacy .ppt shown as texts and pictures); in edit mode the slides' texts are
// written back into the package for the Office save adapter.
export const manifest: ViewManifest = [
  defineView<PptxViewProps>({
    name: "PptxView",
    kinds: ["pptx"],
    load: () => import("./PptxView").then((m) => m.PptxView),
    props: (c) => ({
      path: c.path,
      sourceBytes: c.save?.officeSource(c.path, "pptx")?.bytes ?? null,
      editing: c.editing,
      onDirty: c.save?.onOfficeDirty,
      zoom: c.zoom,
      generation: c.generation,
      onReady: c.onReady,
      onReadyError: c.onReadyError,
      handleRef: c.save?.officeHandle as PptxViewProps["handleRef"],
    }),
  }),
];
