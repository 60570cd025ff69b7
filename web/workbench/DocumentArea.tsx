import { Suspense, type CSSProperties, type ReactNode } from "react";
import { BrandWordmark } from "./chrome/BrandWordmark";
import { isEditableDocument, type ShellState } from "../document/documentShell";
import { useTranslator } from "../document/language";
import { usesWindowsPreview } from "../base/platform";
import { isUtf8Encoding } from "../document/textDocument";
import { isTablePath, viewFor, type ViewName } from "../document/views";

export interface ViewCallbacks {
  onReady: () => void;
  onReadyError: (message: string) => void;
  onEditorChange: (text: string) => void;
  onZoomBy: (delta: number) => void;
  onZoomReset: () => void;
  onStartTyping: () => void;
  onReactError: (message: string) => void;
  onZoomChange: (zoom: number) => void;
  onHtmlSourceChange: (text: string) => void;
  // The save flow's links to the editable views: a protected Office draft to show instead of the file,
  // change reports, and each view's handle (given to the view as `handleRef`, called with the handle or null).
  save?: {
    officeSource: (path: string, kind: string) => { bytes: Uint8Array; revision: number } | null;
    onOfficeDirty: () => void;
    officeHandle: (handle: never) => void;
    onHtmlDirty: () => void;
    htmlHandle: (handle: never) => void;
    markdownHandle: (handle: never) => void;
    onSourceRewrite: (report: { rewrittenRisks: string[] }) => void;
  };
}

function View({ name, props, viewKey }: { name: ViewName; props: Record<string, unknown>; viewKey: string }) {
  const entry = viewFor(name);
  if (!entry) return null;
  const Component = entry.component;
  const element = <Component key={viewKey} {...props} />;
  return entry.lazy ? <Suspense fallback={<div className="vesk-view-loading">…</div>}>{element}</Suspense> : element;
}

