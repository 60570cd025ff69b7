import { debugLog } from "../../base/debugLog";
import { cdrContainerKind, largestCdrPreview } from "./cdrPreview";
import { PreviewPicture, type MakePicture, type PreviewViewProps } from "./PreviewPicture";

const makeCdrPicture: MakePicture = async (bytes, name) => {
  const container = cdrContainerKind(bytes);
  if (container === "riff") {
    debugLog("cdr RIFF(too-old):", name);
    throw new Error("too-old");
  }
  if (container !== "zip") {
    debugLog("cdr unknown container:", name);
    throw new Error("failed");
  }
  let blob: Blob | null;
  try {
    blob = await largestCdrPreview(bytes);
  } catch (err) {
    debugLog("cdr FAILED:", name, err instanceof Error ? err.message : String(err));
    throw new Error("failed");
  }
  if (!blob) {
    debugLog("cdr zip but no preview:", name);
    throw new Error("no-preview");
  }
  debugLog("cdr preview OK:", name, `${blob.size}B`);
  return blob;
};

export function CdrView(props: PreviewViewProps) {
  return <PreviewPicture {...props} make={makeCdrPicture} sign="🎨" logPrefix="cdr" displayFailure="failed" messageOf={(f) => (f === "too-old" ? "cdrTooOld" : "cdrFailed")} />;
}
