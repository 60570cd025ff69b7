import type { ExportProducers } from "../../document/exportContract";

// DWG and DXF drawings as copies and as a vector PDF, through the mounted view.
export const producers: ExportProducers = [
  {
    kinds: ["cad"],
    targets: ["dxf", "dwg", "pdf"],
    load: () => import("./produce").then((m) => m.produceCad),
  },
];
