// React 18 for the component preview, built beside the page as plain ES modules under one folder
// ("/preview-modules/"): the preview frame's import map points at them, so a component renders offline.
// They are a build of their own (the page itself runs React 19) with stable file names, since the import
// map names them; the four entries share one copy of React through a common chunk.
import path from "node:path";
import { createRequire } from "node:module";
import { build } from "vite";

const require = createRequire(import.meta.url);
export const PREVIEW_MODULES_DIR = "preview-modules";

// The names each entry exports: React's CommonJS builds list them only at run time.
const ENTRIES = {
  react: {
    from: "react",
    names: [
      "Children", "Component", "Fragment", "Profiler", "PureComponent", "StrictMode", "Suspense",
      "__SECRET_INTERNALS_DO_NOT_USE_OR_YOU_WILL_BE_FIRED", "act", "cloneElement", "createContext",
      "createElement", "createFactory", "createRef", "forwardRef", "isValidElement", "lazy", "memo",
      "startTransition", "unstable_act", "useCallback", "useContext", "useDebugValue", "useDeferredValue",
      "useEffect", "useId", "useImperativeHandle", "useInsertionEffect", "useLayoutEffect", "useMemo",
      "useReducer", "useRef", "useState", "useSyncExternalStore", "useTransition", "version",
    ],
  },
  "jsx-runtime": { from: "react/jsx-runtime", names: ["Fragment", "jsx", "jsxs"] },
  "react-dom": {
    from: "react-dom",
    names: [
      "__SECRET_INTERNALS_DO_NOT_USE_OR_YOU_WILL_BE_FIRED", "createPortal", "createRoot", "findDOMNode",
      "flushSync", "hydrate", "hydrateRoot", "render", "unmountComponentAtNode", "unstable_batchedUpdates",
      "unstable_renderSubtreeIntoContainer", "version",
    ],
  },
  "react-dom-client": { from: "react-dom/client", names: ["createRoot", "hydrateRoot"] },
};

const VIRTUAL = "\0preview-module:";

function entrySource({ from, names }) {
  return `import m from ${JSON.stringify(from)};\nexport default m;\nexport const { ${names.join(", ")} } = m;\n`;
}

// "react" and "react-dom" inside this build are the aliased 18 packages.
const react18 = path.dirname(require.resolve("react18/package.json"));
const reactDom18 = path.dirname(require.resolve("react-dom18/package.json"));

export async function buildPreviewModules(outDir) {
  await build({
    configFile: false,
    logLevel: "warn",
    resolve: {
      alias: [
        { find: /^react$/, replacement: react18 },
        { find: /^react\/(.*)$/, replacement: `${react18}/$1` },
        { find: /^react-dom$/, replacement: reactDom18 },
        { find: /^react-dom\/(.*)$/, replacement: `${reactDom18}/$1` },
      ],
    },
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    plugins: [
      {
        name: "vesk-preview-entries",
        resolveId: (id) => (id.startsWith(VIRTUAL) ? id : null),
        load: (id) => (id.startsWith(VIRTUAL) ? entrySource(ENTRIES[id.slice(VIRTUAL.length)]) : null),
      },
    ],
    build: {
      outDir: path.join(outDir, PREVIEW_MODULES_DIR),
      emptyOutDir: true,
      target: "safari16",
      minify: true,
      copyPublicDir: false,
      rollupOptions: {
        input: Object.fromEntries(Object.keys(ENTRIES).map((name) => [name, VIRTUAL + name])),
        preserveEntrySignatures: "strict",
        output: { format: "es", entryFileNames: "[name].js", chunkFileNames: "shared-[hash].js" },
      },
    },
  });
}

// A plugin of the page's build: the preview modules follow the page into its output folder.
export function previewModules() {
  let outDir = "dist";
  return {
    name: "vesk-preview-modules",
    apply: "build",
    configResolved(config) {
      outDir = path.resolve(config.root, config.build.outDir);
    },
    async closeBundle() {
      await buildPreviewModules(outDir);
    },
  };
}
