import { describe, expect, it, vi } from "vitest";
import { loadPptxFontPack, readFontPack, resetFontPackForTest, type FontPackDeps } from "./fontPack";

const font = (family: string, path: string) => ({ family, path, weight: 700, style: "italic" });

class FakeFace {
  static made: { family: string; size: number; descriptors: FontFaceDescriptors }[] = [];
  constructor(readonly family: string, data: ArrayBuffer, descriptors: FontFaceDescriptors) {
    FakeFace.made.push({ family, size: data.byteLength, descriptors });
  }
  async load() {
    if (this.family === "Broken") throw new Error("bad font data");
    return this;
  }
}

function deps(answer: unknown, over: Partial<FontPackDeps> = {}): FontPackDeps & { added: unknown[] } {
  const added: unknown[] = [];
  return {
    added,
    invoke: async () => (answer instanceof Error ? Promise.reject(answer) : answer),
    FontFace: FakeFace as unknown as typeof FontFace,
    fontSet: { add: (f: unknown) => added.push(f) } as unknown as FontFaceSet,
    toUrl: (p) => "asset:" + p,
    fetch: async (url) => (url.endsWith("missing.ttf") ? new Response("", { status: 404 }) : new Response(new Uint8Array(12))),
    ...over,
  };
}

describe("readFontPack", () => {
  it.each([
    ["a rejected call", new Error("boom"), { fonts: [], warnings: ["读取本机 PPTX 字体包失败：boom"] }],
    ["a null answer", null, { fonts: [], warnings: [] }],
    ["no arrays", { fonts: {} }, { fonts: [], warnings: ["本机 PPTX 字体包返回了无效结构，已跳过"] }],
  ])("%s", async (_n, answer, expected) => {
    expect(await readFontPack(deps(answer))).toEqual(expected);
  });

  it("loads each font through the asset URL, tries the next after a failure, keeps the warnings", async () => {
    FakeFace.made = [];
    const d = deps({ fonts: [font("Dv Sans", "/d/a.ttf"), font("Gone", "/d/missing.ttf"), font("Broken", "/d/b.ttf")], warnings: ["w1"] });
    const r = await readFontPack(d);
    expect(r.fonts.map((f) => [f.family, f.status, f.reason])).toEqual([["Dv Sans", "loaded", undefined], ["Gone", "failed", "HTTP 404"], ["Broken", "failed", "bad font data"]]);
    expect(r.warnings).toEqual(["w1"]);
    expect(d.added).toHaveLength(1);
    expect(FakeFace.made[0]).toEqual({ family: "Dv Sans", size: 12, descriptors: { weight: "700", style: "italic", display: "block" } });
  });

  it("skips every font without the font-face interfaces", async () => {
    const r = await readFontPack(deps({ fonts: [font("A", "/a.ttf")], warnings: ["w"] }, { FontFace: undefined }));
    expect(r).toEqual({ fonts: [{ ...font("A", "/a.ttf"), status: "skipped", reason: "fontface-api-unavailable" }], warnings: ["w"] });
  });

  it("is read once per page", async () => {
    resetFontPackForTest();
    const invoke = vi.fn(async () => ({ fonts: [], warnings: [] }));
    const a = loadPptxFontPack({ ...deps(null), invoke });
    const b = loadPptxFontPack({ ...deps(null), invoke });
    expect(await a).toBe(await b);
    expect(invoke).toHaveBeenCalledTimes(1);
    resetFontPackForTest();
  });
});
