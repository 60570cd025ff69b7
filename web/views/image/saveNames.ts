import { baseName, fileExtension } from "../../base/paths";

// Saving over the file keeps its own format; only PNG and JPEG can be written back as they came.
export function overwriteType(path: string): "image/png" | "image/jpeg" | null {
  const ext = fileExtension(path);
  if (ext === "png") return "image/png";
  if (ext === "jpg" || ext === "jpeg") return "image/jpeg";
  return null;
}

// Save as writes JPEG for JPEG files and PNG for everything else (WebP and BMP included).
export function saveAsFormat(path: string): { ext: "jpg" | "png"; type: "image/jpeg" | "image/png" } {
  const ext = fileExtension(path);
  return ext === "jpg" || ext === "jpeg" ? { ext: "jpg", type: "image/jpeg" } : { ext: "png", type: "image/png" };
}

// "photo.webp" → "photo-edited.png"; a name whose only dot leads it (".hidden") keeps its whole text.
export function editedName(path: string, suffix: string, ext: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return `${stem}-${suffix}.${ext}`;
}
