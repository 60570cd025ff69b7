import { useLanguage } from "../../document/language";
import type { SaveController } from "../saveController";
import type { TextDraft } from "../textDrafts";
import { pickText } from "./useSave";

export function RestoredDraftNotice({ notice, controller, canDiscard }: { notice: { draft: TextDraft; diskContent: string }; controller: SaveController; canDiscard: boolean }) {
  const lang = useLanguage();
  const p = (zh: string, en: string) => pickText(lang, zh, en);
  const unchanged = notice.draft.baseContent === notice.diskContent;
  return (
    <div role="status" className="vesk-save-banner" data-vesk-file-draft-recovery="offered">
      <span className="vesk-save-banner__text">
        {unchanged
          ? p("已恢复这份文件的本地草稿；原文件没有改变。", "Recovered this file's local draft; the original file is unchanged.")
          : p(
              "已恢复本地草稿，但磁盘文件也已变化；原文件没有被覆盖，保存时仍会再次确认冲突。",
              "Recovered the local draft, but the disk file also changed. The original was not overwritten; Save will confirm the conflict again.",
            )}
      </span>
      <span className="vesk-save-banner__actions">
        <button type="button" data-vesk-draft-recovery="keep" onClick={() => controller.keepRestoredDraft()}>
          {p("继续使用本地草稿", "Keep local draft")}
        </button>
        {canDiscard && (
          <button type="button" data-vesk-draft-recovery="discard" onClick={() => void controller.discardRestoredDraft()}>
            {p("放弃草稿，载入磁盘", "Discard draft and load disk")}
          </button>
        )}
      </span>
    </div>
  );
}
