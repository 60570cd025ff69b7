import { defineView, type ViewManifest } from "../../document/viewContract";
import { officeViewProps } from "../../office/handle";
import type { SheetViewProps } from "./SheetView";

// Workbooks (.xlsx, .xlsm, .xls): shown as a table and edited in place; .csv stays with the table view.
export const manifest: ViewManifest = [
  defineView<SheetViewProps>({
    name: "SheetView",
    kinds: ["sheet"],
    load: () => import("./SheetView").then((m) => m.SheetView),
    props: (c) => officeViewProps(c, "sheet"),
  }),
];
