// Turning a React component file into a document the preview frame runs: Babel compiles it in the page,
// React 18 comes from the page's own preview modules, every other package from a public ES-module CDN.

// The CDN other packages resolve to: a build constant, so that a build for testing can name a local server.
export const MODULE_CDN_BASE: string = import.meta.env.VITE_MODULE_CDN ?? "https://esm.sh/";
// Where the page serves React 18 for the frame (answered to any origin: the frame's is opaque).
export const PREVIEW_MODULES_PATH = "/preview-modules/";

export const NO_COMPONENT = "这个文件没有默认导出的 React 组件";

export async function compileComponent(source: string): Promise<string> {
  const babel = await import("@babel/standalone");
  const result = babel.transform(source, {
    filename: "component.tsx",
    presets: [
      ["typescript", { allExtensions: true, isTSX: true, onlyRemoveTypeImports: true }],
      ["react", { runtime: "automatic" }],
    ],
  });
  if (!result.code) throw new Error("compile produced empty output");
  return result.code;
}

const FIXED_PACKAGES = new Set(["react", "react-dom"]);

// The packages a module imports, each once, in order of appearance; relative, rooted and URL imports name none.
export function importedPackages(code: string): string[] {
  const names: string[] = [];
  for (const match of code.matchAll(/\b(?:import|from)\s*(["'])([^"'\n]+)\1/g)) {
    const specifier = match[2]!;
    if (specifier.startsWith(".") || specifier.startsWith("/") || specifier.startsWith("http")) continue;
    const parts = specifier.split("/");
    const name = specifier.startsWith("@") ? parts.slice(0, 2).join("/") : parts[0]!;
    if (!names.includes(name)) names.push(name);
  }
  return names;
}

export function importMap(packages: readonly string[], modulesBase: string, cdnBase: string = MODULE_CDN_BASE): string {
  const imports: Record<string, string> = {
    react: `${modulesBase}react.js`,
    "react/jsx-runtime": `${modulesBase}jsx-runtime.js`,
    "react-dom": `${modulesBase}react-dom.js`,
    "react-dom/client": `${modulesBase}react-dom-client.js`,
  };
  for (const name of packages) {
    if (FIXED_PACKAGES.has(name)) continue;
    imports[name] = `${cdnBase}${name}?deps=react@18,react-dom@18`;
    imports[`${name}/`] = `${cdnBase}${name}/`;
  }
  return JSON.stringify({ imports }, null, 2);
}

function base64Utf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// Text placed inside a script element must not close it early.
const inScript = (text: string) => text.replace(/<\/(script)/gi, "<\\/$1");

export function previewDocument(code: string, map: string, tailwind: string): string {
  const moduleUrl = `data:text/javascript;base64,${base64Utf8(code)}`;
  return `<!doctype html>
<html lang="zh">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
html, body { margin: 0; background: var(--bg); font-family: -apple-system, system-ui, "PingFang SC", sans-serif; }
#root { min-height: 100vh; }
#vesk-err { display: none; padding: 28px; color: #8a8a85; font-size: 14px; line-height: 1.8; white-space: pre-wrap; }
</style>
<script>${inScript(tailwind)}</script>
<script type="importmap">${inScript(map)}</script>
</head>
<body>
<div id="root"></div>
<div id="vesk-err"></div>
<script type="module">
const panel = document.getElementById("vesk-err");
const show = (message) => {
  panel.textContent = "预览失败：" + message + "\\n（可切「源码」查看/编辑代码）";
  panel.style.display = "block";
};
const messageOf = (e) => (e && e.message) || String(e);
window.addEventListener("error", (e) => show(e.message || messageOf(e.error)));
window.addEventListener("unhandledrejection", (e) => show(messageOf(e.reason)));
try {
  const [React, ReactDOM, mod] = await Promise.all([import("react"), import("react-dom/client"), import(${JSON.stringify(moduleUrl)})]);
  const Component = mod.default || mod.App || Object.values(mod).find((v) => typeof v === "function");
  if (!Component) throw new Error(${JSON.stringify(NO_COMPONENT)});
  ReactDOM.createRoot(document.getElementById("root")).render(React.createElement(Component));
} catch (e) {
  show(messageOf(e));
}
</script>
</body>
</html>
`;
}
