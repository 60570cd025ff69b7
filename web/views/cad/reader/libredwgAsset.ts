// LibreDWG's WebAssembly file, shipped as a page asset of its own.
export const LIBREDWG_WASM_URL = new URL("../../../../node_modules/@mlightcad/libredwg-web/wasm/libredwg-web.wasm", import.meta.url).href;
