import { describe, expect, it } from "vitest";
import { classifyUrlPaste, safeHttpHref, type UrlPasteDecision } from "./urlRules";

describe("safeHttpHref", () => {
  it.each([
    ["an https address, normalised", "  HTTPS://Example.COM  ", "https://example.com/"],
    ["http with path and query", "http://a.test/x?y=1#z", "http://a.test/x?y=1#z"],
    ["empty", "   ", null],
    ["a control character inside", "https://a.test/\u0007", null],
    ["credentials", "https://user:pw@a.test/", null],
    ["a user name alone", "https://user@a.test/", null],
    ["ftp", "ftp://a.test/", null],
    ["javascript", "javascript:alert(1)", null],
    ["no host", "http://", null],
    ["not an address", "example.com", null],
  ])("%s", (_name, text, expected) => {
    expect(safeHttpHref(text)).toBe(expected);
  });
});

describe("classifyUrlPaste", () => {
  const pass: UrlPasteDecision = { kind: "pass-through" };
  const blocked = (protocol: string) => ({ kind: "blocked-url", protocol });
  it.each<[string, string, string, number, boolean, boolean, unknown]>([
    ["files on the clipboard", "https://a.test", "", 1, false, true, pass],
    ["file items without files", "https://a.test", "", 0, true, true, pass],
    ["HTML beside the text", "javascript:alert(1)", "<a href='x'>x</a>", 0, false, true, pass],
    ["blank HTML does not count", "https://a.test", "  \n", 0, false, true, { kind: "safe-url", href: "https://a.test/", selection: "caret" }],
    ["javascript after blanks, any case", "  JavaScript :alert(1)", "", 0, false, true, blocked("javascript")],
    ["vbscript", "vbscript:msgbox", "", 0, false, true, blocked("vbscript")],
    ["data", "data:text/html,<b>", "", 0, false, false, blocked("data")],
    ["a control character in ordinary text", "hello\u0001world", "", 0, false, true, blocked("control")],
    ["DEL", "https://a.test/\u007f", "", 0, false, true, blocked("control")],
    ["tab, newline and return are allowed", "a\tb\r\nc", "", 0, false, true, pass],
    ["credentials", "https://me:secret@a.test/x", "", 0, false, true, blocked("credentials")],
    ["a user name alone", "https://me@a.test/x", "", 0, false, true, blocked("credentials")],
    ["an address followed by words", "https://a.test/x and more", "", 0, false, true, pass],
    ["not http", "ftp://a.test/x", "", 0, false, true, pass],
    ["a bare domain", "a.test", "", 0, false, true, pass],
    ["http without a host", "http://", "", 0, false, true, pass],
    ["a safe address at a caret", "  https://A.test/p?q=1 \n", "", 0, false, true, { kind: "safe-url", href: "https://a.test/p?q=1", selection: "caret" }],
    ["a safe address over selected text", "HTTP://a.test", "", 0, false, false, { kind: "safe-url", href: "http://a.test/", selection: "text" }],
  ])("%s", (_name, plain, html, files, fileItems, selectionEmpty, expected) => {
    expect(classifyUrlPaste(plain, html, files, fileItems, selectionEmpty)).toEqual(expected);
  });
});
