// One STEP file per worker: meshed by occt-import-js (OpenCASCADE in WebAssembly, its module a page asset)
// and written as GLB. In: the file's bytes (transferred). Out: {bytes} or {error}.
import occtimportjs from "occt-import-js";
import wasmUrl from "occt-import-js/dist/occt-import-js.wasm?url";
import { writeStepGlb, type OcctResult } from "./stepGlb";

const MEMORY_LIMIT = 2_147_483_648;

interface OcctModule {
  ReadStepFile: (bytes: Uint8Array, params: Record<string, unknown>) => OcctResult;
  HEAP8?: Int8Array;
  wasmMemory?: WebAssembly.Memory;
}

function outOfMemory(text: string): boolean {
  return /OOM|out of memory|Cannot enlarge memory/i.test(text);
}

self.onmessage = async (event: MessageEvent<ArrayBuffer>) => {
  try {
    const occt = (await (occtimportjs as (opts: Record<string, unknown>) => Promise<OcctModule>)({
      locateFile: (name: string) => (name.endsWith(".wasm") ? wasmUrl : name),
    })) as OcctModule;
    const result = occt.ReadStepFile(new Uint8Array(event.data), {
      linearUnit: "millimeter",
      linearDeflectionType: "bounding_box_ratio",
      linearDeflection: 0.001,
      angularDeflection: 0.5,
    });
    const memory = occt.HEAP8?.buffer.byteLength ?? 0;
    const bytes = writeStepGlb(result, memory >= MEMORY_LIMIT);
    (self as unknown as Worker).postMessage({ bytes }, [bytes.buffer]);
  } catch (err) {
    const text = err instanceof Error ? err.message : String(err);
    (self as unknown as Worker).postMessage({ error: outOfMemory(text) ? "stepTooLarge" : text });
  }
};
