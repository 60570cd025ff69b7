import { startValues } from "./startValues";

// Local files reach the web view through the asset scheme: vesk-asset://localhost/<percent-encoded path>.
// Another scheme name (such as "office") gives the same form under that scheme.

export function toAssetUrl(path: string, scheme = "asset"): string {
  const name = scheme === "asset" ? "vesk-asset" : scheme;
  const absolute = path.startsWith("/") ? path : "/" + path;
  return `${name}://localhost${absolute.split("/").map(encodeURIComponent).join("/")}`;
}

export function withRevisionTag(url: string, generation: number | null | undefined): string {
  if (typeof generation !== "number" || !Number.isFinite(generation) || generation <= 0) return url;
  return `${url}${url.includes("?") ? "&" : "?"}vesk-revision=${Math.trunc(generation)}`;
}

// <audio> and <video> play through GStreamer in the web process, where the asset scheme's own source
// cannot tell which frame asked; it serves only URLs carrying the key our page alone was given at start.
export function toMediaUrl(path: string): string {
  const key = startValues().mediaKey;
  const url = toAssetUrl(path);
  return key ? `${url}?vesk-media-key=${encodeURIComponent(key)}` : url;
}
