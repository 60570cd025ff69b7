import { useRef, type CSSProperties } from "react";
import { Icon, type IconName } from "../../document/icons";
import { useLanguage, useTranslator } from "../../document/language";
import { pickText } from "./useSave";

export interface SaveStateIndicatorProps {
  phase: string;
  onRetry?: () => void;
  draftProtectionPhase?: string;
  onRetryDraft?: () => void;
}

// The mark before each state's words: an icon, or "!" where a plain exclamation mark says it.
const LOOK: Record<string, { key: string; mark: IconName | "!"; color: string; opacity?: number }> = {
  clean: { key: "saveStateClean", mark: "ring", color: "var(--c-mute-42)", opacity: 0.62 },
  modified: { key: "saveStateModified", mark: "dot", color: "var(--c-warn-63)" },
  "draft-protected": { key: "saveStateDraftProtected", mark: "diamond", color: "var(--accent-deep)" },
  saving: { key: "saveStateSaving", mark: "sync", color: "var(--accent-deep)" },
  saved: { key: "saveStateSaved", mark: "check", color: "var(--accent-deep)" },
  failed: { key: "saveStateFailed", mark: "!", color: "var(--c-warn-6)" },
  "draft-pending": { key: "saveStateDraftPending", mark: "sync", color: "var(--accent-deep)" },
  "draft-failed": { key: "saveStateDraftFailed", mark: "!", color: "var(--c-warn-6)" },
};

export function shownPhase(phase: string, draftProtectionPhase = "idle"): string {
  if (draftProtectionPhase === "pending") return "draft-pending";
  if (draftProtectionPhase === "failed") return "draft-failed";
  return phase;
}

export function SaveStateIndicator({ phase, onRetry, draftProtectionPhase = "idle", onRetryDraft }: SaveStateIndicatorProps) {
  const t = useTranslator();
  const lang = useLanguage();
  const ref = useRef<HTMLSpanElement>(null);
  const shown = shownPhase(phase, draftProtectionPhase);
  const look = LOOK[shown] ?? LOOK.modified;
  const label = t(look.key);
  const status: CSSProperties = {
    display: "inline-flex",
    alignItems: "center",
    gap: 4,
    maxWidth: "min(190px, 24vw)",
    fontSize: 11.5,
    whiteSpace: "nowrap",
    overflow: "hidden",
    textOverflow: "ellipsis",
    color: look.color,
  };
  const refocus = () => ref.current?.focus({ preventScroll: true });
  let retry: { aria: string; run: () => void } | null = null;
  if (shown === "draft-failed" && onRetryDraft) retry = { aria: pickText(lang, "重试草稿保护", "Retry draft protection"), run: onRetryDraft };
  else if (shown === "failed" && onRetry) retry = { aria: pickText(lang, "重试保存", "Retry save"), run: onRetry };
  return (
    <span className="vesk-save-state">
      <span ref={ref} tabIndex={-1} role="status" aria-live="polite" aria-atomic="true" data-save-state={shown} title={label} style={status}>
        <span aria-hidden="true" style={look.opacity ? { opacity: look.opacity } : undefined}>
          {look.mark === "!" ? "!" : <Icon name={look.mark} />}
        </span>
        <span style={{ overflow: "hidden", textOverflow: "ellipsis" }}>{label}</span>
      </span>
      {retry && (
        <button
          type="button"
          className="vesk-save-state__retry"
          aria-label={retry.aria}
          onClick={() => {
            retry!.run();
            refocus();
          }}
        >
          {t("draftRetry")}
        </button>
      )}
    </span>
  );
}
