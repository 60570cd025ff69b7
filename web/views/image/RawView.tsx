import { debugLog } from "../../base/debugLog";
import { runPreviewJob } from "./previewJobs";
import { PreviewPicture, type MakePicture, type PreviewViewProps } from "./PreviewPicture";

const makeRawPicture: MakePicture = async (bytes, name, signal) => {
  const job = runPreviewJob("raw", bytes);
  const answer = await job.answer;
  if (signal.left) job.cancel();
  if (answer.kind === "error") throw new Error(answer.message);
  if (answer.kind !== "blob") throw new Error("no-preview");
  debugLog("raw OK:", name, `preview ${Math.floor(Number(answer.detail) / 1024)}KB`);
  return answer.blob;
};

export function RawView(props: PreviewViewProps) {
  return <PreviewPicture {...props} make={makeRawPicture} sign="📷" logPrefix="raw" displayFailure="decode-failed" messageOf={() => "rawFailed"} />;
}
