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

// The node under an editor drop point, in the editor document's positions.
export interface DropTarget {
  pos: number;
  nodeSize: number;
  blankImage: boolean;
  emptyText: boolean;
  index: number;
  dropAfter: boolean;
}

export interface DropRangeInput {
  documentSize: number;
  target: DropTarget | null;
  // A protected leading block (the page title) that a drop must neither replace nor precede.
  protectFirst: boolean;
  protectedFirstEnd: number;
}

// Where dropped images go: a blank image or an empty paragraph is replaced, anything else gets the images
// beside it; with no target they go at the end, and a paragraph is appended after them there.
export function editorDropRange(input: DropRangeInput): { from: number; to: number; appendParagraph: boolean } {
  let from = input.documentSize;
  let to = input.documentSize;
  const t = input.target;
  if (t) {
    const protectedBlock = input.protectFirst && t.index === 0;
    if (t.blankImage || (t.emptyText && !protectedBlock)) {
      from = t.pos;
      to = t.pos + t.nodeSize;
    } else {
      from = to = t.dropAfter ? t.pos + t.nodeSize : t.pos;
    }
  }
  if (input.protectFirst && from < input.protectedFirstEnd) {
    from = input.protectedFirstEnd;
    to = Math.max(to, from);
  }
  return { from, to, appendParagraph: to >= input.documentSize };
}
