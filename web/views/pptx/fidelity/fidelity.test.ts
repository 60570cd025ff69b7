import { describe, expect, it } from "vitest";
import { autoNumberText, NumberingCounters } from "./autoNumber";
import { resolveDrawingColor, type XmlNode } from "./colors";
import { cssFontFamily, runFamilies } from "./fontFamilies";

const theme = {
  source: {
    "a:theme": {
      "a:themeElements": {
        "a:clrScheme": {
          "a:accent1": { "a:srgbClr": { attrs: { val: "4472C4" } } },
          "a:dk2": { "a:schemeClr": { attrs: { val: "accent1" } } },
          "a:lt2": { "a:schemeClr": { attrs: { val: "lt2" } } },
        },
        "a:fontScheme": {
          "a:minorFont": { "a:latin": { attrs: { typeface: "Calibri" } }, "a:ea": { attrs: { typeface: "" } }, "a:font": [{ attrs: { script: "Jpan", typeface: "MS Gothic" } }, { attrs: { script: "Hans", typeface: "SimSun" } }] },
          "a:majorFont": { "a:latin": { attrs: { typeface: "Calibri Light" } }, "a:cs": { attrs: { typeface: "" } } },
        },
      },
    },
  },
};

const probe = (name: string) => (name === "darkblue" ? { r: 0, g: 0, b: 139 / 255, a: 1 } : name === "red" ? { r: 1, g: 0, b: 0, a: 1 } : null);
const holder = (kind: string, attrs: Record<string, string>, children: Record<string, XmlNode | XmlNode[]> = {}) => ({ [kind]: { attrs, ...children } });
const at = (order: number, val?: string) => ({ attrs: val === undefined ? { order: String(order) } : { val, order: String(order) } });

describe("resolveDrawingColor", () => {
  it.each([
    ["srgb", holder("a:srgbClr", { val: "FF8000" }), "rgb(255, 128, 0)"],
    ["srgb with alpha", holder("a:srgbClr", { val: "000000" }, { "a:alpha": at(1, "50000") }), "rgba(0, 0, 0, 0.5)"],
    ["bad hex", holder("a:srgbClr", { val: "12345" }), null],
    ["scrgb linear to sRGB", holder("a:scrgbClr", { r: "100000", g: "0", b: "21404" }), "rgb(255, 0, 127)"],
    ["hsl", holder("a:hslClr", { hue: "0", sat: "100000", lum: "50000" }), "rgb(255, 0, 0)"],
    ["preset with dk prefix", holder("a:prstClr", { val: "dkBlue" }), "rgb(0, 0, 139)"],
    ["unknown preset", holder("a:prstClr", { val: "notAColour" }), null],
    ["system colour digits", holder("a:sysClr", { val: "windowText", lastClr: "000000" }), "rgb(0, 0, 0)"],
    ["scheme accent1", holder("a:schemeClr", { val: "accent1" }), "rgb(68, 114, 196)"],
    ["scheme through another", holder("a:schemeClr", { val: "dk2" }), "rgb(68, 114, 196)"],
    ["scheme loop", holder("a:schemeClr", { val: "lt2" }), null],
    ["tx1 needs the colour map", holder("a:schemeClr", { val: "tx1" }), null],
    ["placeholder colour", holder("a:schemeClr", { val: "phClr" }), "rgb(1, 2, 3)"],
    // lumMod then lumOff through HSL: l 0.5176 × 0.75 + 0.25 = 0.6382, hue and saturation kept
    ["accent1 lumMod/lumOff", holder("a:schemeClr", { val: "accent1" }, { "a:lumMod": at(1, "75000"), "a:lumOff": at(2, "25000") }), "rgb(115, 149, 211)"],
    ["unlisted child voids the colour", holder("a:schemeClr", { val: "accent1" }, { "a:lumMod": at(1, "75000"), "a:extLst": at(2) }), null],
    ["tint", holder("a:srgbClr", { val: "000000" }, { "a:tint": at(1, "25%") }), "rgb(191, 191, 191)"],
    ["shade", holder("a:srgbClr", { val: "FFFFFF" }, { "a:shade": at(1, "50000") }), "rgb(128, 128, 128)"],
    ["inv then gray", holder("a:srgbClr", { val: "FF0000" }, { "a:inv": at(1), "a:gray": at(2) }), "rgb(179, 179, 179)"],
    ["comp", holder("a:srgbClr", { val: "FF0000" }, { "a:comp": at(1) }), "rgb(0, 255, 255)"],
    ["redMod, greenOff clamp", holder("a:srgbClr", { val: "808080" }, { "a:redMod": at(1, "50000"), "a:greenOff": at(2, "100000") }), "rgb(64, 255, 128)"],
    ["hue without value", holder("a:srgbClr", { val: "FF0000" }, { "a:hue": at(1) }), null],
    ["hueOff a third of a turn", holder("a:srgbClr", { val: "FF0000" }, { "a:hueOff": at(1, "7200000") }), "rgb(0, 255, 0)"],
    ["alphaMod", holder("a:srgbClr", { val: "FFFFFF" }, { "a:alpha": at(1, "50000"), "a:alphaMod": at(2, "50000") }), "rgba(255, 255, 255, 0.25)"],
    ["no colour", {}, null],
  ])("%s", (_name, h, expected) => {
    expect(resolveDrawingColor(h, theme, "rgb(1, 2, 3)", probe)).toBe(expected);
  });
});

