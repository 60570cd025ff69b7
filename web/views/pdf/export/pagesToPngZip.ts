import { openPdfDocument, type PdfSource } from "../pdfjs";

// Past this many pages the archive stops, so the page stays responsive; a note in the archive says so.
export const MAX_EXPORTED_PAGES = 50;
const PAGE_RENDER_LIMIT_MS = 30_000;

export function pageFileName(n: number, exported: number): string {
  return `page-${String(n).padStart(String(exported).length, "0")}.png`;
}

export function cutNote(total: number, exported: number): string {
  return `本 PDF 共 ${total} 页，为防卡顿只导出了前 ${exported} 页 PNG。\n如需全部页面，请分段处理。\n`;
}

// The PDF's first pages rendered to PNG at `scale`, packed into a ZIP archive.
export async function pdfPagesToPngZip(source: PdfSource, scale = 2, progress?: (text: string) => void): Promise<Uint8Array> {
  const [{ default: JSZip }, doc] = await Promise.all([import("jszip"), openPdfDocument(source)]);
  const zip = new JSZip();
  try {
    const total = doc.numPages;
    const exported = Math.min(total, MAX_EXPORTED_PAGES);
    for (let n = 1; n <= exported; n++) {
      progress?.(`${n}/${exported}`);
      const page = await doc.getPage(n);
      const viewport = page.getViewport({ scale });
      const canvas = document.createElement("canvas");
      canvas.width = Math.ceil(viewport.width);
      canvas.height = Math.ceil(viewport.height);
      canvas.style.cssText = "position:fixed;left:-100000px;top:0";
      document.body.appendChild(canvas);
      try {
        const ctx = canvas.getContext("2d");
        if (!ctx) continue;
        const task = page.render({ canvasContext: ctx, viewport, canvas });
        let timer: ReturnType<typeof setTimeout> | undefined;
        const timeout = new Promise<never>((_, reject) => {
          timer = setTimeout(() => {
            task.cancel();
            reject(`第 ${n} 页渲染超时`);
          }, PAGE_RENDER_LIMIT_MS);
        });
        try {
          await Promise.race([task.promise, timeout]);
        } finally {
          clearTimeout(timer);
        }
        const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
        if (!blob) throw "toBlob 失败";
        zip.file(pageFileName(n, exported), new Uint8Array(await blob.arrayBuffer()));
      } finally {
        canvas.remove();
        canvas.width = canvas.height = 0;
        page.cleanup();
      }
    }
    if (total > exported) zip.file("README.txt", cutNote(total, exported));
  } finally {
    await doc.loadingTask.destroy();
  }
  return zip.generateAsync({ type: "uint8array" });
}
