import { defineView, type ViewManifest } from "../../document/viewContract";
import type { SheetViewProps } from "./SheetView";

// Workbooks (.xlsx, .xlsm, .xls): shown as a table and edited in place; .csv stays with the table view.
export const manifest: ViewManifest = [
  defineView<SheetViewProps>({
    name: "SheetView",
    kinds: ["sheet"],
    load: () => import("./SheetView").then((m) => m.SheetView),
    props: (c) => ({
      path: c.path,
      generation: c.generation,
      zoom: c.zoom,
      editing: c.editing,
      sourceBytes: c.save?.officeSource(c.path, "sheet")?.bytes ?? null,
      onDirty: c.save?.onOfficeDirty,
      handleRef: c.save?.officeHandle as SheetViewProps["handleRef"],
      onReady: c.onReady,
      onReadyError: c.onReadyError,
    }),
  }),
];
