import { defineView, type ViewManifest } from "../../document/viewContract";
import { officeViewProps } from "../../office/handle";
import { readOfficeEarly } from "../../office/source";
import type { DocxViewProps } from "./DocxView";

// Word packages render as pages; legacy .doc files (the same kind) show their text. Edits go to the save
// flow's Office adapter through the handle.
export const manifest: ViewManifest = [
  defineView<DocxViewProps>({
    name: "DocxView",
    kinds: ["docx"],
    load: () => import("./DocxView").then((m) => m.DocxView),
    props: (c) => officeViewProps(c, "docx"),
    firstRead: readOfficeEarly,
  }),
];
