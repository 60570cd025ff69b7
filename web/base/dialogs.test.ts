import { afterEach, describe, expect, it, vi } from "vitest";
import * as ipc from "./ipc";
import { pickSavePath } from "./dialogs";

afterEach(() => vi.restoreAllMocks());

function answer(native: string | null | Error, dialog: string | null = null, existing: string[] = []) {
  return vi.spyOn(ipc, "invokeCommand").mockImplementation(async (name: string, args?: unknown) => {
    if (name === "save_dialog_native") {
      if (native instanceof Error) throw native.message;
      return native as never;
    }
    if (name === "plugin:dialog|save") return dialog as never;
    if (name === "stat_files") {
      const paths = (args as { paths: string[] }).paths;
      return paths.filter((p) => existing.includes(p)).map((path) => ({ path })) as never;
    }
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

  it("falls back to the shell's save dialog with the full name and a filter of the extension", async () => {
    const spy = answer(new Error("unsupported"), "C:\\out\\report");
    await expect(pickSavePath("report", "docx")).resolves.toBe("C:\\out\\report.docx");
    expect(spy).toHaveBeenCalledWith("save_dialog_native", { defaultName: "report", dir: null });
    expect(spy).toHaveBeenCalledWith("plugin:dialog|save", { defaultPath: "report.docx", filters: [{ name: "DOCX", extensions: ["docx"] }] });
  });

  it("gives none when the fallback dialog is cancelled", async () => {
    answer(new Error("unsupported"), null);
    await expect(pickSavePath("a.md", "md")).resolves.toBeNull();
  });

  // The dialog confirmed "/out/notes"; "/out/notes.txt" is another file it never showed.
  describe.each([
    { name: "a name the dialog confirmed as it is", chosen: "/out/notes.txt", existing: ["/out/notes.txt"], reply: false, want: "/out/notes.txt", asked: false },
    { name: "an added extension naming no file", chosen: "/out/notes", existing: [], reply: false, want: "/out/notes.txt", asked: false },
    { name: "an added extension naming a file, replacing allowed", chosen: "/out/notes", existing: ["/out/notes.txt"], reply: true, want: "/out/notes.txt", asked: true },
    { name: "an added extension naming a file, replacing refused", chosen: "/out/notes", existing: ["/out/notes.txt"], reply: false, want: null, asked: true },
  ])("$name", ({ chosen, existing, reply, want, asked }) => {
    it("asks before replacing only what the dialog did not confirm", async () => {
      answer(new Error("unsupported"), chosen, existing);
      const confirm = vi.fn(async () => reply);
      await expect(pickSavePath("notes", "txt", null, confirm)).resolves.toBe(want);
      expect(confirm).toHaveBeenCalledTimes(asked ? 1 : 0);
      if (asked) expect(confirm).toHaveBeenCalledWith("/out/notes.txt");
    });
  });
});
