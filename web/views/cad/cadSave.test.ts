import { beforeEach, describe, expect, it, vi } from "vitest";

const calls: { name: string; args: Record<string, unknown> }[] = [];
let chosen: string | null = null;
vi.mock("../../base/dialogs", () => ({ pickSavePath: async () => chosen }));
vi.mock("../../base/ipc", () => ({
  invokeCommand: async (name: string, args: Record<string, unknown>) => {
    calls.push({ name, args });
    return null;
  },
}));

const { base64Of, copyName, saveCadCopy } = await import("./cadSave");
import type { CadViewApi } from "./CadView";

function api(edited: Uint8Array | null, sourceDxf: Uint8Array | null = null) {
  const saved: unknown[][] = [];
  const handle: CadViewApi = {
    exportPdf: async () => ({ bytes: new Uint8Array([37, 80]), pages: 2 }),
    editedFile: async () => edited,
    saved: (...args) => saved.push(args),
    sourceDxf: async () => sourceDxf,
  };
  return { handle, saved };
}

describe("saving what the CAD view made", () => {
  beforeEach(() => {
    calls.length = 0;
    chosen = null;
  });

  it("names copies after the drawing", () => {
    expect(copyName("/d/plan.v2.dwg", "dxf")).toBe("plan.v2-edited.dxf");
    expect(copyName("/d/plan.dxf", "pdf")).toBe("plan.pdf");
    expect(base64Of(new TextEncoder().encode("AC1015"))).toBe(btoa("AC1015"));
  });

  it.each<[string, string, Uint8Array | null, Uint8Array | null, string, Record<string, unknown>]>([
    ["edited DXF", "/d/a.dxf", new Uint8Array([1, 2]), null, "write_base64_file", { path: "/d/b.dxf", data: base64Of(new Uint8Array([1, 2])) }],
    ["unedited DXF", "/d/a.dxf", null, null, "copy_file_to", { src: "/d/a.dxf", dst: "/d/b.dxf" }],
    ["unedited DWG as DXF: its decoded text, never the DWG bytes", "/d/a.dwg", null, new Uint8Array([48]), "write_base64_file", { path: "/d/b.dxf", data: base64Of(new Uint8Array([48])) }],
  ])("%s", async (_name, source, edited, dxf, command, args) => {
    chosen = "/d/b.dxf";
    const { handle, saved } = api(edited, dxf);
    expect(await saveCadCopy(source, "dxf", handle)).toBe("/d/b.dxf");
    expect(calls).toEqual([{ name: command, args }]);
    expect(saved).toEqual([["file"]]);
  });

  it("writes the PDF and reports its pages", async () => {
    chosen = "/d/a.pdf";
    const { handle, saved } = api(null);
    await saveCadCopy("/d/a.dxf", "pdf", handle);
    expect(calls[0].name).toBe("write_base64_file");
    expect(saved).toEqual([["pdf", 2]]);
  });

  it("never writes over the drawing itself, and does nothing when cancelled", async () => {
    chosen = "/d/a.dxf";
    const { handle, saved } = api(new Uint8Array([1]));
    await expect(saveCadCopy("/d/a.dxf", "dxf", handle)).rejects.toThrow("The copy cannot replace the drawing itself");
    chosen = null;
    expect(await saveCadCopy("/d/a.dxf", "dxf", handle)).toBeNull();
    expect(calls).toEqual([]);
    expect(saved).toEqual([]);
  });
});
