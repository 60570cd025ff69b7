// What the rendering and workbook libraries get instead of the file: a package made here from parts that
// passed the reader's checks, so docx-preview, JSZip and SheetJS never parse bytes the reader refused or
// resolve a name differently from it.
import { zipSync, type Zippable } from "fflate";
import JSZip from "jszip";
import type { OfficePackage } from "./read";

// A fixed time keeps the same parts giving the same bytes.
const STAMP = new Date(1980, 0, 1, 0, 0, 0);

// Every part read (and so checked: sizes, CRC-32, the limits) and stored uncompressed in a new ZIP, the
// form docx-preview (`renderAsync`) and SheetJS (`read(bytes, { type: "array" })`) take.
// `replaced` gives some parts other contents (made here, so not read from the package).
export function checkedPackageBytes(pkg: OfficePackage, replaced: Readonly<Record<string, Uint8Array>> = {}): Uint8Array {
  const files: Zippable = {};
  for (const name of pkg.names) files[name] = [Object.hasOwn(replaced, name) ? replaced[name] : pkg.read(name), { level: 0, mtime: STAMP }];
  return zipSync(files, { level: 0, mtime: STAMP });
}

// The same parts as a JSZip object, without a second parse of ZIP bytes.
export function checkedJSZip(pkg: OfficePackage): JSZip {
  const zip = new JSZip();
  for (const name of pkg.names) zip.file(name, pkg.read(name), { binary: true, createFolders: false, date: STAMP });
  return zip;
}