describe("autoNumberText", () => {
  it.each([
    ["arabicPeriod", 3, "3."],
    ["arabicParenR", 12, "12)"],
    ["arabicParenBoth", 1, "(1)"],
    ["arabicPlain", 7, "7"],
    ["alphaLcPeriod", 1, "a."],
    ["alphaUcParenR", 27, "AA)"],
    ["alphaLcParenBoth", 52, "(az)"],
    ["romanLcPeriod", 4, "iv."],
    ["romanUcPeriod", 3999, "MMMCMXCIX."],
    ["romanLcPeriod", 4000, null],
    ["circleNumDbPlain", 20, "⑳"],
    ["circleNumDbPlain", 21, "21"],
    ["ea1ChsPeriod", 1, null],
    ["arabicDbPeriod", 1, null],
  ] as const)("%s %d", (scheme, n, expected) => {
    expect(autoNumberText(scheme, n)).toBe(expected);
  });

  it.each([
    ["startAt 3 on the first only; a deeper level in between starts at 1", [[0, 3], [0, null], [1, null], [1, null], [0, null], [1, null]], [3, 4, 1, 2, 5, 1]],
    ["startAt 3 repeated on every paragraph counts on", [[0, 3], [0, 3], [0, 3]], [3, 4, 5]],
    ["another startAt restarts", [[0, 3], [0, 3], [0, 9], [0, null]], [3, 4, 9, 10]],
    ["startAt out of range is ignored", [[0, null], [0, 40000], [0, 0]], [1, 2, 3]],
  ] as const)("counts %s", (_n, calls, expected) => {
    const c = new NumberingCounters();
    expect(calls.map(([level, startAt]) => c.next(level, startAt, "arabicPeriod"))).toEqual(expected);
  });

  it("restarts when the scheme changes under the same startAt", () => {
    const c = new NumberingCounters();
    expect([c.next(0, 2, "arabicPeriod"), c.next(0, 2, "alphaLcPeriod")]).toEqual([2, 2]);
  });
});

describe("runFamilies", () => {
  const fonts = { minor: theme.source["a:theme"]["a:themeElements"]["a:fontScheme"]["a:minorFont"], major: theme.source["a:theme"]["a:themeElements"]["a:fontScheme"]["a:majorFont"] };
  const f = (typeface: string) => ({ attrs: { typeface } });
  it.each([
    ["AB中文: latin, supplemental Hans, then the fallback", "AB中文", { latin: f("Arial"), ea: f("+mn-ea") }, ["Arial", "SimSun", "DM Sans"]],
    ["kana picks the Japanese supplemental font", "かな", { ea: f("+mn-ea") }, ["MS Gothic"]],
    ["language decides the script", "漢字", { ea: f("+mn-ea"), lang: "ja-JP" }, ["MS Gothic"]],
    ["major latin", "Title", { latin: f("+mj-lt") }, ["Calibri Light", "DM Sans"]],
    ["complex script falls back to latin", "שלום", { cs: f("+mj-cs") }, ["Calibri Light", "DM Sans"]],
    ["symbols only: sym", "•", { latin: f("Arial"), sym: f("Wingdings") }, ["Wingdings"]],
    ["nothing matches the text: every element in order", "•", { latin: f("Segoe"), ea: f("SimHei") }, ["Segoe", "SimHei"]],
    ["no a:ea: the renderer's typeface", "中", { rendererTypeface: "KaiTi" }, ["KaiTi"]],
    ["licensed family gets the sans fallback", "中文", { ea: f("阿里巴巴普惠体 3.0 55 Regular") }, ["阿里巴巴普惠体 3.0 55 Regular", "Vesk PPTX Sans Fallback"]],
    ["Humane", "AB", { latin: f("Humane ExtBd") }, ["Humane ExtBd", "Bebas Neue Cyrillic"]],
    ["duplicates dropped", "A中", { latin: f("SimSun"), ea: f("SimSun") }, ["SimSun"]],
  ])("%s", (_n, text, src, expected) => {
    expect(runFamilies(text, src, fonts)).toEqual(expected);
  });

  it("quotes names for CSS", () => {
    expect(cssFontFamily(['A "B"', "C\\D"])).toBe('"A \\"B\\"", "C\\\\D"');
  });
});
