import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it, vi } from "vitest";
import type { ExportSource } from "../../../document/exportContract";
import { imageSize, imageToPdf, MAX_PAGE_POINTS } from "./imageConvert";
import { produceFromImage } from "./produce";

const scratch = mkdtempSync(join(tmpdir(), "vesk-image-"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

// An image of the given size made by ImageMagick.
function made(name: string, size: string): Uint8Array {
  const path = join(scratch, name);
  execFileSync("convert", ["-size", size, "xc:#3366cc", path]);
  return new Uint8Array(readFileSync(path));
}

function pageSize(pdf: Uint8Array): string {
  const path = join(scratch, `p-${Math.random().toString(36).slice(2)}.pdf`);
  writeFileSync(path, pdf);
  return /Page size:\s+([\d.]+ x [\d.]+) pts/.exec(execFileSync("pdfinfo", [path], { encoding: "utf8" }))![1];
}

describe("imageSize", () => {
  it.each([
    ["a PNG", "a.png", "800x600", "png", { width: 800, height: 600 }],
    ["a JPEG", "a.jpg", "33x4000", "jpeg", { width: 33, height: 4000 }],
  ] as const)("%s", (_name, file, size, kind, want) => {
    expect(imageSize(made(file, size), kind)).toEqual(want);
  });

  it("bytes that are no such image have no size", () => {
    expect(imageSize(new Uint8Array([1, 2, 3]), "png")).toBeNull();
    expect(imageSize(new Uint8Array(40), "jpeg")).toBeNull();
  });
});

describe("imageToPdf", () => {
  it.each([
    ["an 800 x 600 PNG is one landscape page of 800 x 600 points", "w.png", "800x600", "png", "800 x 600"],
    ["a tall JPEG keeps its size", "t.jpg", "300x900", "jpg", "300 x 900"],
    ["a page longer than viewers accept is scaled to fit", "l.jpg", "100x15000", "jpg", `96 x ${MAX_PAGE_POINTS}`],
  ])("%s", async (_name, file, size, ext, want) => {
    const pdf = await imageToPdf(made(file, size), ext);
    expect(pageSize(pdf)).toBe(want);
  });

  it("unreadable bytes fail with 读图失败", async () => {
    await expect(imageToPdf(new Uint8Array([0xff, 0xd8, 0, 0]), "jpg")).rejects.toBe("读图失败");
  });
});

describe("HEIC sources", () => {
  it.each([
    ["jpg", "convert_heic", { written: true }],
    ["png", "convert_heic", { written: true }],
    ["gif", null, { refused: "HEIC 暂不能存成 .gif" }],
  ])("to %s", async (target, command, want) => {
    const invoke = vi.fn(async () => null);
    const source: ExportSource = { kind: "heic", path: "/a/p.heic", targetPath: "/out/p." + target, text: "", content: async () => null, invoke: invoke as ExportSource["invoke"] };
    expect(await produceFromImage(source, target)).toEqual(want);
    if (command) expect(invoke).toHaveBeenCalledWith(command, { src: "/a/p.heic", dst: "/out/p." + target, fmt: target });
    else expect(invoke).not.toHaveBeenCalled();
  });
});
