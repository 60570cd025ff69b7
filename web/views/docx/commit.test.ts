import { strToU8, unzipSync, zipSync } from "fflate";
import { describe, expect, it } from "vitest";
import { editableParts, writeDocxEdits } from "./commit";

const para = (text: string) => `<w:p><w:r><w:t>${text}</w:t></w:r></w:p>`;

describe("editableParts", () => {
  it("orders the body, headers, footers and notes, each group by name, and leaves other parts out", () => {
    const names = ["word/footnotes.xml", "word/footer1.xml", "word/header2.xml", "word/styles.xml", "word/header1.xml", "word/document.xml", "word/endnotes.xml", "word/media/a.png", "customXml/item1.xml"];
    expect(editableParts(names)).toEqual(["word/document.xml", "word/header1.xml", "word/header2.xml", "word/footer1.xml", "word/endnotes.xml", "word/footnotes.xml"]);
  });
});

describe("writeDocxEdits", () => {
  const edit = (original: string, replacement: string) => ({ original, replacement, occurrence: 0, before: "", after: "" });

  it.each([
    ["UTF-8 with a byte-order mark", (xml: string) => new Uint8Array([0xef, 0xbb, 0xbf, ...strToU8(xml)])],
    ["UTF-8 without one", (xml: string) => strToU8(xml)],
    ["UTF-16LE with its mark", (xml: string) => new Uint8Array([0xff, 0xfe, ...new Uint8Array(new Uint16Array(Array.from(xml, (c) => c.charCodeAt(0))).buffer)])],
  ])("writes a part back in the encoding it had: %s", (_name, encode) => {
    const base = zipSync({ "word/document.xml": encode(`<w:document>${para("old words")}</w:document>`), "word/styles.xml": strToU8("<w:styles/>") });
    const result = writeDocxEdits(base, [edit("old words", "new words")]);
    expect(result).toMatchObject({ applied: 1, failed: 0 });
    expect(Array.from(unzipSync(result.bytes)["word/document.xml"])).toEqual(Array.from(encode(`<w:document>${para("new words")}</w:document>`)));
  });

  it("answers the base itself when an edit cannot be placed", () => {
    const base = zipSync({ "word/document.xml": strToU8(`<w:document>${para("text")}</w:document>`) });
    const result = writeDocxEdits(base, [edit("text", "x"), edit("absent", "y")]);
    expect(result).toEqual({ bytes: base, applied: 0, failed: 1 });
  });
});
