import { describe, expect, it } from "vitest";
import { cutNote, pageFileName } from "./pagesToPngZip";

describe("the page archive's names", () => {
  it.each([
    [1, 9, "page-1.png"],
    [9, 9, "page-9.png"],
    [1, 50, "page-01.png"],
    [50, 50, "page-50.png"],
    [7, 120, "page-007.png"],
  ])("page %i of %i is %s", (n, exported, want) => {
    expect(pageFileName(n, exported)).toBe(want);
  });

  it("the note of a cut archive names both counts", () => {
    expect(cutNote(120, 50)).toBe("本 PDF 共 120 页，为防卡顿只导出了前 50 页 PNG。\n如需全部页面，请分段处理。\n");
  });
});
