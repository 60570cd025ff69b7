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

export const samePath = (a: string, b: string) => a.replace(/\\/g, "/") === b.replace(/\\/g, "/");

export const REPLACES_DRAWING = "The copy cannot replace the drawing itself";
export const DWG_WITH_EDITS = "DWG 无法写回改过的文字，请另存为 DXF";
export const DWG_FROM_DXF = "DXF 图纸不能存成 DWG";

// What a copy of the drawing as `ext` ("dxf" or "dwg") is made of: the edited DXF, a DWG's decoded DXF, or
// the file as it is. Edits live only in DXF text, so a DWG copy is the drawing untouched, offered only while
// no edit is in force; a DXF never becomes a DWG.
export async function cadCopy(path: string, ext: string, api: CadViewApi): Promise<{ bytes: Uint8Array } | { copyFrom: string } | { refused: string }> {
  const fromDwg = path.toLowerCase().endsWith(".dwg");
  const edited = await api.editedFile();
  if (ext === "dwg") {
    if (!fromDwg) return { refused: DWG_FROM_DXF };
    if (edited) return { refused: DWG_WITH_EDITS };
    return { copyFrom: path };
  }
  if (edited) return { bytes: edited };
  if (fromDwg) {
    // A DWG without edits saved as DXF: its decoded text, never the DWG bytes under a .dxf name.
    const dxf = await api.sourceDxf();
    return dxf ? { bytes: dxf } : { refused: "DWG 还没有转换完成，请稍后再存" };
  }
  return { copyFrom: path };
}

// Writes the copy or the vector PDF to `target` through `invoke`; answers the pages of a PDF.
export async function writeCadOutput(
  path: string,
  ext: string,
  target: string,
  api: CadViewApi,
  invoke: (name: string, args: Record<string, unknown>) => Promise<unknown>,
): Promise<{ refused: string } | { pages?: number }> {
  // The drawing itself is never overwritten.
  if (samePath(target, path)) throw new Error(REPLACES_DRAWING);
  if (ext === "pdf") {
    const { bytes, pages } = await api.exportPdf();
    await invoke("write_base64_file", { path: target, data: base64Of(bytes) });
    api.saved("pdf", pages);
    return { pages };
  }
  const copy = await cadCopy(path, ext, api);
  if ("refused" in copy) return copy;
  if ("bytes" in copy) await invoke("write_base64_file", { path: target, data: base64Of(copy.bytes) });
  else await invoke("copy_file_to", { src: copy.copyFrom, dst: target });
  api.saved("file");
  return {};
}

// Answers the written path, or null when the user cancelled or nothing could be written.
export async function saveCadCopy(path: string, ext: string, api: CadViewApi | null): Promise<string | null> {
  if (!api) return null;
  const target = await pickSavePath(copyName(path, ext), ext, dirName(path));
  if (!target) return null;
  const written = await writeCadOutput(path, ext, target, api, invokeCommand);
  if ("refused" in written) throw new Error(written.refused);
  return target;
}
