import { createRef, type MutableRefObject } from "react";
import { debugLog } from "../../base/debugLog";
import { defineView, type ViewManifest } from "../../document/viewContract";
import type { CadViewApi, CadViewProps } from "./CadView";
import { saveCadCopy } from "./cadSave";

// The view's handle per drawing, so the save below reaches the mounted view.
const handles = new Map<string, MutableRefObject<CadViewApi | null>>();
function handleFor(path: string): MutableRefObject<CadViewApi | null> {
  let ref = handles.get(path);
  if (!ref) {
    ref = createRef<CadViewApi | null>() as MutableRefObject<CadViewApi | null>;
    handles.set(path, ref);
  }
  return ref;
}

// DWG and DXF drawings on a WebGL canvas. Until the shell's save-as flow takes CAD documents, the view's own
// save button writes its copies here.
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
