import { describe, expect, it } from "vitest";
import { fill, fillAll, initialLanguage, registerStrings, translatorFor, type StringTable } from "./i18n";

const storage = (value: string | null | "throw") => ({
  getItem: () => {
    if (value === "throw") throw new Error("denied");
    return value;
  },
});

describe("initial language", () => {
  it.each([
    [null, "zh-TW", "zh"],
    [null, "zh-CN", "zh"],
    [null, "en-GB", "en"],
    [null, "fr", "en"],
    ["EN", "zh-CN", "zh"],
    ["en", "zh-CN", "en"],
    ["zh", "en-US", "zh"],
    ["throw", "ZH-hk", "zh"],
  ] as const)("stored %s, web view %s -> %s", (stored, nav, want) => {
    expect(initialLanguage(storage(stored), nav)).toBe(want);
  });
});

// Keys no feature uses, so these tables never meet the page's own.
const FIRST: StringTable = { i18nTestBoth: ["两种", "Both"], i18nTestNoEnglish: ["只有中文", ""] };
const SECOND: StringTable = { i18nTestOther: ["另一个", "Other"] };

describe("lookup", () => {
  registerStrings(FIRST);
  registerStrings(SECOND);

  it.each([
    ["en", "i18nTestBoth", "Both"],
    ["zh", "i18nTestBoth", "两种"],
    ["fr", "i18nTestBoth", "两种"],
    ["en", "i18nTestOther", "Other"],
    ["en", "i18nTestNoEnglish", "只有中文"],
  ])("%s: %s -> %s", (lang, key, want) => {
    expect(translatorFor(lang)(key)).toBe(want);
  });

  it.each(["zh", "en"])("shows a key that is not in any table as itself (%s)", (lang) => {
    expect(translatorFor(lang)("noSuchKey")).toBe("noSuchKey");
    expect(translatorFor(lang)("toString")).toBe("toString");
  });

  it("fills the first occurrence of each placeholder, or every one with fillAll", () => {
    expect(fillAll("{kind} and {kind}", { kind: "x" })).toBe("x and x");
    expect(fill("{kind} and {kind}", { kind: "x" })).toBe("x and {kind}");
    // Replacement patterns in a value are text, not instructions.
    expect(fill("run {path} now", { path: "/a/$'b/$&" })).toBe("run /a/$'b/$& now");
  });
});

describe("registering tables", () => {
  it("refuses a key that another table holds, and keeps the first table's text", () => {
    const again: StringTable = { i18nTestFresh: ["新", "Fresh"], i18nTestBoth: ["别的", "Else"] };
    expect(() => registerStrings(again)).toThrow(/i18nTestBoth/);
    expect(translatorFor("en")("i18nTestBoth")).toBe("Both");
    expect(translatorFor("en")("i18nTestFresh")).toBe("i18nTestFresh");
  });

  it("takes the same table twice without complaint", () => {
    expect(() => registerStrings(FIRST)).not.toThrow();
    expect(translatorFor("en")("i18nTestBoth")).toBe("Both");
  });
});
