import { describe, expect, it } from "vitest";
import { reindentJson } from "./jsonFormat";

describe("reindentJson", () => {
  it.each([
    ["[]", "[]"],
    ["{ }", "{}"],
    ['{"a":[ ],"b":{"c":null}}', '{\n  "a": [],\n  "b": {\n    "c": null\n  }\n}'],
    ['["a,b:{c}", "\\"]"]', '[\n  "a,b:{c}",\n  "\\"]"\n]'],
    ["12345678901234567890", "12345678901234567890"],
    ['{"n":-0.0e+10,"n":1}', '{\n  "n": -0.0e+10,\n  "n": 1\n}'],
  ])("%j", (input, want) => {
    expect(reindentJson(input)).toBe(want);
  });

  it.each(["{a:1}", "[1,]", "\ufeff{}", "", "// x"])("leaves %j unchanged", (input) => {
    expect(reindentJson(input)).toBe(input);
  });

  it("changes only whitespace", () => {
    const raw = '{"z": [1.10, 2e-3, "\\ud83d\\ude00 \\n"], "z": {"a":true}}';
    const strip = (s: string) => s.replace(/\s+(?=(?:[^"\\]|\\.|"(?:[^"\\]|\\.)*")*$)/g, "");
    expect(strip(reindentJson(raw))).toBe(strip(raw));
  });
});
