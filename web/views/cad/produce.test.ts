import { beforeEach, describe, expect, it } from "vitest";
import type { ExportSource } from "../../document/exportContract";
import type { CadViewApi } from "./CadView";
import { base64Of, DWG_FROM_DXF, DWG_WITH_EDITS } from "./cadSave";
import { handleFor } from "./handles";
import { CAD_NOT_SHOWN, produceCad } from "./produce";
import { producers } from "./exports";

const calls: { name: string; args?: Record<string, unknown> }[] = [];
const saved: unknown[][] = [];

function source(path: string, targetPath: string): ExportSource {
  return {
    kind: "cad",
    path,
    targetPath,
    text: "",
    content: async () => null,
    invoke: async <T,>(name: string, args?: Record<string, unknown>) => {
      calls.push({ name, args });
      return null as T;
    },
  };
}

function mount(path: string, edited: Uint8Array | null, sourceDxf: Uint8Array | null = null, pdf: () => Promise<{ bytes: Uint8Array; pages: number }> = async () => ({ bytes: new Uint8Array([37, 80, 68, 70]), pages: 3 })) {
  const api: CadViewApi = {
    exportPdf: pdf,
    editedFile: async () => edited,
    saved: (...args) => saved.push(args),
    sourceDxf: async () => sourceDxf,
  };
  handleFor(path).current = api;
}

const EDITED = new Uint8Array([48, 10, 83, 69, 67, 84, 73, 79, 78]);
const DECODED = new Uint8Array([48, 10, 69, 79, 70]);

describe("the save-as flow's CAD rows", () => {
  beforeEach(() => {
    calls.length = 0;
    saved.length = 0;
  });

  it("registers the copies and the vector PDF for CAD documents", () => {
    expect(producers.map((p) => [p.kinds, p.targets])).toEqual([[["cad"], ["dxf", "dwg", "pdf"]]]);
  });

  it.each<[string, string, string, Uint8Array | null, Uint8Array | null, { name: string; args: Record<string, unknown> } | null, unknown]>([
    ["an edited DXF as DXF: the edited bytes", "/d/e1.dxf", "dxf", EDITED, null, { name: "write_base64_file", args: { path: "/o/x.dxf", data: base64Of(EDITED) } }, { written: true }],
    ["an unedited DXF as DXF: the file copied", "/d/e2.dxf", "dxf", null, null, { name: "copy_file_to", args: { src: "/d/e2.dxf", dst: "/o/x.dxf" } }, { written: true }],
    ["an unedited DWG as DWG: the file copied", "/d/e3.dwg", "dwg", null, DECODED, { name: "copy_file_to", args: { src: "/d/e3.dwg", dst: "/o/x.dwg" } }, { written: true }],
    ["an edited DWG as DWG: refused, its edits live only in DXF", "/d/e4.dwg", "dwg", EDITED, DECODED, null, { refused: DWG_WITH_EDITS }],
    ["an edited DWG as DXF: the edited DXF", "/d/e5.dwg", "dxf", EDITED, DECODED, { name: "write_base64_file", args: { path: "/o/x.dxf", data: base64Of(EDITED) } }, { written: true }],
    ["an unedited DWG as DXF: its decoded text, never the DWG bytes", "/d/e6.dwg", "dxf", null, DECODED, { name: "write_base64_file", args: { path: "/o/x.dxf", data: base64Of(DECODED) } }, { written: true }],
    ["a DXF as DWG: refused", "/d/e7.dxf", "dwg", null, null, null, { refused: DWG_FROM_DXF }],
    ["a target no row offers: the fixed refusal", "/d/e8.dxf", "svg", null, null, null, { refused: "CAD 暂不能存成 .svg" }],
  ])("%s", async (_name, path, target, edited, decoded, call, answer) => {
    mount(path, edited, decoded);
    expect(await produceCad(source(path, `/o/x.${target}`), target)).toEqual(answer);
    expect(calls).toEqual(call ? [call] : []);
    expect(saved).toEqual(call ? [["file"]] : []);
  });

  it("writes the vector PDF through write_base64_file and reports its pages", async () => {
    mount("/d/p.dwg", EDITED);
    expect(await produceCad(source("/d/p.dwg", "/o/p.pdf"), "pdf")).toEqual({ written: true });
    expect(calls).toEqual([{ name: "write_base64_file", args: { path: "/o/p.pdf", data: base64Of(new Uint8Array([37, 80, 68, 70])) } }]);
    expect(saved).toEqual([["pdf", 3]]);
  });

  it.each<[string, () => void]>([
    ["no view mounted for the drawing", () => {}],
    ["a view with nothing shown yet", () => mount("/d/none.dxf", null, null, async () => Promise.reject(new Error("cadEmpty")))],
  ])("answers that the view is not ready when there is %s", async (_name, setUp) => {
    setUp();
    expect(await produceCad(source("/d/none.dxf", "/o/none.pdf"), "pdf")).toEqual({ refused: CAD_NOT_SHOWN });
    expect(calls).toEqual([]);
  });

  it("never writes over the drawing itself", async () => {
    mount("/d/self.dxf", EDITED);
    await expect(produceCad(source("/d/self.dxf", "/d/self.dxf"), "dxf")).rejects.toThrow("The copy cannot replace the drawing itself");
    expect(calls).toEqual([]);
  });

  it("passes a failed write on to the flow, marking nothing saved", async () => {
    mount("/d/w.dxf", EDITED);
    const failing = { ...source("/d/w.dxf", "/ro/w.dxf"), invoke: async () => Promise.reject(new Error("Permission denied")) };
    await expect(produceCad(failing as ExportSource, "dxf")).rejects.toThrow("Permission denied");
    expect(saved).toEqual([]);
  });
});
