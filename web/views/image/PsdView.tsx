import { debugLog } from "../../base/debugLog";
import { runPreviewJob } from "./previewJobs";
import { PreviewPicture, type MakePicture, type PreviewViewProps } from "./PreviewPicture";
import { canvasBlob, newCanvas } from "./canvas";

const makePsdPicture: MakePicture = async (bytes, name) => {
  const answer = await runPreviewJob("psd", bytes).answer;
  if (answer.kind === "error") throw new Error(answer.message);
  if (answer.kind === "blob") {
    debugLog("psd OK:", name, answer.detail);
    return answer.blob;
  }
  // A web view without OffscreenCanvas in workers: the worker answered pixels, encoded here.
  const canvas = newCanvas(answer.width, answer.height);
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("toBlob returned null");
  ctx.putImageData(new ImageData(answer.data as Uint8ClampedArray<ArrayBuffer>, answer.width, answer.height), 0, 0);
  const blob = await canvasBlob(canvas, "image/png").catch(() => {
    throw new Error("toBlob returned null");
  });
  debugLog("psd OK:", name, `${answer.width}x${answer.height}`);
  return blob;
};

export function PsdView(props: PreviewViewProps) {
  return <PreviewPicture {...props} make={makePsdPicture} sign="🖼️" logPrefix="psd" displayFailure="toBlob returned null" messageOf={() => "psdFailed"} />;
}
