import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";

// A symbol typed into the chrome's markup, scripts or style sheets shows as an empty box wherever no
// installed font has it; the chrome draws such symbols as icons instead. The end-to-end glyph test looks at
// what a window shows; this one also covers the states that test does not reach.

const WEB = join(__dirname, "..", "..");
const CHROME = ["workbench", "saving/ui", "styles"];

// Symbols, arrows, shapes, dingbats and fullwidth signs; letters, digits and punctuation of every script
// stay allowed, as the interface's fonts carry them.
const SYMBOL = /[\p{So}]|(?![+<=>|~^])\p{Sm}/gu;

// What the page never draws: comments, names given only to assistive technology, and the debug log's lines.
function drawnSource(text: string): string {
  return text
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .replace(/^\s*\/\/.*$/gm, "")
    .replace(/aria-label="[^"]*"/g, "")
    .replace(/debugLog\([^;]*\);/g, "");
}

function chromeFiles(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) chromeFiles(p, out);
    // String tables hold the system's own texts as they are; the components draw a leading symbol of one.
    else if (/\.(tsx?|css)$/.test(name) && !/\.test\.tsx?$/.test(name) && name !== "strings.ts") out.push(p);
  }
  return out;
}

export function typedSymbols(text: string): string[] {
  return [...drawnSource(text).matchAll(SYMBOL)].map((m) => m[0]);
}

describe("the chrome's symbols", () => {
  it.each([
    ["<button>✕</button>", ["✕"]],
    ['{isOpen ? "▾" : "▸"}', ["▾", "▸"]],
    ["{`${t(\"saveAs\")} ▾`}", ["▾"]],
    ['.x::before { content: "⚙"; }', ["⚙"]],
    ["<span>＋ 新建文件夹</span>", ["＋"]],
    ["<b>−</b><b>×</b><b>←</b>", ["−", "×", "←"]],
    ['<button aria-label="✕"><Icon name="close" /></button>', []],
    ["// the ▤ button\n<Icon name=\"document\" />", []],
    ['debugLog("[UPD] ❌ 最终失败：", text);\n<span>✕</span>', ["✕"]],
    ["<span>保存失败 — Save failed… · 1 KiB “Sand” +{n} 100% a < b</span>", []],
  ])("%j types %j", (source, found) => {
    expect(typedSymbols(source)).toEqual(found);
  });

  it("are drawn, never typed, in every file of the chrome", () => {
    const typed: string[] = [];
    for (const dir of CHROME) {
      for (const file of chromeFiles(join(WEB, dir))) {
        const found = typedSymbols(readFileSync(file, "utf8"));
        if (found.length > 0) typed.push(`${relative(WEB, file)}: ${found.join(" ")}`);
      }
    }
    expect(typed).toEqual([]);
  });
});
