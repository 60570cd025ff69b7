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

export function readFileAsDataUri(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("read failed"));
    reader.readAsDataURL(file);
  });
}
