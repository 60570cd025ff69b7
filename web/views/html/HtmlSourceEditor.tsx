import { useRef, useState } from "react";
import { useTranslator } from "../../document/language";
import "./html.css";

export interface HtmlSourceEditorProps {
  value: string;
  onChange: (text: string) => void;
  onReady?: () => void;
}

const LINE_PX = 20;

// Where the next hit of `query` lies from `from` on, wrapping to the start; -1 when there is none.
export function findFrom(text: string, query: string, from: number): number {
  if (query === "") return -1;
  const hit = text.indexOf(query, from);
  return hit >= 0 ? hit : text.indexOf(query);
}

// The page's source text, edited as plain text and saved as it stands.
export function HtmlSourceEditor({ value, onChange, onReady }: HtmlSourceEditorProps) {
  const t = useTranslator();
  const area = useRef<HTMLTextAreaElement>(null);
  const [query, setQuery] = useState("");
  const readyOnce = useRef(false);
  const find = () => {
    const el = area.current;
    if (!el) return;
    const at = findFrom(el.value, query, el.selectionEnd);
    if (at < 0) return;
    el.focus();
    el.setSelectionRange(at, at + query.length);
    const line = el.value.slice(0, at).split("\n").length;
    el.scrollTop = Math.max(0, (line - 6) * LINE_PX);
  };
  return (
    <div
      className="vesk-html-source"
      ref={() => {
        if (readyOnce.current) return;
        readyOnce.current = true;
        requestAnimationFrame(() => onReady?.());
      }}
    >
      <div className="vesk-html-source__bar">
        <span>{t("htmlSourceHint")}</span>
        <input
          value={query}
          placeholder={t("findPlaceholder")}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) find();
          }}
        />
        <button type="button" onClick={find}>
          {t("findBtn")}
        </button>
      </div>
      <textarea ref={area} spellCheck={false} value={value} onChange={(e) => onChange(e.target.value)} />
    </div>
  );
}
