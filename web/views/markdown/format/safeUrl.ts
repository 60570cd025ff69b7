// Which link and image targets a controlled island may carry.

import { SCHEME } from "./html";

// The application's own asset scheme stands where the dialect names "asset:".
const SAFE_SCHEME = /^(?:https?|mailto|file|asset|vesk-asset|blob):/i;
const DATA_IMAGE = /^data:image\/(?:png|jpeg|gif|webp);base64,[A-Za-z0-9+/]+=*$/i;
const CONTROL = /[\u0000-\u001f\u007f]/;
const RELATIVE_RUN = /^[^:?#]+(?:$|[?#])/;

export function isSafeMarkdownUrl(url: string, allowDataImages = false): boolean {
  const u = url.trim();
  if (!u || CONTROL.test(u)) return false;
  if (SAFE_SCHEME.test(u)) return true;
  if (allowDataImages && DATA_IMAGE.test(u)) return true;
  if (SCHEME.test(u)) return false;
  return /^[./#]/.test(u) || RELATIVE_RUN.test(u);
}
