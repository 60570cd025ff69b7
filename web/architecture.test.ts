import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, normalize, relative } from "node:path";

// The page's layers, lowest first. A module imports only from its own layer or the ones below it; a view
// imports no other view. ARCHITECTURE.md explains the picture.
const LAYERS = ["base", "styles", "document", "saving", "office", "views", "workbench"] as const;
const RANK: Record<string, number> = { base: 0, styles: 0, document: 1, saving: 2, office: 3, views: 4, workbench: 5 };
const ENTRY_RANK = 6;

const ROOT = __dirname;

interface Place {
  rank: number;
  layer: string;
  view: string | null;
}

function placeOf(file: string): Place | null {
  const parts = relative(ROOT, file).split(/[\\/]/);
  if (parts.length === 1) return { rank: ENTRY_RANK, layer: "entry", view: null };
  const layer = parts[0];
  if (!(layer in RANK)) return null;
  return { rank: RANK[layer], layer, view: layer === "views" ? parts[1] : null };
}

// Why an import from `importer` of `target` (both absolute paths of page files) breaks the layering, or null.
export function layeringFault(importer: string, target: string): string | null {
  const from = placeOf(importer);
  const to = placeOf(target);
  if (!from || !to) return `${relative(ROOT, from ? target : importer)} lies outside the layers`;
  if (to.rank === ENTRY_RANK && from.rank !== ENTRY_RANK) return "imports the entry script";
  if (to.rank > from.rank) return `${from.layer} imports upward from ${to.layer}`;
  if (from.view && to.view && from.view !== to.view) return `view ${from.view} imports view ${to.view}`;
  return null;
}

// Packages a layer may not take: the bottom layer has no React, so it runs anywhere, workers included.
export function packageFault(importer: string, specifier: string): string | null {
  const from = placeOf(importer);
  if (from?.layer === "base" && /^react(-dom)?(\/|$)/.test(specifier)) return "base imports React";
  return null;
}

const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(?\s*|vi\.(?:mock|doMock|importActual)(?:<[^>]*>)?\(\s*|@import\s+)"([^"]+)"/g;

function pageFiles(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) {
      if (name !== "node_modules" && name !== "fixtures") pageFiles(p, out);
    } else if (/\.(tsx?|css)$/.test(name)) out.push(p);
  }
  return out;
}

function resolveRelative(importer: string, specifier: string, known: Set<string>): string | null {
  const base = normalize(join(dirname(importer), specifier.replace(/\?.*$/, "")));
  for (const c of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) if (known.has(c)) return c;
  return null;
}

describe("the page's layering", () => {
  it.each([
    ["views/code/CodeView.tsx", "base/ipc.ts", null],
    ["views/markdown/editor/MarkdownEditor.tsx", "views/markdown/format/index.ts", null],
    ["saving/saveController.ts", "document/documentShell.ts", null],
    ["workbench/App.tsx", "views/registry.ts", null],
    ["main.tsx", "workbench/App.tsx", null],
    ["base/theme.ts", "document/documentShell.ts", "base imports upward from document"],
    ["document/documentShell.ts", "saving/saveController.ts", "document imports upward from saving"],
    ["saving/connect.ts", "workbench/App.tsx", "saving imports upward from workbench"],
    ["views/csv/CsvTableView.tsx", "views/code/CodeView.tsx", "view csv imports view code"],
    ["views/code/CodeView.tsx", "workbench/DocumentArea.tsx", "views imports upward from workbench"],
    ["views/docx/WordView.tsx", "office/source.ts", null],
    ["office/source.ts", "views/docx/WordView.tsx", "office imports upward from views"],
    ["workbench/App.tsx", "main.tsx", "imports the entry script"],
  ])("%s -> %s: %s", (from, to, fault) => {
    expect(layeringFault(join(ROOT, from), join(ROOT, to))).toBe(fault);
  });

  it("keeps React out of the bottom layer", () => {
    expect(packageFault(join(ROOT, "base/i18n.ts"), "react")).toBe("base imports React");
    expect(packageFault(join(ROOT, "base/i18n.ts"), "react-dom/client")).toBe("base imports React");
    expect(packageFault(join(ROOT, "document/language.tsx"), "react")).toBeNull();
  });

  it("holds for every import in the page, tests included", () => {
    const files = pageFiles(ROOT);
    const known = new Set(files);
    const faults: string[] = [];
    for (const file of files) {
      const text = readFileSync(file, "utf8");
      for (const m of text.matchAll(SPECIFIER)) {
        const specifier = m[1];
        const where = `${relative(ROOT, file)} -> ${specifier}`;
        if (!specifier.startsWith(".")) {
          const fault = packageFault(file, specifier);
          if (fault) faults.push(`${where}: ${fault}`);
          continue;
        }
        // Tests may take a generator from the benchmarks; the page itself never leaves its folder.
        if (/\.test\.tsx?$/.test(file) && !normalize(join(dirname(file), specifier)).startsWith(ROOT)) continue;
        const target = resolveRelative(file, specifier, known);
        if (!target) {
          if (!/\.(json|svg|png|woff2?|gz)(\?|$)/.test(specifier)) faults.push(`${where}: does not resolve`);
          continue;
        }
        const fault = layeringFault(file, target);
        if (fault) faults.push(`${where}: ${fault}`);
      }
    }
    expect(faults).toEqual([]);
  });

  it("has no page folder outside the layers", () => {
    const top = readdirSync(ROOT).filter((n) => statSync(join(ROOT, n)).isDirectory());
    expect(top.filter((n) => !(LAYERS as readonly string[]).includes(n))).toEqual([]);
  });
});
