import { useEffect, useState, type MouseEvent as ReactMouseEvent } from "react";
import { requestWindowClose } from "../../base/closeHooks";
import { Icon } from "../../document/icons";
import { useTranslator } from "../../document/language";
import { invokeCommand } from "../../base/ipc";
import { DRAG_REGION_ATTR, installDragRegions } from "./dragRegion";
import { runEditCommand, type EditAction } from "./editCommands";

const drag = { [DRAG_REGION_ATTR]: "" };
// The window buttons' marks are drawn as thin as a title bar's usually are.
const thin = { strokeWidth: 1.15 };

const EDIT_BUTTONS: readonly { action: EditAction; key: string; gapBefore?: boolean }[] = [
  { action: "undo", key: "edUndo" },
  { action: "redo", key: "edRedo" },
  { action: "cut", key: "edCut", gapBefore: true },
  { action: "copy", key: "edCopy" },
  { action: "paste", key: "edPaste" },
  { action: "selectAll", key: "edSelectAll" },
];

function windowOp(op: string): void {
  void invokeCommand(`plugin:window|${op}`).catch(() => {});
}

// Keeps the focus (and the selection) where it is, so the edit commands act on it.
const keepFocus = (e: ReactMouseEvent) => e.preventDefault();

// The window is frameless: this row is its title bar, drag region and window buttons.
export function TitleBar() {
  const t = useTranslator();
  const [hover, setHover] = useState(false);
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    installDragRegions();
    let alive = true;
    const read = () =>
      void invokeCommand<boolean>("plugin:window|is_maximized").then(
        (v) => alive && setMaximized(v === true),
        () => {},
      );
    read();
    window.addEventListener("resize", read);
    return () => {
      alive = false;
      window.removeEventListener("resize", read);
    };
  }, []);

  const buttonBase = "h-full w-[44px] flex items-center justify-center text-[13px] text-(--c-ink-29) cursor-default";
  return (
    <div
      {...drag}
      className="vesk-titlebar relative z-[2] flex items-stretch select-none shrink-0"
      style={{ height: 32, background: "var(--c-bg-3)", borderBottom: "1px solid rgba(0, 0, 0, 0.05)" }}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      data-vesk-titlebar=""
    >
      <div className="pointer-events-none flex items-center gap-[7px] pl-[10px] pr-[8px]">
        <img src="/vesk-16.png" width={16} height={16} alt="" style={{ borderRadius: 3 }} draggable={false} />
        <span style={{ fontSize: 12.5, color: "var(--c-ink-29)", letterSpacing: 0.2 }}>Vesk</span>
      </div>
      <div
        className="flex items-center"
        style={{ opacity: hover ? 1 : 0, pointerEvents: hover ? "auto" : "none", transition: "opacity 0.16s" }}
        data-vesk-titlebar-edit=""
      >
        {EDIT_BUTTONS.map((b) => (
          <button
            key={b.action}
            type="button"
            title={t(b.key)}
            aria-label={t(b.key)}
            tabIndex={hover ? 0 : -1}
            className="h-[22px] px-[7px] rounded-[5px] text-[12px] text-(--c-ink-29) hover:bg-black/5 cursor-default"
            style={{ marginLeft: b.gapBefore ? 6 : 0 }}
            onMouseDown={keepFocus}
            onClick={() => void runEditCommand(b.action)}
            data-vesk-edit={b.action}
          >
            {t(b.key)}
          </button>
        ))}
      </div>
      <div {...drag} className="flex-1" />
      <button
        type="button"
        title={t("winMinimize")}
        aria-label={t("winMinimize")}
        className={`${buttonBase} hover:bg-black/5`}
        onClick={() => windowOp("minimize")}
        data-vesk-window="minimize"
      >
        <Icon name="minimize" style={thin} />
      </button>
      <button
        type="button"
        title={t(maximized ? "winRestore" : "winMaximize")}
        aria-label={t(maximized ? "winRestore" : "winMaximize")}
        className={`${buttonBase} hover:bg-black/5`}
        onClick={() => windowOp("toggle_maximize")}
        data-vesk-window="maximize"
      >
        <Icon name={maximized ? "restore" : "maximize"} style={thin} />
      </button>
      <button
        type="button"
        title={t("winClose")}
        aria-label={t("winClose")}
        className={`${buttonBase} hover:bg-(--c-warn-68) hover:text-(--bg)`}
        onClick={() => void requestWindowClose()}
        data-vesk-window="close"
      >
        <Icon name="close" style={thin} />
      </button>
    </div>
  );
}
