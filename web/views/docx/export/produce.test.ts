import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { ExportContent, ExportSource } from "../../../document/exportContract";
import { produceFromWord } from "./produce";

const FIXTURE = resolve(__dirname, "../../../../tests/fixtures/export/word-styles.docx");

function source(content: ExportContent | null): ExportSource {
  return {
    kind: "docx",
    path: "/a/report.docx",
    targetPath: "/out/x",
    text: "",
    content: async () => content,
    invoke: (async (name: string) => {
      if (name !== "read_file_bytes") throw `unexpected ${name}`;
      return new Uint8Array(readFileSync(FIXTURE)).buffer;
    }) as ExportSource["invoke"],
  };
}

describe("a Word document saved as", () => {
  it.each([
    ["a copy with edits that found no place", { failed: 2 }, { refused: "未另存：2 处文字无法安全定位，未生成不完整副本。" }],
    ["a copy with placed edits", { bytes: new Uint8Array([1, 2]) }, { bytes: new Uint8Array([1, 2]) }],
    ["a copy without edits", { bytes: null }, { copyFrom: "/a/report.docx" }],
    ["a copy while no view answers", null, { copyFrom: "/a/report.docx" }],
  ])("%s", async (_name, content, want) => {
    expect(await produceFromWord(source(content), "docx")).toEqual(want);
  });

  it.each([
    ["md", (t: string) => expect(t).toMatch(/^# Quarterly Report\n[\s\S]*\n> To be or not to be\.\n/)],
    ["txt", (t: string) => expect(t).toContain("To be or not to be.")],
    ["html", (t: string) => expect(t).toMatch(/^<!doctype html>[\s\S]*<blockquote>[\s\S]*To be or not to be\.[\s\S]*<\/blockquote>/)],
  ])("%s", async (target, check) => {
    const out = await produceFromWord(source(null), target);
    check((out as { text: string }).text);
  });

  it("another format is refused with the Word message", async () => {
    expect(await produceFromWord(source(null), "xlsx")).toEqual({ refused: "Word 暂不能存成 .xlsx" });
  });
});
