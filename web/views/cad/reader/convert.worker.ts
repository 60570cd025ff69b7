// DWG to DXF for the view's preview, one drawing per worker.
import { CadReader, errorText, libreDwgFactory } from "./cadReader";
import { utf8ForViewer } from "./dxfTexts";
import { LIBREDWG_WASM_URL } from "./libredwgAsset";

const reader = new CadReader(libreDwgFactory(LIBREDWG_WASM_URL));

self.onmessage = async (event: MessageEvent<ArrayBuffer>) => {
  try {
    const dxf = utf8ForViewer(await reader.decodeDwg(new Uint8Array(event.data)));
    (self as unknown as Worker).postMessage({ bytes: dxf.buffer }, [dxf.buffer]);
  } catch (error) {
    self.postMessage({ error: errorText(error) });
  }
};
