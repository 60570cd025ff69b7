import { useEffect, useRef, useState } from "react";
import { useTranslator } from "../../document/language";
import "./react.css";
import { compileComponent, importedPackages, importMap, previewDocument, PREVIEW_MODULES_PATH } from "./reactPreview";

export interface ReactPreviewProps {
  source: string;
  onError?: (message: string) => void;
  onReady?: () => void;
}

type State = { kind: "compiling" } | { kind: "shown"; html: string } | { kind: "failed"; message: string };

// Tailwind's browser build, inlined into every preview document; fetched with Babel on first use.
let tailwindText: Promise<string> | null = null;
const tailwind = () => (tailwindText ??= import("@tailwindcss/browser?raw").then((m) => m.default));

export function ReactPreview({ source, onError, onReady }: ReactPreviewProps) {
  const t = useTranslator();
  const [state, setState] = useState<State>({ kind: "compiling" });
  const latest = useRef(0);
  const callbacks = useRef({ onError, onReady });
  callbacks.current = { onError, onReady };

  useEffect(() => {
    const mine = ++latest.current;
    setState({ kind: "compiling" });
    (async () => {
      try {
        const code = await compileComponent(source);
        const modulesBase = new URL(PREVIEW_MODULES_PATH, window.location.href).href;
        const html = previewDocument(code, importMap(importedPackages(code), modulesBase), await tailwind());
        if (latest.current === mine) setState({ kind: "shown", html });
      } catch (err) {
        if (latest.current !== mine) return;
        const message = err instanceof Error ? err.message : String(err);
        setState({ kind: "failed", message });
        callbacks.current.onError?.(message);
      }
    })();
  }, [source]);

  if (state.kind === "compiling") return <div className="vesk-react vesk-react--status">{t("reactCompiling")}</div>;
  if (state.kind === "failed") {
    return (
      <div className="vesk-react vesk-react--status vesk-react--failed">
        <div aria-hidden>⚛️</div>
        <p>{t("reactCompileFail")}</p>
        <pre>{state.message}</pre>
      </div>
    );
  }
  // An opaque origin: the component's scripts reach neither the page, its commands nor local files.
  return (
    <iframe
      className="vesk-react__frame"
      title="react-preview"
      data-reading-copy="unsupported"
      sandbox="allow-scripts"
      srcDoc={state.html}
      onLoad={() => callbacks.current.onReady?.()}
    />
  );
}
