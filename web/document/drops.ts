// Where files dropped on the window belong: the Markdown editor takes images dropped on its canvas, the
// shell takes the rest.

const IMAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "ico", "avif"]);

export function isImagePath(pathOrUrl: string): boolean {
  const cut = pathOrUrl.split(/[?#]/, 1)[0];
  const dot = cut.lastIndexOf(".");
  if (dot < 0) return false;
  const ext = cut.slice(dot + 1);
  if (/[./\\]/.test(ext)) return false;
  return IMAGE_EXTENSIONS.has(ext.toLowerCase());
}

export function dropClientPoint(
  position: { x: number; y: number },
  scaleFactor: number | null | undefined,
  apple: boolean,
): { x: number; y: number } {
  if (apple) return { x: position.x, y: position.y };
  const s = typeof scaleFactor === "number" && Number.isFinite(scaleFactor) && scaleFactor > 0 ? scaleFactor : 1;
  return { x: position.x / s, y: position.y / s };
}

export function isEditorImageDrop(
  paths: readonly string[],
  point: { x: number; y: number },
  rect: { left: number; top: number; right: number; bottom: number } | null | undefined,
): boolean {
  if (paths.length === 0 || !rect) return false;
  if (!paths.every(isImagePath)) return false;
  return point.x >= rect.left && point.x <= rect.right && point.y >= rect.top && point.y <= rect.bottom;
}
