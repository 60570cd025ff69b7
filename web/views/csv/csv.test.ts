import { describe, expect, it } from "vitest";
import { CSV_PAGE_ROWS, csvColumnWidth, detectCsvFormat, fallbackMeasure, indexCsvRows, isTableTextPath, parseCsvRow, rowText } from "./csv";

const rows = (text: string, kind: "csv" | "tsv" = "csv") => {
  const f = detectCsvFormat(text, kind);
  const idx = indexCsvRows(text, f);
  return Array.from({ length: idx.count }, (_, i) => parseCsvRow(rowText(text, idx, i), f.delimiter));
};

describe("detectCsvFormat", () => {
  it.each([
    ["sep=;\r\na;b\n1;2", "csv", ";", 7],
    ["\ufeffsep=|\na|b", "csv", "|", 7],
    ["a,b,c", "tsv", "\t", 0],
    ["a\tb\tc,d\n", "csv", "\t", 0],
    ["abc\n1", "csv", ",", 0],
    ['"x;y;z",b\n', "csv", ",", 0],
    ["a;b;c,d", "csv", ";", 0],
    ["a,b;c", "csv", ",", 0],
  ] as const)("%j as %s", (text, kind, delimiter, dataStart) => {
    expect(detectCsvFormat(text, kind)).toEqual({ delimiter, dataStart });
  });

  it("knows table paths by extension, any case", () => {
    expect(isTableTextPath("C:\\x\\DATA.TSV")).toBe("tsv");
    expect(isTableTextPath("/x/a.csv")).toBe("csv");
    expect(isTableTextPath("/x.csv/a.txt")).toBeNull();
  });
});

describe("rows", () => {
  it("keeps a quoted line break in one row and reads doubled quotes as one", () => {
    expect(rows('h1,h2\n"two\nlines","say ""hi"""\nlast,row\n')).toEqual([
      ["h1", "h2"],
      ["two\nlines", 'say "hi"'],
      ["last", "row"],
    ]);
  });

  it("turns the rest of the text into the last row after an unclosed quote", () => {
    expect(rows('a,b\n"open,x\nmore,y\n')).toEqual([["a", "b"], ["open,x\nmore,y"]]);
  });

  it("drops trailing blank lines and handles CR LF and lone CR", () => {
    expect(rows("a,b\r\n1,2\r\n\r\n\r\n")).toEqual([["a", "b"], ["1", "2"]]);
    expect(rows("a,b\r1,2\r")).toEqual([["a", "b"], ["1", "2"]]);
    const text = "a\n1\n\n";
    const idx = indexCsvRows(text, detectCsvFormat(text, "csv"));
    expect(idx.end).toBe(4);
  });

  it.each([
    ["", ","],
    ["a,", ","],
    ['"q"tail,x', ","],
    ["x\ty\t", "\t"],
  ])("parses %j", (row, delimiter) => {
    const expected: Record<string, string[]> = {
      "": [""],
      "a,": ["a", ""],
      '"q"tail,x': ["qtail", "x"],
      "x\ty\t": ["x", "y", ""],
    };
    expect(parseCsvRow(row, delimiter)).toEqual(expected[row]);
  });

  it("indexes many rows with a growing offset table", () => {
    const text = "h\n" + Array.from({ length: 2500 }, (_, i) => `r${i}`).join("\n") + "\n";
    const idx = indexCsvRows(text, detectCsvFormat(text, "csv"));
    expect(idx.count - 1).toBe(2500);
    expect(rowText(text, idx, 2500)).toBe("r2499\n");
    expect(Math.ceil((idx.count - 1) / CSV_PAGE_ROWS)).toBe(3);
  });
});

describe("column widths", () => {
  it("measures the widest cell plus padding, kept between 64 and 320", () => {
    expect(csvColumnWidth(["", ""], fallbackMeasure)).toBe(64);
    expect(csvColumnWidth(["abcdefghij"], fallbackMeasure)).toBe(110);
    expect(csvColumnWidth(["你好"], fallbackMeasure)).toBe(64);
    expect(csvColumnWidth(["x".repeat(500)], fallbackMeasure)).toBe(320);
  });
});
