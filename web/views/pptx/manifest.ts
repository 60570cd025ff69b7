import { defineView, type ViewManifest } from "../../document/viewContract";
import { officeViewProps } from "../../office/handle";
import { readOfficeEarly } from "../../office/source";
import type { PptxViewProps } from "./PptxView";

// Presentations (.pptx, and legacy .ppt shown as texts and pictures); in edit mode the slides' texts are
// written back into the package for the Office save adapter.
export const manifest: ViewManifest = [
  defineView<PptxViewProps>({
    name: "PptxView",
    kinds: ["pptx"],
    load: () => import("./PptxView").then((m) => m.PptxView),
    props: (c) => officeViewProps(c, "pptx"),
    firstRead: readOfficeEarly,
  }),
];
