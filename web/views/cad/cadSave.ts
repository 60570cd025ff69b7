// Saving what the CAD view produces: a copy of the drawing with its text edits (never over the drawing
// itself) through the page's save dialog and the file commands.

import { pickSavePath } from "../../base/dialogs";
import { invokeCommand } from "../../base/ipc";
import { baseName, dirName } from "../../base/paths";
import type { CadViewApi } from "./CadView";

export function base64Of(bytes: Uint8Array): string {
  let out = "";
  for (let i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(out);
}

export function copyName(path: string, ext: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return ext === "pdf" ? `${stem}.pdf` : `${stem}-edited.${ext}`;
}

const samePath = (a: string, b: string) => a.replace(/\\/g, "/") === b.replace(/\\/g, "/");

// Answers the written path, or null when the user cancelled.
export async function saveCadCopy(path: string, ext: string, api: CadViewApi | null): Promise<string | null> {
  if (!api) return null;
  const target = await pickSavePath(copyName(path, ext), ext, dirName(path));
  if (!target) return null;
  // The drawing itself is never overwritten.
  if (samePath(target, path)) throw new Error("The copy cannot replace the drawing itself");
  if (ext === "pdf") {
    const { bytes, pages } = await api.exportPdf();
    await invokeCommand("write_base64_file", { path: target, data: base64Of(bytes) });
    api.saved("pdf", pages);
    return target;
  }
  const edited = await api.editedFile();
  const fromDwg = path.toLowerCase().endsWith(".dwg");
  if (edited) {
    await invokeCommand("write_base64_file", { path: target, data: base64Of(edited) });
  } else if (fromDwg && ext === "dxf") {
    // A DWG without edits saved as DXF: its decoded text, never the DWG bytes under a .dxf name.
    const dxf = await api.sourceDxf();
    if (!dxf) return null;
    await invokeCommand("write_base64_file", { path: target, data: base64Of(dxf) });
  } else {
    await invokeCommand("copy_file_to", { src: path, dst: target });
  }
  api.saved("file");
  return target;
}
