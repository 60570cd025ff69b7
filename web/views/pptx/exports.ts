import type { ExportProducers } from "../../document/exportContract";

// A presentation is saved as a copy only, with the text edits the view placed.
export const producers: ExportProducers = [
  {
    kinds: ["pptx"],
    targets: ["pptx"],
    load: () => import("./export/produce").then((m) => m.produceFromDeck),
  },
];
