import type { ExportProducers } from "../../document/exportContract";

export const producers: ExportProducers = [
  {
    kinds: ["pdf"],
    targets: ["md", "markdown", "txt", "text", "zip"],
    load: () => import("./export/produce").then((m) => m.produceFromPdf),
  },
];
