import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import * as XLSX from "xlsx";
import * as CFB from "cfb";
import { readLegacyWorkbook, readWorkbook } from "./sheetWorkbook";
import { biffFirstRows } from "./biffFirstRows";

const FEATURES = new Uint8Array(fs.readFileSync(path.join(__dirname, "../../../tests/fixtures/office/sheets/features.xls")));
const OPTS: XLSX.ParsingOptions = { type: "array", dense: true, cellStyles: true, cellDates: false };

// A compound file holding the given streams under its root.
function container(streams: Record<string, Uint8Array>): Uint8Array {
  const c = CFB.utils.cfb_new();
  for (const [name, data] of Object.entries(streams)) CFB.utils.cfb_add(c, "/" + name, data);
  return new Uint8Array(CFB.write(c, { type: "array" }) as number[]);
}

function streamOf(bytes: Uint8Array, name: string): Uint8Array {
  const entry = CFB.find(CFB.read(bytes, { type: "array" }), name)!;
  return Uint8Array.from(entry.content as ArrayLike<number>);
}

describe("an .xls read from its workbook stream", () => {
  it.each([
    ["the whole workbook", undefined],
    ["the first rows", 3],
  ])("gives the library's own read of the file, properties included: %s", (_, sheetRows) => {
    const ours = readLegacyWorkbook(FEATURES, { ...OPTS, sheetRows });
    const theirs = XLSX.read(FEATURES, { ...OPTS, sheetRows });
    expect(ours).not.toBeNull();
    expect(ours!.Props?.Title ?? ours!.Props).toEqual(theirs.Props?.Title ?? theirs.Props);
    expect(JSON.parse(JSON.stringify(ours))).toEqual(JSON.parse(JSON.stringify(theirs)));
  });

  it("writes the same .xls as the library's own read would", () => {
    const write = (wb: XLSX.WorkBook) => new Uint8Array(XLSX.write(wb, { bookType: "xls", type: "array", cellStyles: true }) as ArrayBuffer);
    expect(write(readWorkbook(FEATURES, "xls"))).toEqual(write(XLSX.read(FEATURES, OPTS)));
  });

  it.each([
    ["an encrypted package", { EncryptedPackage: new Uint8Array(8), Workbook: new Uint8Array(8) }],
    ["no workbook stream", { WordDocument: new Uint8Array(600) }],
    ["a workbook stream that is not BIFF", { Workbook: new TextEncoder().encode("a,b\n1,2\n") }],
  ])("leaves %s to the library", (_, streams) => {
    expect(readLegacyWorkbook(container(streams), OPTS)).toBeNull();
  });

  it("keeps the workbook stream's bytes and reads the properties from their own streams", () => {
    const rebuilt = container({
      Workbook: streamOf(FEATURES, "Workbook"),
      "\u0005SummaryInformation": streamOf(FEATURES, "\u0005SummaryInformation"),
    });
    const ours = readLegacyWorkbook(rebuilt, OPTS)!;
    const theirs = XLSX.read(rebuilt, OPTS);
    expect(ours.Props).toEqual(theirs.Props);
    expect(XLSX.utils.sheet_to_csv(ours.Sheets[ours.SheetNames[0]])).toBe(XLSX.utils.sheet_to_csv(theirs.Sheets[theirs.SheetNames[0]]));
  });
});

describe("the first rows of an .xls workbook stream", () => {
  // Three sheets of every kind of cell the library writes, so the later sheets' positions move with the cut.
  const written = (() => {
    const wb = XLSX.utils.book_new();
    for (const name of ["One", "Two", "Three"]) {
      const rows = Array.from({ length: 40 }, (_, r) => [r, `${name} ${r}`, r % 2 === 0, r % 5 === 0 ? null : r / 7, `${r}`.repeat(r % 4)]);
      const ws = XLSX.utils.aoa_to_sheet(rows);
      ws["!merges"] = [{ s: { r: 30, c: 0 }, e: { r: 31, c: 1 } }];
      XLSX.utils.book_append_sheet(wb, ws, name);
    }
    return new Uint8Array(XLSX.write(wb, { bookType: "xls", type: "array" }) as ArrayBuffer);
  })();
  const stream = (bytes: Uint8Array) => streamOf(bytes, "Workbook");

  // LibreOffice's plain Row records, some given a height, a hidden flag or an outline level on both sides of
  // the cuts, so their records must stay.
  const flagged = (() => {
    const b = stream(FEATURES);
    const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
    let n = 0;
    for (let at = 0; at + 4 <= b.length; at += 4 + view.getUint16(at + 2, true)) {
      if (view.getUint16(at, true) !== 0x0208) continue;
      const r = view.getUint16(at + 4, true);
      if (![0, 2, 3, 5].includes(r)) continue;
      n++;
      if (r % 2) {
        view.setUint16(at + 4 + 6, 600, true);
        b[at + 4 + 12] |= 0x40;
      } else b[at + 4 + 12] |= 0x20 | 0x01;
    }
    expect(n).toBeGreaterThanOrEqual(4);
    return b;
  })();

  it.each([
    ["LibreOffice's features.xls", () => stream(FEATURES), [1, 2, 3, 4]],
    ["a library-written three-sheet .xls", () => stream(written), [1, 2, 17, 39]],
    ["features.xls with tall, hidden and outlined rows", () => flagged, [1, 2, 3, 4]],
  ])("reads as the whole stream does with the same row limit: %s", (_, whole, limits) => {
    for (const sheetRows of limits) {
      const cut = biffFirstRows(whole(), sheetRows);
      expect(cut, `rows ${sheetRows}`).not.toBeNull();
      expect(cut!.length).toBeLessThan(whole().length);
      const ours = XLSX.read(cut!, { ...OPTS, type: "buffer", sheetRows });
      const theirs = XLSX.read(whole(), { ...OPTS, type: "buffer", sheetRows });
      if (whole() === flagged) expect(Object.keys(theirs.Sheets[theirs.SheetNames[0]]["!rows"] ?? {})).toEqual(["0", "2", "3", "5"]);
      expect(JSON.parse(JSON.stringify(ours)), `rows ${sheetRows}`).toEqual(JSON.parse(JSON.stringify(theirs)));
    }
  });

  it.each([
    ["every row kept", (b: Uint8Array) => b, 1_000],
    ["not a BIFF stream", () => new TextEncoder().encode("a,b\n1,2\n"), 1],
    ["a record running past the end", (b: Uint8Array) => b.subarray(0, b.length - 30), 1],
  ])("leaves the stream as it is: %s", (_, make, rows) => {
    expect(biffFirstRows(make(stream(written)), rows)).toBeNull();
  });
});
