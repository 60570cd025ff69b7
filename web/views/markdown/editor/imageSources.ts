// Where the editor loads a document's images from: local references go through the asset scheme,
// relative ones against the document's folder; everything a browser can already load passes unchanged.

import { toAssetUrl } from "../../../base/assetUrl";
import { localResourceResolver } from "../format";

const PASS = /^(?:data:|blob:|https?:|asset:)/i;
const ASSET_PREFIX = toAssetUrl("/").replace(/\/$/, "");

export function imageSourceResolver(documentPath: string | null | undefined, assetUrl: (path: string) => string = toAssetUrl): (src: string) => string {
  if (!documentPath) return (src) => src;
  const resolve = localResourceResolver(documentPath, assetUrl);
  return (src) => {
    if (src === "" || PASS.test(src) || src.startsWith(ASSET_PREFIX)) return src;
    try {
      return resolve(src);
    } catch {
      return src;
    }
  };
}

// Images are embedded in the document as data URIs; one beyond this size would make the document
// itself unworkable, so it is refused before it is read.
export const MAX_IMAGE_BYTES = 50 * 1024 * 1024;

export function readFileAsDataUri(file: Blob): Promise<string> {
  if (file.size > MAX_IMAGE_BYTES) return Promise.reject(new Error("image too large"));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("read failed"));
    reader.readAsDataURL(file);
  });
}
