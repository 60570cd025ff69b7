import { fileExtension } from "../../base/paths";
import { defineView, type ViewManifest } from "../../document/viewContract";
import type { CsvTableViewProps } from "./CsvTableView";

// Delimited text, shown as a table unless it is being edited; text that is not UTF-8 cannot be edited and
// stays a table.
function isTablePath(path: string): boolean {
  const ext = fileExtension(path);
  return ext === "csv" || ext === "tsv";
}

export const manifest: ViewManifest = [
  defineView<CsvTableViewProps>({
    name: "CsvTableView",
    kinds: ["text"],
    takes: (s) => isTablePath(s.path) && (!s.editing || s.readOnly),
    load: () => import("./CsvTableView").then((m) => m.CsvTableView),
    props: (c) => ({ text: c.text, path: c.path, zoom: c.zoom, onReady: c.onReady }),
  }),
];
