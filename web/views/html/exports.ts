import type { ExportProducers } from "../../document/exportContract";

// A web page (its source text, or what its view shows) in the formats it is saved as.
export const producers: ExportProducers = [
  {
    kinds: ["html"],
    targets: ["html", "htm", "md", "markdown", "docx", "txt", "text", "pdf"],
    load: () => import("./export/produce").then((m) => m.produceFromHtml),
  },
];
