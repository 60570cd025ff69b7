import { useEffect, useRef, useState } from "react";
import { fill } from "../../base/i18n";
import { Icon } from "../../document/icons";
import { useLanguage, useTranslator } from "../../document/language";
import type { DraftSummary } from "../untitledDrafts";

export interface UnsavedDraftsSectionProps {
  drafts: readonly DraftSummary[];
  activeId?: string | null;
  onOpen: (id: string) => void;
  onSaveAs: (id: string) => void;
  onDelete: (id: string) => void;
  onSaveToDir?: (id: string, folder: string) => void;
}

const CLEANUP_COUNT = 20;
const CLEANUP_BYTES = 4 * 1024 * 1024;
const DRAG_START_PX = 5;

export function formatDraftSize(bytes: number): string {
  if (bytes >= 1_048_576) return (bytes / 1_048_576).toFixed(1) + " MB";
  return Math.max(1, Math.round(bytes / 1024)) + " KB";
}

export function formatDraftTime(ms: number, lang: string, now: Date = new Date()): string {
  const locale = lang === "en" ? "en-US" : "zh-CN";
  const d = new Date(ms);
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today
    ? d.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" })
    : d.toLocaleString(locale, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
}

function dropTargetAt(x: number, y: number): HTMLElement | null {
  const el = typeof document.elementFromPoint === "function" ? document.elementFromPoint(x, y) : null;
  return (el?.closest("[data-drop-linked]") as HTMLElement | null) ?? null;
}

export function UnsavedDraftsSection({ drafts, activeId, onOpen, onSaveAs, onDelete, onSaveToDir }: UnsavedDraftsSectionProps) {
  const t = useTranslator();
  const lang = useLanguage();
  const [confirming, setConfirming] = useState<string | null>(null);
  const drag = useRef<{ id: string; x: number; y: number; active: boolean; hover: HTMLElement | null } | null>(null);
  const swallowClick = useRef(false);

  useEffect(() => {
    const setHover = (el: HTMLElement | null) => {
      const d = drag.current;
      if (!d || d.hover === el) return;
      d.hover?.removeAttribute("data-drop-hover");
      el?.setAttribute("data-drop-hover", "");
      d.hover = el;
    };
    const onMove = (e: PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      if (!d.active && Math.abs(e.clientX - d.x) + Math.abs(e.clientY - d.y) >= DRAG_START_PX) {
        d.active = true;
        document.body.classList.add("vesk-draft-dragging");
      }
      if (d.active) setHover(dropTargetAt(e.clientX, e.clientY));
    };
    const onUp = (e: PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      if (d.active) {
        const target = dropTargetAt(e.clientX, e.clientY);
        const folder = target?.getAttribute("data-drop-linked");
        setHover(null);
        document.body.classList.remove("vesk-draft-dragging");
        swallowClick.current = true;
        if (folder && onSaveToDir) onSaveToDir(d.id, folder);
      }
      drag.current = null;
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      document.body.classList.remove("vesk-draft-dragging");
    };
  }, [onSaveToDir]);

  if (drafts.length === 0) return null;
  const totalBytes = drafts.reduce((n, d) => n + d.bytes, 0);
  const label = t("sectionUnsavedDrafts");
  const locale = lang === "en" ? "en-US" : "zh-CN";
  return (
    <section className="vesk-unsaved-drafts" data-vesk-unsaved-drafts="" aria-label={label}>
      <div className="vesk-unsaved-drafts__head">
        <span>{label}</span>
        <span className="vesk-unsaved-drafts__count">{drafts.length}</span>
      </div>
      {(drafts.length > CLEANUP_COUNT || totalBytes > CLEANUP_BYTES) && (
        <div className="vesk-unsaved-drafts__hint">{fill(t("unsavedDraftCleanupHint"), { n: drafts.length, size: formatDraftSize(totalBytes) })}</div>
      )}
      <ul>
        {drafts.map((d) => {
          const title = d.title || t("unsavedDraftUntitled");
          const tip = `${title} — ${t("unsavedDraftOpenTip")}` + (onSaveToDir ? "\n" + t("unsavedDraftDragTip") : "");
          return (
            <li key={d.id} data-vesk-unsaved-draft={d.id} className={d.id === activeId ? "is-active" : undefined}>
              <div
                role="button"
                tabIndex={0}
                title={tip}
                className="vesk-unsaved-drafts__row"
                onPointerDown={(e) => {
                  if (e.button !== 0 || !onSaveToDir) return;
                  drag.current = { id: d.id, x: e.clientX, y: e.clientY, active: false, hover: null };
                }}
                onClick={() => {
                  if (swallowClick.current) {
                    swallowClick.current = false;
                    return;
                  }
                  onOpen(d.id);
                }}
                onKeyDown={(e) => {
                  if (e.key === "Enter") onOpen(d.id);
                }}
              >
                <div className="vesk-unsaved-drafts__title">{title}</div>
                <div className="vesk-unsaved-drafts__meta">
                  {fill(t("unsavedDraftChars"), { n: d.chars.toLocaleString(locale) })} · {formatDraftTime(d.updatedAt, lang)}
                </div>
              </div>
              <span className="vesk-unsaved-drafts__actions">
                <button type="button" onClick={() => onSaveAs(d.id)}>
                  {t("unsavedDraftSaveAs")}
                </button>
                <button type="button" title={t("unsavedDraftDelete")} aria-label={t("unsavedDraftDelete")} onClick={() => setConfirming(d.id)}>
                  <Icon name="close" />
                </button>
              </span>
              {confirming === d.id && (
                <div role="alertdialog" className="vesk-unsaved-drafts__confirm" aria-label={t("unsavedDraftConfirm")}>
                  <span>{t("unsavedDraftConfirm")}</span>
                  <button
                    type="button"
                    onClick={() => {
                      setConfirming(null);
                      onDelete(d.id);
                    }}
                  >
                    {t("unsavedDraftConfirmYes")}
                  </button>
                  <button type="button" onClick={() => setConfirming(null)}>
                    {t("unsavedDraftConfirmNo")}
                  </button>
                </div>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
