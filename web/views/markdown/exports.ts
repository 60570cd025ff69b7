import type { ExportProducers } from "../../document/exportContract";

// What a Markdown document (or the untitled one) is saved as besides Markdown: one chunk, fetched on the
// first such save.
export const producers: ExportProducers = [
  {
    kinds: ["markdown", "untitled"],
    targets: ["html", "htm", "docx", "txt", "text", "pdf"],
    load: () => import("./export/produce").then((m) => m.produceFromMarkdown),
  },
];
