import { describe, expect, it } from "vitest";
import { fileKindOf } from "./fileKinds";
import { stepZoom } from "./zoom";
import { dropClientPoint, editorDropRange, isEditorImageDrop, isImagePath, type DropTarget } from "./drops";

describe("fileKindOf", () => {
  it.each([
    ["Report.TXT", "markdown"],
    ["notes.text", "markdown"],
    ["a/b/readme.md", "markdown"],
    ["drawing.AI", "pdf"],
    ["data.XLSM", "sheet"],
    ["clip.M4V", "video"],
    ["song.ogg", "audio"],
    ["scan.tif", "image"],
    ["photo.HEIF", "heic"],
    ["App.tsx", "react"],
    ["widget.jsx", "react"],
    ["archive.tar.gz", "archive"],
    ["Makefile", "text"],
    [".gitignore", "text"],
    ["/home/user/Makefile", "unknown"],
    ["C:\\notes.d\\Makefile", "unknown"],
    ["data.csv", "text"],
    ["config.yml", "text"],
    ["page.HTM", "html"],
    ["model.STP", "model3d"],
    ["plan.dwg", "cad"],
    ["x.3dm", "rhino"],
    ["def.gh", "grasshopper"],
    ["old.doc", "docx"],
    ["deck.ppt", "pptx"],
    ["shot.CR3", "raw"],
    ["thing.bin", "unknown"],
    ["noext", "unknown"],
  ])("%s is %s", (path, kind) => {
    expect(fileKindOf(path)).toBe(kind);
  });
});

describe("stepZoom", () => {
  it.each([
    ["text", 1, 0.1, 1.1],
    ["text", 0.3, -0.1, 0.3],
    ["text", 3, 0.1, 3],
    ["html", 1.5, 0.1, 1.5],
    ["image", 2.95, 0.1, 3.1],
    ["image", 3, 0.1, 3.5],
    ["image", 3.2, -0.1, 3],
    ["image", 40, 1, 40],
    ["cad", 99.95, 0.1, 100],
  ] as const)("%s at %s by %s gives %s", (kind, z, d, want) => {
    expect(stepZoom(kind, z, d)).toBeCloseTo(want, 10);
  });
});

describe("drops", () => {
  it("converts physical pixels except on Apple platforms", () => {
    expect(dropClientPoint({ x: 200, y: 100 }, 2, false)).toEqual({ x: 100, y: 50 });
    expect(dropClientPoint({ x: 200, y: 100 }, 0, false)).toEqual({ x: 200, y: 100 });
    expect(dropClientPoint({ x: 200, y: 100 }, 2, true)).toEqual({ x: 200, y: 100 });
  });

  it("gives the editor only image drops inside its canvas", () => {
    const rect = { left: 0, top: 0, right: 100, bottom: 100 };
    expect(isEditorImageDrop(["/a.png", "/b.JPG"], { x: 100, y: 0 }, rect)).toBe(true);
    expect(isEditorImageDrop(["/a.png", "/b.pdf"], { x: 5, y: 5 }, rect)).toBe(false);
    expect(isEditorImageDrop(["/a.png"], { x: 101, y: 5 }, rect)).toBe(false);
    expect(isEditorImageDrop(["/a.png"], { x: 5, y: 5 }, null)).toBe(false);
    expect(isImagePath("https://x/y.webp?z=1.pdf")).toBe(true);
    expect(isImagePath("/dir.png/file")).toBe(false);
  });

  const node = (over: Partial<DropTarget>): DropTarget => ({
    pos: 10,
    nodeSize: 6,
    blankImage: false,
    emptyText: false,
    index: 1,
    dropAfter: false,
    ...over,
  });
  it.each([
    ["no target: at the end, with a paragraph after", null, false, 0, { from: 40, to: 40, appendParagraph: true }],
    ["a blank image is replaced", node({ blankImage: true }), false, 0, { from: 10, to: 16, appendParagraph: false }],
    ["an empty paragraph is replaced", node({ emptyText: true }), false, 0, { from: 10, to: 16, appendParagraph: false }],
    ["before a text block", node({}), false, 0, { from: 10, to: 10, appendParagraph: false }],
    ["after a text block", node({ dropAfter: true }), false, 0, { from: 16, to: 16, appendParagraph: false }],
    ["after the last block", node({ pos: 34, dropAfter: true }), false, 0, { from: 40, to: 40, appendParagraph: true }],
    [
      "an empty protected first paragraph: after its end, not replacing it",
      node({ pos: 0, nodeSize: 2, emptyText: true, index: 0 }),
      true,
      8,
      { from: 8, to: 8, appendParagraph: false },
    ],
    ["before the protected block moves after it", node({ pos: 0, index: 0 }), true, 8, { from: 8, to: 8, appendParagraph: false }],
    ["an empty second paragraph under a protected title is replaced", node({ emptyText: true }), true, 8, { from: 10, to: 16, appendParagraph: false }],
  ])("drop range: %s", (_, target, protectFirst, protectedFirstEnd, want) => {
    expect(editorDropRange({ documentSize: 40, target, protectFirst, protectedFirstEnd })).toEqual(want);
  });
});
