import { beforeAll, describe, expect, it } from "vitest";
import { compileComponent, importedPackages, importMap, previewDocument } from "./reactPreview";

describe("compileComponent", () => {
  // Babel's standalone build is large; on a loaded machine loading it alone takes seconds.
  beforeAll(() => import("@babel/standalone"), 120000);

  it("removes types, keeps value imports and uses the automatic JSX runtime", async () => {
    const code = await compileComponent(`
      import type { FC } from "react";
      import { useState } from "react";
      interface Props { label: string }
      const Button: FC<Props> = ({ label }) => <button>{label}</button>;
      export default function App() { const [n] = useState<number>(0); return <Button label={"n=" + n} />; }
    `);
    expect(code).toContain('from "react/jsx-runtime"');
    expect(code).toContain('import { useState } from "react"');
    expect(code).not.toMatch(/import type|interface|FC</);
  });

  it("fails on a syntax error with Babel's message", async () => {
    await expect(compileComponent("export default function App() { return <div>; }")).rejects.toThrow(/component\.tsx/);
  });
});

describe("importedPackages", () => {
  it.each([
    ['import { motion } from "framer-motion";', ["framer-motion"]],
    ["import x from './local'; import y from \"/abs\"; import z from 'https://cdn/x.js';", []],
    ['import a from "@scope/pkg/sub/deep"; import b from "@scope/pkg";', ["@scope/pkg"]],
    ['import "side-effect"; export { a } from "lodash/fp"; import b from "lodash";', ["side-effect", "lodash"]],
    ['import { jsx } from "react/jsx-runtime"; import { createRoot } from "react-dom/client";', ["react", "react-dom"]],
  ])("%s", (code, names) => expect(importedPackages(code)).toEqual(names));
});

describe("importMap", () => {
  it("points React at the page's modules and every other package at the CDN", () => {
    const map = importMap(["react", "@scope/pkg"], "vesk://localhost/preview-modules/", "http://127.0.0.1:9/");
    expect(map).toBe(`{
  "imports": {
    "react": "vesk://localhost/preview-modules/react.js",
    "react/jsx-runtime": "vesk://localhost/preview-modules/jsx-runtime.js",
    "react-dom": "vesk://localhost/preview-modules/react-dom.js",
    "react-dom/client": "vesk://localhost/preview-modules/react-dom-client.js",
    "@scope/pkg": "http://127.0.0.1:9/@scope/pkg?deps=react@18,react-dom@18",
    "@scope/pkg/": "http://127.0.0.1:9/@scope/pkg/"
  }
}`);
  });
});

describe("previewDocument", () => {
  it("carries the code as a UTF-8 data URL and keeps every script closed where it should be", () => {
    const code = 'export default () => "你好 </script>";';
    const html = previewDocument(code, importMap([], "m/"), "window.tw = '</script>';");
    const doc = new DOMParser().parseFromString(html, "text/html");
    const scripts = Array.from(doc.querySelectorAll("script"));
    expect(scripts.map((s) => s.type)).toEqual(["", "importmap", "module"]);
    expect(JSON.parse(scripts[1]!.textContent!).imports.react).toBe("m/react.js");
    const url = scripts[2]!.textContent!.match(/"data:text\/javascript;base64,([^"]+)"/)![1]!;
    expect(new TextDecoder().decode(Uint8Array.from(atob(url), (c) => c.charCodeAt(0)))).toBe(code);
    expect(doc.getElementById("root")).not.toBeNull();
    expect(doc.documentElement.lang).toBe("zh");
  });
});
