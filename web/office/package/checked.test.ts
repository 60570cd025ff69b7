import { parseAsync } from "docx-preview";
import { deflateSync } from "fflate";
import JSZip from "jszip";
import { describe, expect, it } from "vitest";
import * as XLSX from "xlsx";
import { checkedJSZip, checkedPackageBytes } from "./checked";
import { readPackage } from "./read";
import { fixture, makeZip } from "./zipTestSupport";

describe("checked packages for the rendering libraries", () => {
  it("gives JSZip every part as the reader read it", async () => {
    const pkg = readPackage(fixture("plain.docx"));
    for (const zip of [await JSZip.loadAsync(checkedPackageBytes(pkg)), checkedJSZip(pkg)]) {
      expect(Object.keys(zip.files).sort()).toEqual([...pkg.names].sort());
      for (const name of pkg.names) {
        const bytes = await zip.file(name)?.async("uint8array");
        expect(bytes && Buffer.from(bytes).equals(pkg.read(name)), name).toBe(true);
      }
    }
  });

  it("is a Word package docx-preview parses", async () => {
    const parsed = await parseAsync(checkedPackageBytes(readPackage(fixture("plain.docx"))));
    const body = JSON.stringify(parsed.documentPart.body, (key, value: unknown) => (key === "parent" ? undefined : value));
    expect(body).toContain("quick brown fox");
  });

  it("is a workbook SheetJS reads", () => {
    const book = XLSX.read(checkedPackageBytes(readPackage(fixture("small.xlsx"))), { type: "array" });
    const sheet = book.Sheets[book.SheetNames[0]];
    expect(XLSX.utils.sheet_to_csv(sheet).trim()).toBe("name,count\nalpha,1\nbeta,2");
  });

  it("never comes out of a package with a part that breaks the limits", () => {
    const bomb = { name: "word/document.xml", compressed: deflateSync(new Uint8Array(1 << 20)), size: 10 };
    const pkg = readPackage(makeZip([{ name: "[Content_Types].xml" }, bomb]));
    expect(() => checkedPackageBytes(pkg)).toThrow("Office metadata expands beyond the per-part limit");
    expect(() => checkedJSZip(pkg)).toThrow("Office metadata expands beyond the per-part limit");
  });
});
