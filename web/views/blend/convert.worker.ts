// One .blend file per worker: the reader turns it into flat arrays, handed back without copying.
import { blendErrorKey, readBlendFile } from "./readBlend";

self.onmessage = (event: MessageEvent<ArrayBuffer>) => {
  try {
    const result = readBlendFile(new Uint8Array(event.data));
    const transfer: ArrayBuffer[] = [];
    for (const m of result.meshes) for (const a of [m.position, m.normal, m.uv, m.index]) if (a) transfer.push(a.buffer as ArrayBuffer);
    for (const i of result.images) transfer.push(i.bytes.buffer as ArrayBuffer);
    (self as unknown as Worker).postMessage({ result }, transfer);
  } catch (e) {
    (self as unknown as Worker).postMessage({ error: blendErrorKey(e) });
  }
};
