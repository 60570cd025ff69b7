import { afterEach, describe, expect, it, vi } from "vitest";
import * as ipc from "./ipc";
import { pickSavePath } from "./dialogs";

afterEach(() => vi.restoreAllMocks());

function answer(native: string | null | Error, dialog: string | null = null) {
  return vi.spyOn(ipc, "invokeCommand").mockImplementation(async (name: string) => {
    if (name === "save_dialog_native") {
      if (native instanceof Error) throw native.message;
      return native as never;
    }
    if (name === "plugin:dialog|save") return dialog as never;
    throw `unexpected ${name}`;
  });
}

describe("pickSavePath", () => {
  it.each([
    ["/out/report", "/out/report.docx"],
    ["/out/report.DOCX", "/out/report.DOCX"],
    ["/out/report.doc", "/out/report.doc.docx"],
    ["", null],
    [null, null],
  ])("native answer %j gives %j", async (native, want) => {
    answer(native);
    await expect(pickSavePath("report.docx", "docx", "/out")).resolves.toBe(want);
  });

  it("falls back to the shell's save dialog with the default name and no filters", async () => {
    const spy = answer(new Error("unsupported"), "C:\\out\\report");
    await expect(pickSavePath("report.docx", "docx")).resolves.toBe("C:\\out\\report.docx");
    expect(spy).toHaveBeenCalledWith("save_dialog_native", { defaultName: "report.docx", dir: null });
    expect(spy).toHaveBeenCalledWith("plugin:dialog|save", { defaultPath: "report.docx" });
  });

  it("gives none when the fallback dialog is cancelled", async () => {
    answer(new Error("unsupported"), null);
    await expect(pickSavePath("a.md", "md")).resolves.toBeNull();
  });
});
