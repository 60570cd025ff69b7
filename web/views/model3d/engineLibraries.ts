// The Online 3D Viewer engine fetches its optional decoders from a public CDN. The page build points the
// engine's loader here instead (tools/page-build/modelEngine.mjs): the Draco decoder comes from the page's
// own assets, every other library is refused. The engine is never handed STEP, 3DM or IFC files.
import dracoScriptUrl from "draco3d/draco_decoder_nodejs.js?url";
import dracoWasmUrl from "draco3d/draco_decoder.wasm?url";

type DracoFactory = (options?: Record<string, unknown>) => Promise<unknown>;

let draco: Promise<void> | null = null;

function loadDraco(): Promise<void> {
  draco ??= new Promise<void>((resolve, reject) => {
    const script = document.createElement("script");
    script.src = dracoScriptUrl;
    script.onload = () => {
      const w = window as unknown as { DracoDecoderModule?: DracoFactory };
      const factory = w.DracoDecoderModule;
      if (!factory) {
        reject(new Error("draco decoder missing"));
        return;
      }
      // The decoder looks for its wasm beside its script; the build names both by their hashes.
      w.DracoDecoderModule = (options = {}) =>
        factory({ ...options, locateFile: (name: string) => (name.endsWith(".wasm") ? dracoWasmUrl : name) });
      resolve();
    };
    script.onerror = () => reject(new Error("draco decoder failed to load"));
    document.head.appendChild(script);
  });
  return draco;
}

export function loadEngineLibrary(name: string): Promise<void> {
  if (name === "draco3d") return loadDraco();
  return Promise.reject(new Error(`${name} is not available`));
}
