import { useSyncExternalStore } from "react";
import { useTranslator } from "../../document/language";
import { LOSS_TEXT_KEYS } from "./exportLoss";
import type { SaveAsFlow } from "./saveAsFlow";
import "./export.css";

// Shown in the document column before an advanced Markdown document is written as a simpler format.
export function ExportLossPreview({ flow }: { flow: SaveAsFlow }) {
  const { preview } = useSyncExternalStore(flow.subscribe, flow.getState);
  const t = useTranslator();
  if (!preview) return null;
  return (
    <div className="vesk-export-loss" role="dialog" aria-label={t("advancedExportLossTitle")} data-vesk-export-loss-preview="1">
      <div className="vesk-export-loss__title">{t("advancedExportLossTitle")}</div>
      <ul className="vesk-export-loss__list">
        {preview.losses.map((loss) => (
          <li key={loss} data-vesk-loss={loss}>
            {t(LOSS_TEXT_KEYS[loss])}
          </li>
        ))}
      </ul>
      <div className="vesk-export-loss__actions">
        <button type="button" className="vesk-export-loss__continue" onClick={() => void flow.continuePreview()}>
          {t("advancedExportContinue")}
        </button>
        <button type="button" className="vesk-export-loss__cancel" onClick={() => flow.cancelPreview()}>
          {t("advancedExportCancel")}
        </button>
      </div>
    </div>
  );
}
