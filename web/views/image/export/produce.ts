import { usesWindowsPreview } from "../../../base/platform";
import { fileExtension } from "../../../base/paths";
import { decodePreviewEnvelope } from "../../../base/previewEnvelope";
import type { ExportOutput, ExportSource } from "../../../document/exportContract";
import { imageToPdf, transcodeImage } from "./imageConvert";

// The image's bytes and their type: a file the web view cannot decode comes as the native decoder's PNG
// of its first page.
async function sourceImage(source: ExportSource): Promise<{ bytes: Uint8Array; ext: string }> {
  if (usesWindowsPreview(source.path)) {
    const envelope = await source.invoke<ArrayBuffer>("read_windows_image_preview", { path: source.path, frameIndex: 0, requestId: `convert-${Date.now()}` });
    const { blob } = decodePreviewEnvelope(envelope);
    return { bytes: new Uint8Array(await blob.arrayBuffer()), ext: "png" };
  }
  return { bytes: new Uint8Array(await source.invoke<ArrayBuffer>("read_file_bytes", { path: source.path })), ext: fileExtension(source.path) };
}

export async function produceFromImage(source: ExportSource, target: string): Promise<ExportOutput> {
  if (source.kind === "heic") {
    if (target === "jpg" || target === "jpeg" || target === "png") {
      await source.invoke("convert_heic", { src: source.path, dst: source.targetPath, fmt: target });
      return { written: true };
    }
    if (target === "pdf") {
      const jpeg = new Uint8Array(await source.invoke<ArrayBuffer>("read_heic_preview", { path: source.path, full: true }));
      return { bytes: await imageToPdf(jpeg, "jpg") };
    }
    return { refused: "HEIC 暂不能存成 ." + target };
  }
  const { bytes, ext } = await sourceImage(source);
  if (target === "pdf") return { bytes: await imageToPdf(bytes, ext) };
  if (["png", "jpg", "jpeg", "webp"].includes(target)) return { bytes: await transcodeImage(bytes, ext, target) };
  return { refused: "图片暂不能存成 ." + target };
}
