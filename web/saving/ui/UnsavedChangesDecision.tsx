import { useLanguage, useTranslator } from "../../document/language";
import type { DecisionMode, SaveController } from "../saveController";
import { pickText } from "./useSave";

export interface DecisionView {
  mode: DecisionMode;
  untitled: boolean;
  hasDraftSource: boolean;
  protectedDraft: boolean;
}

export function UnsavedChangesDecision({ view, controller, onOpenSidebar }: { view: DecisionView; controller: SaveController; onOpenSidebar?: () => void }) {
  const t = useTranslator();
  const lang = useLanguage();
  const p = (zh: string, en: string) => pickText(lang, zh, en);
  const { mode, untitled, hasDraftSource, protectedDraft } = view;
  const label = untitled ? p("这篇还没保存成文件", "Not saved as a file yet") : p("源文件尚未保存", "Unsaved source changes");
  let message: string;
  if (!hasDraftSource) {
    message = p("此格式有未保存改动，且暂不支持恢复草稿；如需保留请先保存。", "This format has unsaved changes and does not support a recovery draft. Save before closing to keep them.");
  } else if (!protectedDraft) {
    message = p(
      "本机草稿保护失败。请重试草稿保护或直接保存；为避免丢失最新改动，暂不允许放弃。",
      "Recovery draft protection failed. Retry it or Save; discarding is disabled to avoid losing the latest changes.",
    );
  } else if (untitled) {
    message = p("这篇还没保存成文件，已存进侧栏「未保存的草稿」，随时可以回来。", "This document isn't saved as a file yet. It's kept in Unsaved drafts in the sidebar — come back to it anytime.");
  } else {
    message = p("本机恢复草稿已保护，但这些改动尚未写入源文件。", "Your recovery draft is protected, but these changes are not in the source file.");
  }
  const discardLabel = untitled
    ? mode === "new"
      ? p("先放着，新建", "Keep it, new document")
      : mode === "draft"
        ? p("先放着，打开草稿", "Keep it, open draft")
        : p("先放着，关闭", "Keep it, close")
    : p("放弃源文件改动", "Discard source changes");
  const discardDisabled = hasDraftSource && !protectedDraft;
  return (
    <div role="dialog" aria-label={label} className="vesk-save-banner vesk-save-banner--decision" data-vesk-close-protection="decision" data-vesk-decision-mode={mode}>
      <span className="vesk-save-banner__text">{message}</span>
      <span className="vesk-save-banner__actions">
        <button type="button" data-vesk-decision="save" onClick={() => void controller.decisionSave()}>
          {untitled ? p("保存为文件…", "Save as file…") : t("save")}
        </button>
        {hasDraftSource && !protectedDraft && (
          <button type="button" data-vesk-decision="retry" onClick={() => void controller.protectDraft("manual-retry")}>
            {p("重试草稿保护", "Retry draft")}
          </button>
        )}
        <button
          type="button"
          data-vesk-decision="discard"
          disabled={discardDisabled}
          onClick={() => {
            if (untitled) onOpenSidebar?.();
            void controller.decisionDiscard();
          }}
        >
          {discardLabel}
        </button>
        <button type="button" data-vesk-decision="cancel" onClick={() => controller.decisionCancel()}>
          {p("取消", "Cancel")}
        </button>
      </span>
    </div>
  );
}
