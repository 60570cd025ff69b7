// Turns a document's relative and absolute local references into URLs the view can load.

import { DRIVE_PATH, SCHEME } from "./html";

function decodePath(path: string): string {
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

// "\" becomes "/", "." and empty segments go, ".." removes the segment before it; a drive, "//" or "/"
// prefix stays.
export function normalizeLocalPath(path: string): string {
  const p = path.replace(/\\/g, "/");
  let prefix = "";
  let rest = p;
  const drive = /^[A-Za-z]:\//.exec(p);
  if (drive) {
    prefix = drive[0];
    rest = p.slice(3);
  } else if (p.startsWith("//")) {
    prefix = "//";
    rest = p.slice(2);
  } else if (p.startsWith("/")) {
    prefix = "/";
    rest = p.slice(1);
  }
  const out: string[] = [];
  for (const seg of rest.split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") out.pop();
    else out.push(seg);
  }
  return prefix + out.join("/");
}

export function documentFolder(documentPath: string): string {
  const p = documentPath.replace(/\\/g, "/");
  return p.slice(0, p.lastIndexOf("/") + 1);
}

export function localResourceResolver(
  documentPath: string,
  assetUrl: (path: string) => string,
): (reference: string) => string {
  const folder = documentFolder(documentPath);
  return (reference: string) => {
    const ref = reference.trim();
    if (!folder || !ref || ref.startsWith("#") || ref.startsWith("//")) return reference;
    if (SCHEME.test(ref) && !DRIVE_PATH.test(ref)) return reference;
    const q = ref.indexOf("?");
    const h = ref.indexOf("#");
    const cut = q >= 0 && (h < 0 || q < h) ? q : h;
    const pathPart = cut >= 0 ? ref.slice(0, cut) : ref;
    const query = q >= 0 && (h < 0 || q < h) ? ref.slice(q, h >= 0 ? h : undefined) : "";
    const fragment = h >= 0 ? ref.slice(h) : "";
    const decoded = decodePath(pathPart);
    const absolute = DRIVE_PATH.test(decoded) || /^[\\/]/.test(decoded);
    const normalized = normalizeLocalPath(absolute ? decoded : folder + decoded);
    if (!normalized) return reference;
    let url = assetUrl(normalized);
    if (query) url += url.includes("?") ? "&__vesk_query=" + encodeURIComponent(query.slice(1)) : query;
    return url + fragment;
  };
}
