import * as CFB from "cfb";
import { isCompoundFile } from "../../office/package/compoundFile";
import { CompoundFileError, readCompoundStreams } from "../../office/package/compoundStreams";
import { readPackage } from "../../office/package/read";
import { attr, findAll, find, parseXml } from "../../office/workbook/xml";

// WPS keeps pictures placed in cells in its own part (xl/cellimages.xml) and refers to them from DISPIMG
// formulas; in an .xls the same package sits in the compound file's stream "ETCellImageData".

const TYPES: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp", bmp: "image/bmp" };

export function readWpsCellImages(bytes: Uint8Array): Map<string, Blob> {
  const images = new Map<string, Blob>();
  let zip: Uint8Array | null = bytes;
  if (isCompoundFile(bytes)) {
    zip = null;
    try {
      zip = readCompoundStreams(bytes).read("ETCellImageData");
    } catch (err) {
      if (!(err instanceof CompoundFileError)) throw err;
      const container = CFB.read(bytes, { type: "array" });
      const entry = CFB.find(container, "ETCellImageData");
      zip = entry?.content ? Uint8Array.from(entry.content as ArrayLike<number>) : null;
    }
  }
  if (!zip) return images;
  const pkg = readPackage(zip);
  const byLower = new Map(pkg.names.map((n) => [n.toLowerCase(), n]));
  const part = byLower.get("xl/cellimages.xml");
  const rels = byLower.get("xl/_rels/cellimages.xml.rels");
  if (!part || !rels) return images;
  const targets = new Map<string, string>();
  for (const rel of findAll(parseXml(pkg.text(rels)), "Relationship")) {
    const id = attr(rel, "Id");
    const target = attr(rel, "Target");
    if (!id || !target) continue;
    targets.set(id, target.startsWith("/") ? target.slice(1) : "xl/" + target.replace(/^\.\//, ""));
  }
  for (const pic of findAll(parseXml(pkg.text(part)), "pic")) {
    const name = attr(find(pic, "cNvPr"), "name");
    const target = targets.get(attr(find(pic, "blip"), "embed") ?? "");
    if (!name || !target || images.has(name)) continue;
    const real = byLower.get(target.toLowerCase());
    if (!real) continue;
    const ext = /\.([^./]+)$/.exec(real)?.[1]?.toLowerCase() ?? "";
    images.set(name, new Blob([pkg.read(real) as BlobPart], { type: TYPES[ext] ?? "application/octet-stream" }));
  }
  return images;
}
