import type { CellEdit } from "../../office/workbook/patcher";
import type { SheetLook, TableLayout } from "./tableHtml";

// Messages between the sheet view and its workbook worker.

export interface SheetMeta {
  name: string;
  hidden: boolean;
  totalRows: number;
  freeze: { topRows: number; leftCols: number } | null;
}

export interface PagePlan {
  sheet: string;
  pageStart: number;
  rowLimit: number;
}

export type SheetRequest =
  | { type: "load"; id: number; bytes: Uint8Array; ext: string; firstRows: number; firstPage: PagePlan | null }
  | { type: "look"; id: number; sheet: string; look: SheetLook | null }
  | { type: "layout"; id: number; page: PagePlan }
  | { type: "blocks"; id: number; page: PagePlan; indexes: number[] }
  | { type: "edit"; id: number; sheet: string; address: string; kind: "n" | "s"; value: number | string }
  | { type: "write"; id: number; bookType: string; sourceType: string; base: Uint8Array | null; edits: CellEdit[] };

export type SheetAnswer =
  | { type: "preview"; id: number; sheets: SheetMeta[]; activeTab: number; layout: TableLayout | null; blocks: string[] }
  // timings: the worker's phases in milliseconds from the load's start, for the debug log.
  | { type: "loaded"; id: number; sheets: SheetMeta[]; activeTab: number; timings?: string }
  | { type: "layout"; id: number; layout: TableLayout }
  | { type: "blocks"; id: number; html: string[] }
  | { type: "done"; id: number }
  | { type: "written"; id: number; bytes: Uint8Array; patched: boolean; log: string[] }
  | { type: "error"; id: number; message: string };
