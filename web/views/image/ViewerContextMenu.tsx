import { useCallback, useEffect, useState, type MouseEvent } from "react";
import { invokeCommand } from "../../base/ipc";
import { baseName, dirName, fileExtension, isWindowsPath } from "../../base/paths";
import { pickSavePath } from "../../base/dialogs";
import { debugLog } from "../../base/debugLog";
import { useTranslator } from "../../document/language";

export interface MenuPosition {
  x: number;
  y: number;
}

const MENU_WIDTH = 200;

export function useViewerContextMenu(enabled: boolean) {
  const [menu, setMenu] = useState<MenuPosition | null>(null);
  const onContextMenu = useCallback(
    (e: MouseEvent) => {
      if (!enabled) return;
      e.preventDefault();
      setMenu({ x: Math.min(e.clientX, window.innerWidth - MENU_WIDTH), y: e.clientY });
    },
    [enabled],
  );
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setMenu(null);
    };
    window.addEventListener("mousedown", close);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousedown", close);
      window.removeEventListener("keydown", onKey);
    };
  }, [menu]);
  return { menu, setMenu, onContextMenu };
}

const itemStyle = {
  display: "block",
  width: "100%",
  textAlign: "left",
  padding: "6px 12px",
  border: "none",
  background: "transparent",
  color: "inherit",
  font: "inherit",
  cursor: "pointer",
} as const;

export function ViewerContextMenu({ path, menu, onClose }: { path: string; menu: MenuPosition | null; onClose: () => void }) {
  const t = useTranslator();
  if (!menu) return null;
  const saveCopy = async () => {
    onClose();
    try {
      const target = await pickSavePath(baseName(path) || "file", fileExtension(path), dirName(path));
      if (!target) return;
      await invokeCommand("copy_file_to", { src: path, dst: target });
      debugLog("viewer: saved copy →", target);
    } catch (err) {
      debugLog("viewer: save copy FAILED:", String(err));
    }
  };
  const reveal = () => {
    onClose();
    invokeCommand("reveal_in_finder", { path }).catch((err) => debugLog("viewer: reveal FAILED:", String(err)));
  };
  const copyPath = () => {
    onClose();
    void navigator.clipboard?.writeText(path).catch(() => {});
  };
  return (
    <div
      role="menu"
      className="vesk-viewer-menu"
      onMouseDown={(e) => e.stopPropagation()}
      style={{
        position: "fixed",
        left: menu.x,
        top: menu.y,
        minWidth: 168,
        zIndex: 1000,
        padding: "4px 0",
        borderRadius: 8,
        background: "var(--bg)",
        color: "var(--text)",
        border: "1px solid var(--c-line-11)",
        boxShadow: "0 6px 24px rgba(0,0,0,.18)",
      }}
    >
      <button type="button" role="menuitem" style={itemStyle} onClick={() => void saveCopy()}>
        {t("ctxSaveCopy")}
      </button>
      <button type="button" role="menuitem" style={itemStyle} onClick={reveal}>
        {isWindowsPath(path) ? t("ctxRevealWin") : t("ctxReveal")}
      </button>
      <button type="button" role="menuitem" style={itemStyle} onClick={copyPath}>
        {t("ctxCopyPath")}
      </button>
    </div>
  );
}
