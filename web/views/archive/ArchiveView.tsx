import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { debugLog } from "../../base/debugLog";
import { baseName } from "../../base/paths";
import { heldReadValue, takeHeldRead } from "../../document/prefetch";
import { bindReadingCopy } from "../../document/readingCopy";
import { useTranslator } from "../../document/language";
import {
  ArchiveLimitError,
  archivePreviewKind,
  archiveTree,
  blobTypeOf,
  formatSize,
  openArchiveSource,
  type Archive,
  type ArchiveEntry,
  type ArchiveFolder,
} from "./archive";
import { readArchiveSource, readWholeArchive, type ArchiveSource } from "./archiveSource";
import "./archive.css";

export interface ArchiveViewProps {
  path: string;
  zoom?: number;
  onReady?: () => void;
  onReadyError?: (message: string) => void;
}

type Preview =
  | { kind: "none" }
  | { kind: "loading"; name: string }
  | { kind: "text"; name: string; text: string }
  | { kind: "image"; name: string; url: string }
  | { kind: "binary"; name: string; size: number }
  | { kind: "error"; name: string; message: string };

function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

type Row = { folder: ArchiveFolder; depth: number } | { file: ArchiveEntry; depth: number };

// The rows the tree shows, folders first in each folder, closed folders without their contents.
function visibleRows(root: ArchiveFolder, closed: ReadonlySet<string>): Row[] {
  const rows: Row[] = [];
  const walk = (folder: ArchiveFolder, depth: number) => {
    for (const child of folder.folders) {
      rows.push({ folder: child, depth });
      if (!closed.has(child.path)) walk(child, depth + 1);
    }
    for (const file of folder.files) rows.push({ file, depth });
  };
  walk(root, 0);
  return rows;
}

const ROW_HEIGHT = 28;
// Rows drawn beyond the visible ones on each side, and when the pane's height is not known yet.
const OVERSCAN = 20;
const FALLBACK_ROWS = 60;

