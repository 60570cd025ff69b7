import { useTranslator } from "../../document/language";
import type { SidebarToast as Toast } from "./controller";

// The move notice with its Undo; the page shows one toast at a time.
export function SidebarToast({ toast, onUndo }: { toast: Toast; onUndo: () => void }) {
  const t = useTranslator();
  return (
    <div className="vesk-toast" role="status" data-vesk-move-toast="">
      <span>{toast.text}</span>
      <button type="button" onClick={onUndo}>
        {t("moveUndo")}
      </button>
    </div>
  );
}
