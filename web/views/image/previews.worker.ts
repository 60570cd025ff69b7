// Finds the picture of a RAW or PSD file off the page's thread, so that zooming and panning never wait for
// a 50 MB scan or a large composite. The file's bytes arrive transferred, not copied.
import { largestRawPreview } from "./rawPreview";
import { readPsdComposite } from "./psdComposite";
import type { PreviewJob, PreviewAnswer } from "./previewJobs";

function message(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

async function run(job: PreviewJob): Promise<PreviewAnswer> {
  if (job.kind === "raw") {
    const bytes = new Uint8Array(job.buffer);
    const range = largestRawPreview(bytes);
    if (!range) throw new Error("no-preview");
    return { kind: "blob", blob: new Blob([bytes.subarray(range.start, range.end)], { type: "image/jpeg" }), detail: String(range.end - range.start) };
  }
  const composite = readPsdComposite(job.buffer);
  if ("canvas" in composite) {
    const blob = await composite.canvas.convertToBlob({ type: "image/png" }).catch(() => null);
    if (!blob) throw new Error("toBlob returned null");
    return { kind: "blob", blob, detail: `${composite.canvas.width}x${composite.canvas.height}` };
  }
  return { kind: "pixels", ...composite.pixels };
}

self.onmessage = (e: MessageEvent<PreviewJob>) => {
  run(e.data).then(
    (answer) => {
      if (answer.kind === "pixels") (self as unknown as Worker).postMessage(answer, [answer.data.buffer]);
      else self.postMessage(answer);
    },
    (err) => self.postMessage({ kind: "error", message: message(err) } satisfies PreviewAnswer),
  );
};
