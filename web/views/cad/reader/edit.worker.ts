// Lists a drawing's texts or writes a copy with new values, one request per worker.
import { CadReader, errorText, libreDwgFactory } from "./cadReader";
import { utf8ForViewer } from "./dxfTexts";
import { LIBREDWG_WASM_URL } from "./libredwgAsset";

const reader = new CadReader(libreDwgFactory(LIBREDWG_WASM_URL));

interface EditRequest {
  op: string;
  bytes: ArrayBuffer;
  dwg: boolean;
  edits?: string[];
}

self.onmessage = async (event: MessageEvent<EditRequest>) => {
  const { op, bytes, dwg, edits } = event.data;
  try {
    if (op === "list") {
      self.postMessage({ json: await reader.listTexts(new Uint8Array(bytes), dwg) });
      return;
    }
    // A DWG's edits come back as DXF, so the file and the preview are the same text.
    const file = await reader.applyTextEdits(new Uint8Array(bytes), dwg, edits ?? []);
    const preview = utf8ForViewer(file);
    const dxf = preview === file ? file.slice() : preview;
    (self as unknown as Worker).postMessage({ file: file.buffer, dxf: dxf.buffer }, [file.buffer, dxf.buffer]);
  } catch (error) {
    self.postMessage({ error: errorText(error) });
  }
};
