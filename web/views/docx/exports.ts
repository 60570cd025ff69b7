import type { ExportProducers } from "../../document/exportContract";

// A Word document as a copy (with its edits) or converted through mammoth.
export const producers: ExportProducers = [
  {
    kinds: ["docx"],
    targets: ["docx", "html", "htm", "md", "markdown", "txt", "text", "pdf"],
    load: () => import("./export/produce").then((m) => m.produceFromWord),
  },
];
