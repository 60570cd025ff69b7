import { describe, expect, it } from "vitest";
import {
  controlledMarkCloseTag,
  controlledMarkOpenTag,
  parseControlledMarkClose,
  parseControlledMarkTag,
  scanControlledMarks,
} from "./controlledMarks";
import { COLOR_TOKENS, isColorToken } from "./colorTokens";

describe("colour tokens", () => {
  it("has the fifteen names in palette order, exact lower case only", () => {
    expect(COLOR_TOKENS.map((c) => c.token)).toEqual([
      "gray", "red", "orange", "yellow", "green", "blue", "purple", "soft-gray",
      "medium-gray", "pink", "peach", "lemon", "mint", "sky", "lavender",
    ]);
    expect(isColorToken("red")).toBe(true);
    expect(isColorToken("Red")).toBe(false);
    expect(isColorToken("teal")).toBe(false);
  });
});

describe("parseControlledMarkTag", () => {
  it.each([
    ['<u data-vesk-format="underline">', { kind: "underline", tag: "u" }],
    ['<u data-vesk-format="Underline">', { kind: "underline", tag: "u" }],
    ["<U  data-vesk-format = 'underline' >", { kind: "underline", tag: "u" }],
    ['<span data-vesk-text-color="Red" style="COLOR: #D83931">', { kind: "text-color", tag: "span", token: "red" }],
    ['<span style="color:#d83931" data-vesk-text-color="red">', { kind: "text-color", tag: "span", token: "red" }],
    [
      '<span data-vesk-background-color="sky" style="background-color:#cddcff">',
      { kind: "background-color", tag: "span", token: "sky" },
    ],
  ])("reads %s", (tag, mark) => {
    expect(parseControlledMarkTag(tag)).toEqual(mark);
  });

  it.each([
    '<u data-vesk-format="underline" class="x">',
    "<u data-vesk-format=underline>",
    '<u data-vesk-format="underline"/>',
    '<u data-vesk-format="underline" data-vesk-format="underline">',
    '<span data-vesk-text-color="red" style="color:#d83931;">',
    '<span data-vesk-text-color="red" style="color:#245bdb">',
    '<span data-vesk-text-color="teal" style="color:#d83931">',
    '<span data-vesk-text-color="red">',
    '<span data-vesk-background-color="red" style="color:#fde2e2">',
    '<b data-vesk-format="underline">',
    "<u>",
  ])("refuses %s", (tag) => {
    expect(parseControlledMarkTag(tag)).toBeNull();
  });

  it("reads closing tags in any case and spacing", () => {
    expect(parseControlledMarkClose("</u>")).toBe("u");
    expect(parseControlledMarkClose("< / SPAN >")).toBe("span");
    expect(parseControlledMarkClose("</b>")).toBeNull();
  });
});

describe("canonical marks", () => {
  it("writes each kind in one form that reads back", () => {
    expect(controlledMarkOpenTag("underline")).toBe('<u data-vesk-format="underline">');
    expect(controlledMarkOpenTag("text-color", "blue")).toBe('<span data-vesk-text-color="blue" style="color:#245bdb">');
    expect(controlledMarkOpenTag("background-color", "lemon")).toBe(
      '<span data-vesk-background-color="lemon" style="background-color:#fff59d">',
    );
    expect(controlledMarkCloseTag("underline")).toBe("</u>");
    expect(controlledMarkCloseTag("text-color")).toBe("</span>");
    for (const { token } of COLOR_TOKENS) {
      expect(parseControlledMarkTag(controlledMarkOpenTag("text-color", token))?.token).toBe(token);
      expect(parseControlledMarkTag(controlledMarkOpenTag("background-color", token))?.token).toBe(token);
    }
  });

  it("refuses a colour mark without a token", () => {
    expect(() => controlledMarkOpenTag("text-color")).toThrow("text-color requires a controlled color token");
  });
});

describe("scanControlledMarks", () => {
  const u = '<u data-vesk-format="underline">';
  const red = '<span data-vesk-text-color="red" style="color:#d83931">';
  const bg = '<span data-vesk-background-color="mint" style="background-color:#ccebd7">';
  it.each([
    ["plain text", "no html here", { hasHtml: false, controlled: true }],
    ["nested in rank order", `a ${u}b ${red}c ${bg}d</span></span></u> e`, { hasHtml: true, controlled: true }],
    ["a line break inside a mark", `${u}a\nb</u>`, { hasHtml: true, controlled: true }],
    ["underline inside text colour", `${red}${u}x</u></span>`, { hasHtml: true, controlled: false }],
    ["colour inside the same colour kind", `${red}${red}x</span></span>`, { hasHtml: true, controlled: false }],
    ["a blank line before the close", `${u}a\n  \nb</u>`, { hasHtml: true, controlled: false }],
    ["an unclosed mark", `${u}a`, { hasHtml: true, controlled: false }],
    ["a stray close", "a</span>", { hasHtml: true, controlled: false }],
    ["a wrong close", `${u}a</span>`, { hasHtml: true, controlled: false }],
    ["a comment", "a <!-- note --> b", { hasHtml: true, controlled: false }],
    ["other html", "a <mark>b</mark>", { hasHtml: true, controlled: false }],
    ["an autolink", "see <https://example.com>", { hasHtml: true, controlled: false }],
  ])("%s", (_name, text, expected) => {
    expect(scanControlledMarks(text)).toEqual(expected);
  });
});
