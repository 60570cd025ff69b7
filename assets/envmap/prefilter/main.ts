// Page of make_prefiltered.mjs: lights the six faces exactly as a renderer does before its first frame
// (three.js's PMREMGenerator on the cube texture, as the 3D viewer engine loads it) and hands the result back
// as base64 of its half floats.
import * as THREE from "three";

async function prefilter(urls: string[]): Promise<{ width: number; height: number; base64: string }> {
  const renderer = new THREE.WebGLRenderer();
  const cube = await new THREE.CubeTextureLoader().loadAsync(urls);
  cube.colorSpace = THREE.LinearSRGBColorSpace;
  const target = new THREE.PMREMGenerator(renderer).fromCubemap(cube);
  const { width, height } = target;
  // WebGL reads a half-float target reliably only as 32-bit floats; the values convert back exactly.
  const gl = renderer.getContext();
  renderer.setRenderTarget(target);
  const floats = new Float32Array(width * height * 4);
  gl.readPixels(0, 0, width, height, gl.RGBA, gl.FLOAT, floats);
  if (gl.getError() !== gl.NO_ERROR) throw new Error("readPixels failed");
  const halves = Uint16Array.from(floats, (f) => THREE.DataUtils.toHalfFloat(f));
  const bytes = new Uint8Array(halves.buffer);
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return { width, height, base64: btoa(text) };
}

(window as unknown as { prefilter: typeof prefilter }).prefilter = prefilter;
