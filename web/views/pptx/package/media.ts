import { readPackage } from "../../../office/package/read";
import { listPackageMedia, type MediaPicture } from "../../../office/package/media";

// The pictures shown when the renderer cannot draw a deck.
export function listPptxMedia(bytes: Uint8Array): MediaPicture[] {
  return listPackageMedia(readPackage(bytes), "ppt/media/");
}
