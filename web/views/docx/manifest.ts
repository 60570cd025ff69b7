import { defineView, type ViewManifest } from "../../document/viewContract";
import type { DocxViewProps } from "./DocxView";

// Word packages render as pages; legacy .doc files (the same kind) show their text. Edits go to the save
// flow's Office adapter through the handle.
export const manifest: ViewManifest = [
  defineView<DocxViewProps>({
    name: "DocxView",
    kinds: ["docx"],
    load: () => import("./DocxView").then((m) => m.DocxView),
    props: (c) => ({
      path: c.path,
      sourceBytes: c.save?.officeSource(c.path, "docx")?.bytes ?? null,
      editing: c.editing,
      onDirty: c.save?.onOfficeDirty,
      zoom: c.zoom,
      generation: c.generation,
      onReady: c.onReady,
      onReadyError: c.onReadyError,
      // The save flow takes any handle until each view's handle has a type of its own there.
      handleRef: c.save?.officeHandle as DocxViewProps["handleRef"],
    }),
  }),
];
