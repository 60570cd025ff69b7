import { useLanguage, useTranslator } from "../../document/language";
import type { SaveController } from "../saveController";
import type { SaveConflict } from "../conflicts";
import { pickText } from "./useSave";

export function ConflictBanner({ conflict, controller }: { conflict: SaveConflict; controller: SaveController }) {
  const t = useTranslator();
  const lang = useLanguage();
  const p = (zh: string, en: string) => pickText(lang, zh, en);
  return (
    <div role="alert" className="vesk-save-banner vesk-save-banner--warn" data-vesk-save-conflict="external">
      <span className="vesk-save-banner__text">{t(conflict.keptLocal ? "saveExternalKept" : "saveExternalConflict")}</span>
      <span className="vesk-save-banner__actions">
        <button type="button" data-vesk-conflict-action="keep-local" onClick={() => void controller.keepLocal()}>
          {p("保留本地", "Keep local")}
        </button>
        <button type="button" data-vesk-conflict-action="load-disk" onClick={() => void controller.loadDisk()}>
          {p("载入磁盘", "Load disk")}
        </button>
        <button type="button" data-vesk-conflict-action="save-copy" onClick={() => void controller.saveCopy()}>
          {p("保存副本", "Save copy")}
        </button>
        <button type="button" data-vesk-conflict-action="overwrite" onClick={() => void controller.overwriteDisk()}>
          {p("覆盖磁盘", "Overwrite")}
        </button>
      </span>
    </div>
  );
}
