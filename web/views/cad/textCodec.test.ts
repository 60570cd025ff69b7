import { describe, expect, it } from "vitest";
import { encodePlain, plainText, reencode, tokenize, type CadTextKind } from "./textCodec";

describe("shown text of a stored value", () => {
  it.each<[CadTextKind, string, string]>([
    ["text", "Room 20%%dC", "Room 20°C"],
    ["text", "%%C50 %%p0.1", "∅50 ±0.1"],
    ["text", "%%uUnder%%u and %%%", "Under and %"],
    ["text", "%%132 %%065", "Φ A"],
    ["text", "50% off", "50% off"],
    ["text", "%%", "%%"],
    ["mtext", "{\\fArial|b1;Bold}\\PLine", "Bold\nLine"],
    ["mtext", "a\\~b\\\\c\\{d\\}", "a b\\c{d}"],
    ["mtext", "\\U+4E2D\\U+6587", "中文"],
    ["mtext", "1\\S1^2;", "11/2"],
    ["mtext", "\\H2.5;\\C1;red\\Lx\\l", "redx"],
    ["mtext", "%%d and %%131", "° and Φ"],
    ["mtext", "\\Qslant", ""],
    ["mtext", "trailing\\", "trailing\\"],
    ["dim", "<>\\Pmm", "<>\nmm"],
    ["text", "😀x", "😀x"],
  ])("%s %j shows %j", (kind, stored, shown) => {
    expect(plainText(stored, kind)).toBe(shown);
    expect(tokenize(stored, kind).map((t) => t.raw).join("")).toBe(stored);
  });
});

describe("minimal re-encoding", () => {
  it.each<[string, CadTextKind, string, string, string]>([
    ["degree code survives a change after it", "text", "%%dC", "°F", "%%dF"],
    ["format group keeps its font", "mtext", "{\\fArial;AB}", "AXB", "{\\fArial;AXB}"],
    ["line break in a single-line text", "text", "AB", "A\nB", "A B"],
    ["line break in a multi-line text", "mtext", "AB", "A\nB", "A\\PB"],
    ["typed brace", "mtext", "AB", "A{B", "A\\{B"],
    ["typed backslash", "mtext", "AB", "A\\B", "A\\\\B"],
    ["unchanged text keeps its codes", "text", "%%uX%%u %%c5", "X ∅5", "%%uX%%u %%c5"],
    ["unchanged multi-line keeps its codes", "mtext", "{\\H2;A}\\PB", "A\nB", "{\\H2;A}\\PB"],
    ["typed percent before a d is no degree sign", "text", "A", "%%d", "%%%%%%d"],
    ["typed percent next to a stored one", "text", "5%", "5%%d", "5%%%%d"],
    ["lone percent stays as typed", "text", "5", "5%", "5%"],
    ["multi-line percent never starts a code", "mtext", "A", "%%c", "\\U+0025\\U+0025c"],
    ["append to an empty value", "text", "", "new", "new"],
    ["insert into a stacked fraction", "mtext", "\\S1^2;", "1/x2", "1/x2"],
    ["delete inside formatting keeps the group", "mtext", "A{\\C1;B}C", "AC", "A{\\C1;}C"],
    ["replace the last character", "mtext", "{\\fArial;AB}", "AC", "{\\fArial;AC}"],
    ["append joins the last character's group", "mtext", "{\\C1;A}", "AB", "{\\C1;AB}"],
  ])("%s", (_name, kind, stored, next, expected) => {
    const out = reencode(stored, kind, next);
    expect(out).toBe(expected);
    expect(plainText(out, kind)).toBe(kind === "text" ? next.replace(/\n/g, " ") : next);
  });

  it("every typed text reads back as typed", () => {
    const samples = ["%", "%%", "%%d", "a%%%b", "{x}", "\\P", "\\U+0041", "50%\n%%c", "Φ%%130"];
    for (const kind of ["text", "attrib", "mtext", "dim"] as CadTextKind[]) {
      for (const s of samples) {
        const typed = kind === "text" || kind === "attrib" ? s.replace(/\n/g, " ") : s;
        expect(plainText(encodePlain(s, kind), kind)).toBe(typed);
        expect(plainText(reencode("{\\fArial;x}%%d", kind, typed), kind)).toBe(typed);
      }
    }
  });
});
