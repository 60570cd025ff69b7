// The 3D views' environment lighting, worked out ahead of time (assets/envmap/make_prefiltered.mjs runs
// three.js's own PMREMGenerator on the six faces of assets/envmap). A renderer given the cube faces does the
// same work itself before its first frame, which in a software GL costs shader compiling and a dozen
// full-screen passes; given this texture it lights the model the same way at once.
import * as THREE from "three";
import { gunzipSync } from "fflate";
import prefilteredUrl from "../../../assets/envmap/prefiltered.bin.gz?url";

export interface Prefiltered {
  width: number;
  height: number;
  /** RGBA half floats, bottom row first, as the renderer's own target holds them. */
  data: Uint16Array;
}

const MAGIC = "VPE1";
const HEAD = 12;

// Gzipped or not (a server may already have undone the gzip): "VPE1", uint32 LE width and height, then
// width × height RGBA half floats. The layout must be the renderer's: 3 × max(face, 112) wide, 4 × face high.
export function decodePrefiltered(input: Uint8Array): Prefiltered {
  const bytes = input[0] === 0x1f && input[1] === 0x8b ? gunzipSync(input) : input;
  if (bytes.length < HEAD || String.fromCharCode(...bytes.subarray(0, 4)) !== MAGIC) throw new Error("not a prefiltered environment");
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(4, true);
  const height = view.getUint32(8, true);
  const face = height / 4;
  const validLayout = Number.isInteger(Math.log2(face)) && face >= 16 && width === 3 * Math.max(face, 112);
  if (!validLayout || bytes.length !== HEAD + width * height * 8) throw new Error("prefiltered environment of the wrong size");
  // A copy: the half floats must start on an even offset.
  const data = new Uint16Array(bytes.slice(HEAD).buffer);
  return { width, height, data };
}

let loading: Promise<Prefiltered> | null = null;

/** The shipped environment, read once per page; a failed read is tried again by the next caller. */
export function loadPrefiltered(): Promise<Prefiltered> {
  loading ??= fetch(prefilteredUrl)
    .then(async (res) => {
      if (!res.ok) throw new Error(`environment: ${res.status}`);
      return decodePrefiltered(new Uint8Array(await res.arrayBuffer()));
    })
    .catch((err: unknown) => {
      loading = null;
      throw err;
    });
  return loading;
}

/** A texture for `scene.environment`; each renderer needs its own, disposed with it. */
export function environmentTexture(p: Prefiltered): THREE.DataTexture {
  const texture = new THREE.DataTexture(
    p.data,
    p.width,
    p.height,
    THREE.RGBAFormat,
    THREE.HalfFloatType,
    THREE.UVMapping,
    THREE.ClampToEdgeWrapping,
    THREE.ClampToEdgeWrapping,
    THREE.LinearFilter,
    THREE.LinearFilter,
  );
  // The mapping that tells the renderer this is already its lighting layout (its typings leave it out).
  texture.mapping = THREE.CubeUVReflectionMapping as THREE.AnyMapping;
  texture.colorSpace = THREE.LinearSRGBColorSpace;
  texture.generateMipmaps = false;
  texture.needsUpdate = true;
  return texture;
}
