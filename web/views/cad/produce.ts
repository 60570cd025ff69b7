import type { ExportOutput, ExportSource } from "../../document/exportContract";
import { writeCadOutput } from "./cadSave";
import { handleFor } from "./handles";

export const CAD_NOT_SHOWN = "CAD 视图还没准备好";

// The save-as menu's CAD rows: the DXF or DWG copy and the vector PDF, written by the same writers as the
// view's own buttons (base64 bodies through write_base64_file, an untouched file through copy_file_to).
export async function produceCad(source: ExportSource, target: string): Promise<ExportOutput> {
  if (target !== "dxf" && target !== "dwg" && target !== "pdf") return { refused: "CAD 暂不能存成 ." + target };
  const api = handleFor(source.path).current;
  if (!api) return { refused: CAD_NOT_SHOWN };
  try {
    const written = await writeCadOutput(source.path, target, source.targetPath, api, source.invoke);
    return "refused" in written ? written : { written: true };
  } catch (err) {
    // The view's PDF export names an empty drawing by its message key.
    if (err instanceof Error && err.message === "cadEmpty") return { refused: CAD_NOT_SHOWN };
    throw err;
  }
}
