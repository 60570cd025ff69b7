import type { ExportProducers } from "../../document/exportContract";

// Text documents: CSV and TSV tables and JSON rows into workbooks, JSON, YAML and HTML tables; other text as
// it is. Every target is taken here, so each kind of text answers for the ones it cannot serve.
export const producers: ExportProducers = [
  {
    kinds: ["text"],
    targets: ["csv", "tsv", "xlsx", "json", "html", "htm", "yaml", "yml", "txt", "text", "md", "markdown", "docx", "pdf", "png", "jpg", "zip"],
    load: () => import("./export/produce").then((m) => m.produceFromText),
  },
];
