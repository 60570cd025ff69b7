import { startValues } from "./startValues";

// Local files reach the web view through the asset scheme: vesk-asset://<host>/<percent-encoded path>.
// Another scheme name (such as "office") gives the same form under that scheme. In the app the host is
// the page's own load host (a secret of the running process): loads that carry no Origin header, such as
// images and style sheets, are admitted only with it, so a document in a sandboxed frame cannot load local
// files by guessing their URLs. Outside the app the host is "localhost".

function pageHost(): string {
  return startValues().assetHost ?? "localhost";
}

function encodePath(path: string): string {
  const absolute = path.startsWith("/") ? path : "/" + path;
  return absolute.split("/").map(encodeURIComponent).join("/");
}

export function toAssetUrl(path: string, scheme = "asset"): string {
  const name = scheme === "asset" ? "vesk-asset" : scheme;
  return `${name}://${pageHost()}${encodePath(path)}`;
}

export function withRevisionTag(url: string, generation: number | null | undefined): string {
  if (typeof generation !== "number" || !Number.isFinite(generation) || generation <= 0) return url;
  return `${url}${url.includes("?") ? "&" : "?"}vesk-revision=${Math.trunc(generation)}`;
}

// <audio> and <video> play through GStreamer in the web process, where the asset scheme's own source
// cannot tell which frame asked; it serves only URLs carrying the key our page alone was given at start.
// That key is its gate, so its URLs keep the plain "localhost" host rather than the page's load host.
export function toMediaUrl(path: string): string {
  const key = startValues().mediaKey;
  const url = `vesk-asset://localhost${encodePath(path)}`;
  return key ? `${url}?vesk-media-key=${encodeURIComponent(key)}` : url;
}

// The folder grant for a document shown in a sandboxed frame: asset URLs on the host it gives reach the
// files under `folder` only (the native side checks the HMAC, made with the page's secret, against the
// first segments of each path). Null for the root or a folder with "." or ".." segments; "localhost"
// outside the app.
export interface FolderGrant {
  folder: string;
  host: string;
  // The asset URL of a path under the folder, null for any other path.
  url(path: string): string | null;
}

function folderSegments(folder: string): string[] | null {
  if (!folder.startsWith("/")) return null;
  const segs = folder.split("/").filter((s) => s !== "");
  if (segs.length === 0 || segs.some((s) => s === "." || s === "..")) return null;
  return segs;
}

export function isUnderFolder(path: string, folder: string): boolean {
  const f = folderSegments(folder);
  const p = folderSegments(path.replace(/\/+$/, "") || "/");
  return !!f && !!p && p.length > f.length && f.every((s, i) => p[i] === s);
}

// The folder a file is in, with its closing "/".
export function folderOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut < 0 ? "/" : path.slice(0, cut + 1);
}

export async function folderGrant(folder: string): Promise<FolderGrant | null> {
  const segs = folderSegments(folder);
  if (!segs) return null;
  const text = "/" + segs.join("/") + "/";
  const secret = startValues().assetSecret;
  let host = "localhost";
  if (secret) {
    const enc = new TextEncoder();
    const key = await crypto.subtle.importKey("raw", enc.encode(secret), { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
    const mac = new Uint8Array(await crypto.subtle.sign("HMAC", key, enc.encode(text)));
    const hex = Array.from(mac, (b) => b.toString(16).padStart(2, "0")).join("").slice(0, 32);
    host = `dir-${segs.length}-${hex}`;
  }
  return {
    folder: text,
    host,
    url: (path) => (isUnderFolder(path, text) ? `vesk-asset://${host}${encodePath(path)}` : null),
  };
}
