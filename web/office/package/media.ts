// Pictures stored in an Office package under one folder ("xl/media/", "ppt/media/"), for documents whose
// pictures cannot be placed: the raster kinds a web view shows, in the order people number them.

export interface MediaPackage {
  readonly names: readonly string[];
  read(name: string): Uint8Array;
}

export interface MediaPicture {
  name: string;
  blob: Blob;
}

const PICTURE_TYPES: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp", bmp: "image/bmp" };

export function pictureType(name: string): string | null {
  const ext = /\.([^./]+)$/.exec(name)?.[1]?.toLowerCase() ?? "";
  return PICTURE_TYPES[ext] ?? null;
}

// "image2" before "image10": runs of digits compare by value.
export function naturalCompare(a: string, b: string): number {
  const re = /(\d+)|(\D+)/g;
  const pa = a.match(re) ?? [];
  const pb = b.match(re) ?? [];
  for (let i = 0; i < Math.min(pa.length, pb.length); i++) {
    const x = pa[i];
    const y = pb[i];
    if (x === y) continue;
    const nx = /^\d/.test(x);
    const ny = /^\d/.test(y);
    if (nx && ny) {
      const d = Number(x) - Number(y);
      if (d !== 0) return d;
      return x.length - y.length;
    }
    return x < y ? -1 : 1;
  }
  return pa.length - pb.length;
}

export function listPackageMedia(pkg: MediaPackage, prefix: string): MediaPicture[] {
  const lower = prefix.toLowerCase();
  return pkg.names
    .filter((n) => n.toLowerCase().startsWith(lower) && !n.endsWith("/") && pictureType(n))
    .sort(naturalCompare)
    .map((n) => {
      const data = pkg.read(n);
      return { name: n.slice(n.lastIndexOf("/") + 1), blob: new Blob([data as BlobPart], { type: pictureType(n)! }) };
    });
}
