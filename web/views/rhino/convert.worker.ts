// One Rhino model per worker: rhino3dm's wasm32 build, its wasm a page asset, reduces the file to buffers.
import rhino3dm from "rhino3dm/rhino3dm.module.js";
import wasmUrl from "rhino3dm/rhino3dm.wasm?url";
import { convertRhino } from "./convert";

const library = rhino3dm({ locateFile: (name: string) => (name.endsWith(".wasm") ? wasmUrl : name) });

self.onmessage = async (event: MessageEvent<ArrayBuffer>) => {
  try {
    const rh = await library;
    const result = convertRhino(rh, new Uint8Array(event.data));
    const transfer: ArrayBuffer[] = [];
    for (const p of result.parts) for (const a of [p.position, p.index, p.normal]) if (a) transfer.push(a.buffer as ArrayBuffer);
    (self as unknown as Worker).postMessage({ result }, transfer);
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    (self as unknown as Worker).postMessage({ error: message.startsWith("rhino") ? message : "rhinoInvalid" });
  }
};
