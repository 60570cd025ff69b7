import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { fill, fillAll, initialLanguage, translatorFor } from "./i18n";
import { UI_STRINGS } from "./strings";

const table: Record<string, readonly [string, string]> = UI_STRINGS;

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

describe("lookup", () => {
  it("takes English for en and Chinese for any other language", () => {
    expect(translatorFor("en")("menuFile")).toBe("File");
    expect(translatorFor("zh")("menuFile")).toBe("文件");
    expect(translatorFor("fr")("menuFile")).toBe("文件");
  });

  it.each(["zh", "en"])("shows a key that is not in the table as itself (%s)", (lang) => {
    expect(translatorFor(lang)("noSuchKey")).toBe("noSuchKey");
    expect(translatorFor(lang)("toString")).toBe("toString");
  });

  it("fills the first occurrence of each placeholder, or every one with fillAll", () => {
    expect(fill(translatorFor("en")("movedToN"), { n: 3, dir: "Docs" })).toBe("3 files moved to “Docs”");
    expect(fillAll("{kind} and {kind}", { kind: "x" })).toBe("x and x");
    expect(fill("{kind} and {kind}", { kind: "x" })).toBe("x and {kind}");
  });
});

describe("the table", () => {
  it("holds 647 keys, each with a Chinese and an English text", () => {
    const keys = Object.keys(table);
    expect(keys.length).toBe(647);
    for (const k of keys) {
      expect(table[k][0], k).not.toBe("");
      expect(table[k][1], k).not.toBe("");
    }
  });

  it("uses the same placeholders in both languages", () => {
    const names = (s: string) => [...new Set(s.match(/\{[A-Za-z0-9_]+\}/g) ?? [])].sort();
    const mismatched = Object.entries(table).filter(([, [zh, en]]) => names(zh).join() !== names(en).join());
    expect(mismatched).toEqual([]);
  });

  it("has every key that the page code looks up", () => {
    const root = join(__dirname, "..");
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const p = join(dir, name);
        if (statSync(p).isDirectory()) walk(p);
        else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name)) files.push(p);
      }
    };
    walk(root);
    const missing: string[] = [];
    for (const f of files) {
      const src = readFileSync(f, "utf8");
      if (!/useTranslator|translatorFor/.test(src) || f.endsWith("i18n.ts")) continue;
      for (const m of src.matchAll(/\bt\(\s*"([A-Za-z0-9_]+)"\s*\)/g)) if (!(m[1] in table)) missing.push(`${f}: ${m[1]}`);
    }
    expect(missing).toEqual([]);
  });
});