function Zoomed({ zoom, children, scroll }: { zoom: number; children: ReactNode; scroll?: boolean }) {
  const style: CSSProperties = { zoom, height: "100%" };
  return (
    <div className={scroll ? "vesk-zoom vesk-zoom--scroll" : "vesk-zoom"} style={style}>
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

// Exactly one view for the open document, keyed by path and generation so that a new revision mounts a
// fresh view while an unchanged reload keeps the mounted one.
export function DocumentArea({ state, cb }: { state: ShellState; cb: ViewCallbacks }) {
  if (state.error !== null) {
    return (
      <div className="vesk-error" role="alert" data-testid="shell-error">
        {state.error}
      </div>
    );
  }
  const doc = state.doc;
  const ready = { onReady: cb.onReady, onReadyError: cb.onReadyError };
  if (!doc) {
    if (state.editorText !== "" || state.typingStarted) {
      return (
        <View
          name="MarkdownEditor"
          viewKey={`untitled@0@${state.lang}`}
          props={{ value: state.editorText, onChange: cb.onEditorChange, positionKey: "untitled", newDocument: true, autoFocus: true, focusOnOpen: false }}
        />
      );
    }
    return <Welcome onStart={cb.onStartTyping} />;
  }
  const generation = doc.revision?.generation ?? 0;
  const key = `${doc.path}@${generation}`;
  const { path } = doc;
  const zoom = state.zoom;
  switch (doc.kind) {
    case "html":
      if (state.htmlSource !== null) return <View name="HtmlSourceEditor" viewKey={key} props={{ path, value: state.htmlSource, onChange: cb.onHtmlSourceChange }} />;
      return (
        <div className="vesk-html-frame">
          <div
            className="vesk-html-frame__inner"
            style={
              state.htmlEditing || zoom === 1
                ? undefined
                : { width: `${100 / zoom}%`, height: `${100 / zoom}%`, transform: `scale(${zoom})`, transformOrigin: "0 0" }
            }
          >
            <View
              name="HtmlView"
              viewKey={`${key}#${state.htmlReloadCounter}`}
              props={{ path, generation, editing: state.htmlEditing, sourceOverride: state.htmlSourceOverride ?? undefined, onDirty: cb.save?.onHtmlDirty, handleRef: cb.save?.htmlHandle, ...ready }}
            />
          </div>
        </div>
      );
    case "pdf":
      return <View name="PdfView" viewKey={key} props={{ path, zoom, generation, ...ready }} />;
    case "docx":
    case "pptx":
    case "sheet": {
      const name: ViewName = doc.kind === "docx" ? "DocxView" : doc.kind === "pptx" ? "PptxView" : "SheetView";
      const draft = cb.save?.officeSource(path, doc.kind) ?? null;
      return (
        <View
          name={name}
          viewKey={`${key}#${draft ? draft.revision : "source"}`}
          props={{
            path,
            generation,
            editing: state.editing,
            zoom: state.editing ? 1 : zoom,
            sourceBytes: draft?.bytes,
            onDirty: cb.save?.onOfficeDirty,
            handleRef: cb.save?.officeHandle,
            ...ready,
          }}
        />
      );
    }
    case "image":
      if (usesWindowsPreview(path)) {
        return <View name="WindowsImageView" viewKey={key} props={{ path, generation, zoom, onZoomBy: cb.onZoomBy, onZoomReset: cb.onZoomReset, ...ready }} />;
      }
      return <View name="ImageView" viewKey={key} props={{ path, zoom, maxZoom: 40, onZoomBy: cb.onZoomBy, onZoomReset: cb.onZoomReset, generation, ...ready }} />;
    case "heic":
      if (usesWindowsPreview(path)) {
        return <View name="WindowsImageView" viewKey={key} props={{ path, generation, zoom, onZoomBy: cb.onZoomBy, onZoomReset: cb.onZoomReset, ...ready }} />;
      }
      return <View name="HeicView" viewKey={key} props={{ path, zoom, onZoomBy: cb.onZoomBy, ...ready }} />;
    case "cdr":
      return <View name="CdrView" viewKey={key} props={{ path, zoom, onZoomBy: cb.onZoomBy, ...ready }} />;
    case "psd":
      return <View name="PsdView" viewKey={key} props={{ path, zoom, onZoomBy: cb.onZoomBy }} />;
    case "raw":
      return <View name="RawView" viewKey={key} props={{ path, zoom, onZoomBy: cb.onZoomBy, ...ready }} />;
    case "video":
      return <View name="VideoView" viewKey={key} props={{ path, zoom, ...ready }} />;
    case "audio":
      return <View name="AudioView" viewKey={key} props={{ path, ...ready }} />;
    case "epub":
      return <View name="EpubView" viewKey={key} props={{ path, zoom, ...ready }} />;
    case "archive":
      return <View name="ArchiveView" viewKey={key} props={{ path, zoom }} />;
    case "xmind":
      return <View name="XmindView" viewKey={key} props={{ path, zoom }} />;
    case "skp":
      return <View name="SkpAutoView" viewKey={key} props={{ path, ...ready }} />;
    case "blend":
      return <View name="BlendView" viewKey={key} props={{ path, ...ready }} />;
    case "rhino":
      return <View name="RhinoView" viewKey={key} props={{ path, ...ready }} />;
    case "grasshopper":
      return <View name="GhView" viewKey={key} props={{ path }} />;
    case "cad":
      return <View name="CadView" viewKey={key} props={{ path, zoom, onZoomChange: cb.onZoomChange, ...ready }} />;
    case "model3d":
      return <View name="Model3DView" viewKey={key} props={{ path, zoom, ...ready }} />;
    case "text": {
      const readOnly = !isUtf8Encoding(doc.encoding);
      if (isTablePath(path) && (!state.editing || readOnly)) {
        return <View name="CsvTableView" viewKey={key} props={{ text: state.editorText, path, zoom, onReady: cb.onReady }} />;
      }
      const editable = state.editing && !readOnly && isEditableDocument(doc);
      return (
        <Zoomed zoom={state.editing ? 1 : zoom}>
          <View name="CodeView" viewKey={key} props={{ value: state.editorText, onChange: cb.onEditorChange, filename: path, editable, onReady: cb.onReady }} />
        </Zoomed>
      );
    }
    case "react":
      if (!state.reactSourceMode) {
        return <View name="ReactPreview" viewKey={key} props={{ source: state.editorText, onError: cb.onReactError, onReady: cb.onReady }} />;
      }
      return (
        <Zoomed zoom={zoom}>
          <View name="CodeView" viewKey={key} props={{ value: state.editorText, onChange: cb.onEditorChange, filename: path, editable: true, onReady: cb.onReady }} />
        </Zoomed>
      );
    case "markdown":
      if (!state.editing) {
        return (
          <Zoomed zoom={zoom} scroll>
            <View name="MarkdownPreview" viewKey={`${key}#${state.imageAccessCounter}`} props={{ source: state.editorText, path, onReady: cb.onReady }} />
          </Zoomed>
        );
      }
      return (
        <View
          name="MarkdownEditor"
          viewKey={`${path}@${generation}@${state.lang}`}
          props={{
            value: state.editorText,
            onChange: cb.onEditorChange,
            onSourceRewrite: cb.save?.onSourceRewrite,
            handleRef: cb.save?.markdownHandle,
            positionKey: path,
            documentPath: path,
            newDocument: false,
            autoFocus: false,
            focusOnOpen: true,
            ...ready,
          }}
        />
      );
  }
}
