import { readPackage } from "../../../office/package/read";

// The pictures shown when the renderer cannot draw a deck. `listPackageMedia` here is a private stand-in, with
// the same signature, for the shared one of web/office/package/media.ts until it lands.

export interface MediaPackage {
  readonly names: readonly string[];
  read(name: string): Uint8Array;
}

export interface MediaPicture {
  name: string;
  blob: Blob;
}

const MIME: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp", bmp: "image/bmp" };
const collator = new Intl.Collator("en", { numeric: true });
const typeOf = (name: string) => MIME[/\.([^./]+)$/.exec(name)?.[1]?.toLowerCase() ?? ""] ?? null;

export function listPackageMedia(pkg: MediaPackage, prefix: string): MediaPicture[] {
  const lower = prefix.toLowerCase();
  return pkg.names
    .filter((n) => n.toLowerCase().startsWith(lower) && !n.endsWith("/") && typeOf(n))
    .sort((a, b) => collator.compare(a, b))
    .map((n) => ({ name: n.slice(n.lastIndexOf("/") + 1), blob: new Blob([pkg.read(n) as BlobPart], { type: typeOf(n)! }) }));
}

export function listPptxMedia(bytes: Uint8Array): MediaPicture[] {
  return listPackageMedia(readPackage(bytes), "ppt/media/");
}
