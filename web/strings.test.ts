import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fill, translatorFor } from "./base/i18n";
import { STRING_TABLES } from "./strings";
import type { FileKind } from "./document/fileKinds";
import { formatKey } from "./workbench/sidebar/visible";

const tables = Object.entries(STRING_TABLES);
const table: Record<string, readonly [string, string]> = Object.assign({}, ...tables.map(([, t]) => t));

function sourceFiles(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) sourceFiles(p, out);
    else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name)) out.push(p);
  }
  return out;
}

describe("lookup of the page's strings", () => {
  it("takes English for en and Chinese for any other language", () => {
    expect(translatorFor("en")("menuFile")).toBe("File");
    expect(translatorFor("zh")("menuFile")).toBe("文件");
    expect(translatorFor("fr")("menuFile")).toBe("文件");
  });

  it("fills the first occurrence of each placeholder", () => {
    expect(fill(translatorFor("en")("movedToN"), { n: 3, dir: "Docs" })).toBe("3 files moved to “Docs”");
  });
});

describe("the tables", () => {
  it("hold 658 keys together, each with a Chinese and an English text", () => {
    const keys = Object.keys(table);
    expect(keys.length).toBe(658);
    for (const k of keys) {
      expect(table[k][0], k).not.toBe("");
      expect(table[k][1], k).not.toBe("");
    }
  });

  it("give no key to two features", () => {
    const seen = new Map<string, string>();
    const twice: string[] = [];
    for (const [folder, t] of tables) {
      for (const key of Object.keys(t)) {
        if (seen.has(key)) twice.push(`${key}: ${seen.get(key)} and ${folder}`);
        else seen.set(key, folder);
      }
    }
    expect(twice).toEqual([]);
  });

  it("use the same placeholders in both languages", () => {
    const names = (s: string) => [...new Set(s.match(/\{[A-Za-z0-9_]+\}/g) ?? [])].sort();
    const mismatched = Object.entries(table).filter(([, [zh, en]]) => names(zh).join() !== names(en).join());
    expect(mismatched).toEqual([]);
  });

  it("are all collected, each under the folder that holds it", async () => {
    const files = sourceFiles(__dirname).filter((f) => f.endsWith("/strings.ts") && dirname(f) !== __dirname);
    const found: Record<string, unknown> = {};
    for (const f of files) {
      const exported = Object.values(await import(f));
      expect(exported, f).toHaveLength(1);
      found[relative(__dirname, dirname(f))] = exported[0];
    }
    expect(found).toEqual(STRING_TABLES);
    for (const [folder, t] of tables) expect(found[folder], folder).toBe(t);
  });

  it("name every file kind, as the sidebar's format filter looks the name up", () => {
    // A record, so that a new kind fails to compile here until it is listed.
    const kinds: Record<FileKind, true> = {
      markdown: true, html: true, react: true, pdf: true, epub: true, archive: true, xmind: true, skp: true,
      blend: true, rhino: true, grasshopper: true, cad: true, model3d: true, docx: true, pptx: true, sheet: true,
      image: true, heic: true, cdr: true, psd: true, raw: true, video: true, audio: true, text: true, unknown: true,
    };
    expect(Object.keys(kinds).map((k) => formatKey(k as FileKind)).filter((key) => !(key in table))).toEqual([]);
  });

  it("have every key that the page code looks up", () => {
    const missing: string[] = [];
    for (const f of sourceFiles(__dirname)) {
      const src = readFileSync(f, "utf8");
      if (!/useTranslator|translatorFor/.test(src) || f.endsWith("i18n.ts")) continue;
      for (const m of src.matchAll(/\bt\(\s*"([A-Za-z0-9_]+)"\s*\)/g)) if (!(m[1] in table)) missing.push(`${f}: ${m[1]}`);
    }
    expect(missing).toEqual([]);
  });
});
