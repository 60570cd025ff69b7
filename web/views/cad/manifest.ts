import { debugLog } from "../../base/debugLog";
import { defineView, type ViewManifest } from "../../document/viewContract";
import type { CadViewProps } from "./CadView";
import { saveCadCopy } from "./cadSave";
import { handleFor } from "./handles";

// DWG and DXF drawings on a WebGL canvas. The view's own buttons (the edit bar's save, the PDF panel) write
// their copies here; the save-as menu reaches the same writers through the producer in exports.ts.
export const manifest: ViewManifest = [
  defineView<CadViewProps>({
    name: "CadView",
    kinds: ["cad"],
    load: () => import("./CadView").then((m) => m.CadView),
    props: (c) => {
      const apiRef = handleFor(c.path);
      return {
        path: c.path,
        zoom: c.zoom,
        onZoomChange: c.onZoomChange,
        onReady: c.onReady,
        onReadyError: c.onReadyError,
        apiRef,
        onSaveAs: (ext: string) =>
          saveCadCopy(c.path, ext, apiRef.current).catch((e: unknown) => {
            debugLog("cad save failed", String(e));
            throw e;
          }),
      };
    },
  }),
];
