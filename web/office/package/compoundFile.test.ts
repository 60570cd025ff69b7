import * as CFB from "cfb";
import { describe, expect, it } from "vitest";
import { compoundFileHasStream, isCompoundFile, isEncryptedOfficeFile } from "./compoundFile";
import { fixture } from "./zipTestSupport";

const SIGNATURE = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1];

// A compound file written by cfb holding the given streams (paths below the root).
function compoundFile(streams: string[]): Uint8Array {
  const container = CFB.utils.cfb_new();
  for (const path of streams) CFB.utils.cfb_add(container, path, new Uint8Array([1, 2, 3, 4]));
  return new Uint8Array(CFB.write(container, { type: "array" }) as number[]);
}

describe("isCompoundFile", () => {
  it.each([
    ["the signature and more", [...SIGNATURE, 0], true],
    ["the signature alone (8 bytes)", SIGNATURE, false],
    ["one byte of the signature wrong", [...SIGNATURE.slice(0, 7), 0xe0, 0], false],
    ["a ZIP package", [0x50, 0x4b, 0x03, 0x04, 0, 0, 0, 0, 0], false],
    ["nothing", [], false],
  ])("%s: %s", (_, bytes, expected) => {
    expect(isCompoundFile(new Uint8Array(bytes))).toBe(expected);
  });

  it("knows a legacy .doc written by LibreOffice, and not a .docx", () => {
    expect(isCompoundFile(fixture("legacy.doc"))).toBe(true);
    expect(isCompoundFile(fixture("plain.docx"))).toBe(false);
  });
});

describe("isEncryptedOfficeFile", () => {
  it.each([
    ["an encrypted Office file", ["EncryptedInfo", "EncryptedPackage"], true],
    ["the stream name in other case", ["encryptedpackage"], true],
    ["the name only on a stream inside a storage", ["Storage/EncryptedPackage"], false],
    ["a compound file without it", ["WordDocument", "1Table"], false],
  ])("%s: %s", (_, streams, expected) => {
    expect(isEncryptedOfficeFile(compoundFile(streams))).toBe(expected);
  });

  it.each([
    ["a legacy .doc", fixture("legacy.doc")],
    ["a .docx", fixture("plain.docx")],
    ["the signature followed by garbage", new Uint8Array([...SIGNATURE, ...new Array(600).fill(0x41)])],
  ])("%s is not encrypted", (_, bytes) => {
    expect(isEncryptedOfficeFile(bytes)).toBe(false);
  });

  it("finds other streams by name", () => {
    expect(compoundFileHasStream(fixture("legacy.doc"), "WordDocument")).toBe(true);
    expect(compoundFileHasStream(fixture("legacy.doc"), "PowerPoint Document")).toBe(false);
  });
});
