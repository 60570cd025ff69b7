import { defineView, type ViewManifest } from "../../document/viewContract";
import type { PdfViewWindowsProps } from "./PdfViewWindows";
import { startPdfWorkerEarly } from "./earlyWorker";

const loadView = () => {
  startPdfWorkerEarly();
  return import("./PdfViewWindows");
};

// Every platform shows PDFs through the ranged, virtualised view: it never holds the whole file and keeps only
// the canvases of the pages near the visible area.
export const manifest: ViewManifest = [
  defineView<PdfViewWindowsProps>({
    name: "PdfViewWindows",
    kinds: ["pdf"],
    load: () => loadView().then((m) => m.PdfViewWindows),
    props: (c) => ({ path: c.path, zoom: c.zoom, generation: c.generation, onReady: c.onReady, onReadyError: c.onReadyError }),
  }),
];
