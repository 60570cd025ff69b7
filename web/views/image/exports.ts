import type { ExportProducers } from "../../document/exportContract";

// Images re-encoded or put on a PDF page; HEIC and HEIF through the native converter.
export const producers: ExportProducers = [
  {
    kinds: ["image", "heic"],
    targets: ["png", "jpg", "jpeg", "webp", "pdf"],
    load: () => import("./export/produce").then((m) => m.produceFromImage),
  },
];
