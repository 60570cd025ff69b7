import { afterAll, describe, expect, it } from "vitest";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { buildNotices, chooseLicense, noticesText, packageDirOf } from "./notices.mjs";
import { drawIcon } from "./icon.mjs";

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-notices-"));
afterAll(() => fs.rmSync(tmp, { recursive: true, force: true }));

function pkg(name, fields, files = {}) {
  const dir = path.join(tmp, "node_modules", name);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, "package.json"), JSON.stringify({ name, version: "1.0.0", ...fields }));
  for (const [f, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, f), text);
  return dir;
}

describe("which package a bundled module belongs to", () => {
  it.each([
    ["/w/node_modules/react/cjs/react.production.js", "/w/node_modules/react"],
    ["/w/node_modules/@codemirror/view/dist/index.js?v=1", "/w/node_modules/@codemirror/view"],
    ["/w/node_modules/a/node_modules/b/index.js", "/w/node_modules/a/node_modules/b"],
    ["C:\\w\\node_modules\\katex\\dist\\katex.css", "C:/w/node_modules/katex"],
    ["/w/web/shell/App.tsx", null],
    ["\0vite/preload-helper.js", null],
  ])("%s → %s", (id, dir) => {
    expect(packageDirOf(id)).toBe(dir);
  });
});

describe("licence choice", () => {
  it.each([
    ["MIT", "MIT", false],
    ["(MPL-2.0 OR Apache-2.0)", "Apache-2.0", true],
    ["Apache-2.0 OR MIT", "MIT", true],
    ["(GPL-2.0 OR Artistic-2.0)", "GPL-2.0", true],
    ["(MIT AND Zlib)", "(MIT AND Zlib)", false],
  ])("%s → %s", (expr, chosen, dual) => {
    expect(chooseLicense(expr)).toEqual({ chosen, dual });
  });
});

describe("notices", () => {
  it("lists each package once with its licence text, notice, tally and dual-licence choice", () => {
    const a = pkg("alpha", { license: "MIT", homepage: "https://alpha.dev" }, { LICENSE: "MIT text\r\n" });
    const dual = pkg("dual", { license: "(MPL-2.0 OR Apache-2.0)", repository: { url: "git+https://github.com/x/dual.git" } }, {
      "LICENSE-APACHE": "Apache text",
      "LICENSE-MPL": "MPL text",
      NOTICE: "Notice text",
    });
    const old = pkg("@s/old", { licenses: [{ type: "BSD-3-Clause" }], repository: "x/old" });
    const { json, missingText } = buildNotices([dual, a, old, a], "2025-01-02");
    expect(json).toEqual({
      generated: "2025-01-02",
      count: 3,
      tally: { "Apache-2.0": 1, "BSD-3-Clause": 1, MIT: 1 },
      dualLicenseChoice: { dual: { chosen: "Apache-2.0", of: "(MPL-2.0 OR Apache-2.0)" } },
      components: [
        { name: "@s/old", version: "1.0.0", license: "BSD-3-Clause", homepage: "https://github.com/x/old", text: "" },
        { name: "alpha", version: "1.0.0", license: "MIT", homepage: "https://alpha.dev", text: "MIT text" },
        { name: "dual", version: "1.0.0", license: "Apache-2.0", homepage: "https://github.com/x/dual", text: "Apache text", notice: "Notice text" },
      ],
    });
    expect(missingText).toEqual(["@s/old@1.0.0"]);
    const text = noticesText(json);
    expect(text).toContain("alpha 1.0.0 — MIT\nhttps://alpha.dev\n" + "-".repeat(72) + "\nMIT text\n");
    expect(text).toContain("(The package names the licence BSD-3-Clause but ships no licence text.)");
  });
});

describe("application icon", () => {
  it("is a 16×16 RGBA PNG", () => {
    const png = drawIcon(16);
    expect(png.subarray(1, 4).toString("ascii")).toBe("PNG");
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([16, 16, 8, 6]);
  });
});