export function ArchiveView({ path, zoom = 1, onReady, onReadyError }: ArchiveViewProps) {
  const t = useTranslator();
  // The texts a failure shows: the limits and a password name what happened in the reader's language.
  const failureText = (err: unknown): string => {
    if (err instanceof ArchiveLimitError) return t(err.key);
    const message = messageOf(err);
    return /encrypted/i.test(message) ? t("archiveEncrypted") : message;
  };
  // When the read the open flow started is already in, the first render lists it: the listing comes with
  // the view's first frame rather than a frame after it.
  const [listed] = useState<{ archive: Archive | null; failure: string | null } | null>(() => {
    const held = heldReadValue<ArchiveSource>(path);
    if (!held) return null;
    try {
      return { archive: openArchiveSource(held.of, path, () => readWholeArchive(path)), failure: null };
    } catch (err) {
      return { archive: null, failure: failureText(err) };
    }
  });
  const [archive, setArchive] = useState<Archive | null>(listed?.archive ?? null);
  const [failure, setFailure] = useState<string | null>(listed?.failure ?? null);
  const [closed, setClosed] = useState<ReadonlySet<string>>(new Set());
  const [selected, setSelected] = useState<string | null>(null);
  const [preview, setPreview] = useState<Preview>({ kind: "none" });
  const objectUrl = useRef<string | null>(null);
  const choice = useRef(0);
  const readyRef = useRef({ onReady, onReadyError });
  readyRef.current = { onReady, onReadyError };
  const textRef = useRef<HTMLPreElement>(null);
  // The path the first render listed, until the effect below has taken its read.
  const listedFirst = useRef<string | null>(listed ? path : null);

  const dropObjectUrl = () => {
    if (objectUrl.current) URL.revokeObjectURL(objectUrl.current);
    objectUrl.current = null;
  };

  useEffect(() => {
    let live = true;
    const name = baseName(path);
    dropObjectUrl();
    choice.current++;
    if (listedFirst.current === path) {
      listedFirst.current = null;
      void takeHeldRead(path);
      if (listed?.archive) debugLog("archive OK:", name, "files=", listed.archive.entries.filter((e) => !e.dir).length);
      else if (listed?.failure != null) {
        debugLog("archive FAILED:", name, listed.failure);
        readyRef.current.onReadyError?.(listed.failure);
      }
      return () => {
        live = false;
        choice.current++;
        dropObjectUrl();
      };
    }
    setArchive(null);
    setFailure(null);
    setClosed(new Set());
    setSelected(null);
    setPreview({ kind: "none" });
    (async () => {
      try {
        const source = await (takeHeldRead<ArchiveSource>(path) ?? readArchiveSource(path));
        const opened = openArchiveSource(source, path, () => readWholeArchive(path));
        if (!live) return;
        debugLog("archive OK:", name, "files=", opened.entries.filter((e) => !e.dir).length);
        setArchive(opened);
      } catch (err) {
        if (!live) return;
        debugLog("archive FAILED:", name, messageOf(err));
        const text = failureText(err);
        setFailure(text);
        readyRef.current.onReadyError?.(text);
      }
    })();
    return () => {
      live = false;
      choice.current++;
      dropObjectUrl();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path]);

  // Ready once the listing (or the failure) is on screen.
  useEffect(() => {
    if (archive) readyRef.current.onReady?.();
  }, [archive]);

  useEffect(() => {
    const el = textRef.current;
    if (preview.kind !== "text" || !el) return;
    return bindReadingCopy(el);
  }, [preview]);

  const tree = useMemo(() => (archive ? archiveTree(archive.entries) : null), [archive]);
  const rows = useMemo(() => (tree ? visibleRows(tree, closed) : []), [tree, closed]);
  // A large archive has tens of thousands of rows: only those in view are drawn.
  const treeRef = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState({ top: 0, height: 0 });
  const measure = () => {
    const el = treeRef.current;
    if (!el) return;
    const top = el.scrollTop;
    const height = el.clientHeight;
    setScroll((s) => (s.top === top && s.height === height ? s : { top, height }));
  };
  // The pane's height is taken before the listing is first painted, so that frame draws the rows in view
  // rather than a guess, and no second render follows at once.
  useLayoutEffect(measure, [tree]);
  useEffect(() => {
    const el = treeRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [tree]);
  const fileCount = useMemo(() => (archive ? archive.entries.filter((e) => !e.dir).length : 0), [archive]);

  const toggle = (folder: string) =>
    setClosed((prev) => {
      const next = new Set(prev);
      if (next.has(folder)) next.delete(folder);
      else next.add(folder);
      return next;
    });

  const choose = (entry: ArchiveEntry) => {
    if (!archive) return;
    const mine = ++choice.current;
    dropObjectUrl();
    setSelected(entry.path);
    const kind = archivePreviewKind(entry.name);
    if (kind === "binary") {
      debugLog("archive preview:", entry.name, kind);
      setPreview({ kind: "binary", name: entry.name, size: entry.size });
      return;
    }
    setPreview({ kind: "loading", name: entry.name });
    (async () => {
      try {
        const bytes = await archive.readBytes(entry.path);
        if (choice.current !== mine) return;
        if (kind === "image") {
          const url = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: blobTypeOf(entry.name) }));
          objectUrl.current = url;
          setPreview({ kind: "image", name: entry.name, url });
        } else {
          setPreview({ kind: "text", name: entry.name, text: new TextDecoder("utf-8").decode(bytes) });
        }
        debugLog("archive preview:", entry.name, kind);
      } catch (err) {
        if (choice.current !== mine) return;
        debugLog("archive preview FAILED:", entry.name, messageOf(err));
        setPreview({ kind: "error", name: entry.name, message: failureText(err) });
      }
    })();
  };

  if (failure !== null) {
    return (
      <div className="vesk-archive vesk-archive--failed">
        <p className="vesk-archive__failure">
          {t("archiveFailed")}：{failure}
        </p>
      </div>
    );
  }
  if (!archive || !tree) return <div className="vesk-archive vesk-archive--loading">…</div>;
  const listTop = treeRef.current?.querySelector<HTMLElement>(".vesk-archive__rows")?.offsetTop ?? 0;
  // Before the pane is measured, the window's height bounds it.
  const shown = Math.ceil((scroll.height > 0 ? scroll.height : window.innerHeight) / ROW_HEIGHT) || FALLBACK_ROWS;
  const first = Math.max(0, Math.floor((scroll.top - listTop) / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(rows.length, first + shown + 2 * OVERSCAN);

  return (
    <div className="vesk-archive">
      <div className="vesk-archive__tree" role="tree" ref={treeRef} onScroll={measure}>
        <div className="vesk-archive__summary">
          📦 {fileCount} {t("archiveFiles")}
        </div>
        <div className="vesk-archive__rows" style={{ height: rows.length * ROW_HEIGHT }}>
          {rows.slice(first, last).map((row, i) => {
            const style = { top: (first + i) * ROW_HEIGHT, paddingLeft: 10 + 14 * row.depth };
            if ("folder" in row) {
              const open = !closed.has(row.folder.path);
              return (
                <button type="button" key={`d:${row.folder.path}`} className="vesk-archive__row" style={style} title={row.folder.path} onClick={() => toggle(row.folder.path)}>
                  <span className="vesk-archive__caret">{open ? "▾" : "▸"}</span>
                  <span aria-hidden>📁</span>
                  <span className="vesk-archive__name">{row.folder.name}</span>
                </button>
              );
            }
            const file = row.file;
            return (
              <button
                type="button"
                key={`f:${first + i}:${file.path}`}
                className={`vesk-archive__row${selected === file.path ? " vesk-archive__row--selected" : ""}`}
                style={style}
                title={file.path}
                onClick={() => choose(file)}
              >
                <span aria-hidden>📄</span>
                <span className="vesk-archive__name">{file.name}</span>
                {file.size > 0 && <span className="vesk-archive__size">{formatSize(file.size)}</span>}
              </button>
            );
          })}
        </div>
      </div>
      <div className="vesk-archive__pane">
        {preview.kind === "none" && <p className="vesk-archive__hint">{t("archiveSelectHint")}</p>}
        {preview.kind !== "none" && <div className="vesk-archive__header">{preview.name}</div>}
        {preview.kind === "loading" && <p className="vesk-archive__hint">…</p>}
        {preview.kind === "text" && (
          <pre ref={textRef} className="vesk-archive__text" data-reading-copy="supported" style={{ fontSize: 13 * zoom }}>
            {preview.text}
          </pre>
        )}
        {preview.kind === "image" && (
          <div className="vesk-archive__image">
            <img src={preview.url} alt={preview.name} />
          </div>
        )}
        {preview.kind === "binary" && (
          <div className="vesk-archive__binary">
            <div aria-hidden>🗄️</div>
            <p>{t("archiveBinaryHint")}</p>
            <p>{formatSize(preview.size)}</p>
          </div>
        )}
        {preview.kind === "error" && <p className="vesk-archive__failure">{preview.message}</p>}
      </div>
    </div>
  );
}
