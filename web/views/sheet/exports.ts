import type { ExportProducers } from "../../document/exportContract";

export const producers: ExportProducers = [
  {
    kinds: ["sheet"],
    targets: ["xlsx", "csv", "json", "txt", "text", "html", "htm", "pdf"],
    load: () => import("./export/produce").then((m) => m.produceFromWorkbook),
  },
];
