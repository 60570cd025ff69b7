import JSZip from "jszip";

// The pictures shown when the renderer cannot draw a deck. `listPackageMedia` here stands in for the shared
// one of web/office/package/media.ts until it lands.

export interface MediaPicture {
  name: string;
  blob: Blob;
}

const PICTURE = /\.(png|jpe?g|gif|webp|bmp)$/i;
const MIME: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp", bmp: "image/bmp" };
const collator = new Intl.Collator("en", { numeric: true });

export async function listPackageMedia(zip: JSZip, prefix: string): Promise<MediaPicture[]> {
  const names = Object.keys(zip.files).filter((n) => n.startsWith(prefix) && !zip.files[n].dir && PICTURE.test(n));
  names.sort((a, b) => collator.compare(a, b));
  const out: MediaPicture[] = [];
  for (const n of names) {
    const ext = n.slice(n.lastIndexOf(".") + 1).toLowerCase();
    const data = await zip.files[n].async("uint8array");
    out.push({ name: n.slice(n.lastIndexOf("/") + 1), blob: new Blob([data as Uint8Array<ArrayBuffer>], { type: MIME[ext] }) });
  }
  return out;
}

export async function listPptxMedia(bytes: Uint8Array): Promise<MediaPicture[]> {
  return listPackageMedia(await JSZip.loadAsync(bytes), "ppt/media/");
}
