import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../base/ipc";
import { debugLog } from "../../base/debugLog";
import { baseName } from "../../base/paths";
import { bindReadingCopy } from "../../document/readingCopy";
import { useTranslator } from "../../document/language";
import { countTopics, readXmindSheets, type XmindSheet, type XmindTopic } from "./xmind";
import "./xmind.css";

export interface XmindViewProps {
  path: string;
  zoom?: number;
  onReady?: () => void;
  onReadyError?: (message: string) => void;
}

function toBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error("unexpected byte answer");
}

function Topic({ topic, depth }: { topic: XmindTopic; depth: number }) {
  const t = useTranslator();
  const [open, setOpen] = useState(true);
  const level = depth === 0 ? "root" : depth === 1 ? "first" : "deep";
  return (
    <li className={`vesk-xmind__topic vesk-xmind__topic--${level}`}>
      <div className="vesk-xmind__line">
        {topic.children.length > 0 && (
          <button
            type="button"
            className="vesk-xmind__toggle"
            data-reading-copy-ignore=""
            title={open ? t("collapseNode") : t("expandNode")}
            onClick={() => setOpen(!open)}
          >
            {open ? "−" : "+"}
          </button>
        )}
        <span className="vesk-xmind__label">{topic.title}</span>
        {topic.note !== null && (
          <span className="vesk-xmind__note" data-reading-copy-ignore="" title={topic.note}>
            📝
          </span>
        )}
      </div>
      {open && topic.children.length > 0 && (
        <ul className="vesk-xmind__children">
          {topic.children.map((child, i) => (
            <Topic key={i} topic={child} depth={depth + 1} />
          ))}
        </ul>
      )}
    </li>
  );
}

export function XmindView({ path, zoom = 1, onReady, onReadyError }: XmindViewProps) {
  const t = useTranslator();
  const [sheets, setSheets] = useState<XmindSheet[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [current, setCurrent] = useState(0);
  const outlineRef = useRef<HTMLDivElement>(null);
  const readyRef = useRef({ onReady, onReadyError });
  readyRef.current = { onReady, onReadyError };

  useEffect(() => {
    let live = true;
    const name = baseName(path);
    setSheets(null);
    setFailure(null);
    setCurrent(0);
    (async () => {
      try {
        const read = await readXmindSheets(toBytes(await invokeCommand("read_file_bytes", { path })));
        if (!live) return;
        debugLog("xmind OK:", name, "sheets=", read.length, "nodes=", countTopics(read[0]!.root));
        setSheets(read);
      } catch (err) {
        if (!live) return;
        const message = err instanceof Error ? err.message : String(err);
        debugLog("xmind FAILED:", name, message);
        setFailure(message);
        readyRef.current.onReadyError?.(message);
      }
    })();
    return () => {
      live = false;
    };
  }, [path]);

  useEffect(() => {
    if (sheets) readyRef.current.onReady?.();
  }, [sheets]);

  useEffect(() => {
    const el = outlineRef.current;
    return el ? bindReadingCopy(el) : undefined;
  }, [sheets]);

  if (failure !== null) {
    return (
      <div className="vesk-xmind">
        <p className="vesk-xmind__failure">
          {t("xmindFailed")}：{failure}
        </p>
      </div>
    );
  }
  if (!sheets) return <div className="vesk-xmind vesk-xmind--loading">…</div>;
  const sheet = sheets[Math.min(current, sheets.length - 1)]!;
  return (
    <div className="vesk-xmind">
      {sheets.length > 1 && (
        <div className="vesk-xmind__sheets" role="tablist">
          {sheets.map((s, i) => (
            <button
              type="button"
              key={i}
              role="tab"
              aria-selected={i === current}
              className={`vesk-xmind__sheet${i === current ? " vesk-xmind__sheet--current" : ""}`}
              onClick={() => setCurrent(i)}
            >
              {s.title}
            </button>
          ))}
        </div>
      )}
      <div ref={outlineRef} className="vesk-xmind__outline" data-reading-copy="supported" style={{ zoom }}>
        <ul className="vesk-xmind__children vesk-xmind__children--top">
          <Topic key={current} topic={sheet.root} depth={0} />
        </ul>
      </div>
    </div>
  );
}
