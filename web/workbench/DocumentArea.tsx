import { Suspense, useRef, type CSSProperties, type ReactNode } from "react";
import { BrandWordmark } from "./chrome/BrandWordmark";
import { isEditableDocument, type ShellState } from "../document/documentShell";
import { useTranslator } from "../document/language";
import { usesWindowsPreview } from "../base/platform";
import { isUtf8Encoding } from "../document/textDocument";
import type { ViewContext, ViewPorts } from "../document/viewContract";
import { viewTaking } from "../document/views";
import { useScrollRestore } from "../document/scrollRestore";

export interface ViewCallbacks extends ViewPorts {
  onStartTyping: () => void;
}

function Zoomed({
  zoom,
  children,
  scroll,
  restorePath,
}: {
  zoom: number;
  children: ReactNode;
  scroll?: boolean;
  restorePath: string | null;
}) {
  const style: CSSProperties = { zoom, height: "100%" };
  const ref = useRef<HTMLDivElement>(null);
  useScrollRestore(restorePath, ref);
  return (
    <div ref={ref} className={scroll ? "vesk-zoom vesk-zoom--scroll" : "vesk-zoom"} style={style}>
      {children}
    </div>
  );
}

export function Welcome({ onStart }: { onStart: () => void }) {
  const t = useTranslator();
  return (
    <div className="vesk-welcome" onClick={onStart} role="button" tabIndex={0} data-testid="welcome">
      <div className="vesk-welcome__column">
        <div className="vesk-welcome__greeting">
          {"Welcome to "}
          <span className="vesk-welcome__wordmark">
            <BrandWordmark />
          </span>
        </div>
        <hr className="vesk-welcome__rule" />
        <div className="vesk-welcome__prompt">{t("pleaseEnter")}</div>
      </div>
    </div>
  );
}

// The open document, or the untitled one, as the views see it.
function viewContext(state: ShellState, cb: ViewPorts): ViewContext {
  const { doc } = state;
  const path = doc?.path ?? "";
  return {
    kind: doc?.kind ?? "untitled",
    path,
    editing: state.editing,
    readOnly: !isUtf8Encoding(doc?.encoding),
    sourceMode: state.reactSourceMode,
    windowsPreview: usesWindowsPreview(path),
    htmlSourceMode: state.htmlSource !== null,
    html: { editing: state.htmlEditing, source: state.htmlSource, sourceOverride: state.htmlSourceOverride, reloadCounter: state.htmlReloadCounter },
    generation: doc?.revision?.generation ?? 0,
    editable: isEditableDocument(doc),
    zoom: state.zoom,
    lang: state.lang,
    text: state.editorText,
    imageAccessCounter: state.imageAccessCounter,
    onTextChange: cb.onTextChange,
    onZoomBy: cb.onZoomBy,
    onZoomReset: cb.onZoomReset,
    onZoomChange: cb.onZoomChange,
    liveZoom: cb.liveZoom,
    onReady: cb.onReady,
    onReadyError: cb.onReadyError,
    onHtmlSourceChange: cb.onHtmlSourceChange,
    save: cb.save,
  };
}

// Exactly one view for the open document: the first registered view that takes it, mounted under the key
// its manifest gives. A document no view takes leaves the area empty.
export function DocumentArea({ state, cb }: { state: ShellState; cb: ViewCallbacks }) {
  if (state.error !== null) {
    return (
      <div className="vesk-error" role="alert" data-testid="shell-error">
        {state.error}
      </div>
    );
  }
  if (!state.doc && state.editorText === "" && !state.typingStarted) return <Welcome onStart={cb.onStartTyping} />;
  const context = viewContext(state, cb);
  const view = viewTaking(context);
  if (!view) return null;
  const Component = view.component;
  const element = (
    <Suspense fallback={<div className="vesk-view-loading">…</div>}>
      <Component key={view.mountKey(context)} {...view.entry.props(context)} />
    </Suspense>
  );
  const frame = view.entry.zoomFrame?.(context);
  return frame ? (
    <Zoomed zoom={frame.zoom} scroll={frame.scroll} restorePath={frame.restoreScroll && context.path ? context.path : null}>
      {element}
    </Zoomed>
  ) : (
    element
  );
}
