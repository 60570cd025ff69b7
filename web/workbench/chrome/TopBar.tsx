import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type ComponentType,
  type CSSProperties,
  type ReactNode,
  type RefObject,
} from "react";
import { createPortal } from "react-dom";
import { translatorFor, type Language } from "../../base/i18n";
import { invokeCommand } from "../../base/ipc";
import { startGate } from "../../base/startGate";
import type { ThemeMode } from "../../base/theme";
import { Icon } from "../../document/icons";
import { useLiveZoom, type LiveZoom } from "../../document/liveZoom";
import { AgentSkinNotice } from "./AgentSkinNotice";
import { AppearanceDialog } from "./AppearanceDialog";
import { DefaultAppDialog } from "../defaultApps/DefaultAppDialog";
import { DRAG_REGION_ATTR, installDragRegions } from "./dragRegion";
import { OPEN_NOTICES_EVENT } from "./NoticesDialog";

export interface SaveAsTarget {
  label: string;
  ext: string;
}

export interface SourceAutoSaveControl {
  visible: boolean;
  supported: boolean;
  enabled: boolean;
  phase: string;
  disabledReason?: string | null;
  onToggle: () => void;
  onRetry?: () => void;
}

export interface SourceAutoSaveDefaults {
  veskCreated: boolean;
  external: boolean;
  onChange: (scope: "vesk-created" | "external", on: boolean) => void;
}

export interface SaveStateIndicatorProps {
  phase: string;
  onRetry?: () => void;
  draftProtectionPhase?: string;
  onRetryDraft?: () => void;
}

export interface TopBarProps {
  fileLabel: string;
  onToggleSidebar: () => void;
  sidebarOpen: boolean;
  onNew: () => void;
  onOpen: () => void;
  canEdit: boolean;
  dirty: boolean;
  savePhase?: string | null;
  draftProtectionPhase?: string;
  onRetryDraft?: () => void;
  onSave: () => void;
  saveAsMenu?: readonly SaveAsTarget[];
  onSaveAsFormat?: (ext: string) => void;
  alwaysShow?: boolean;
  showClose?: boolean;
  onClose?: () => void;
  onRefresh?: () => void;
  onVersions?: () => void;
  htmlEditable?: boolean;
  htmlEditing?: boolean;
  onToggleHtmlEditing?: () => void;
  htmlSourceMode?: boolean;
  onToggleHtmlSource?: () => void;
  officeEditable?: boolean;
  officeEditing?: boolean;
  onToggleOfficeEditing?: () => void;
  reactEditable?: boolean;
  reactSourceMode?: boolean;
  onToggleReactSource?: () => void;
  busy?: boolean;
  showZoom?: boolean;
  zoom?: number;
  // Followed on its own, so that a wheel gesture updates the percentage without re-rendering the bar.
  liveZoom?: LiveZoom;
  onZoomIn?: () => void;
  onZoomOut?: () => void;
  onZoomReset?: () => void;
  lang: Language;
  onSetLang: (lang: Language) => void;
  theme: ThemeMode;
  onSetTheme: (mode: ThemeMode) => void;
  hasNativeMenu?: boolean;
  sourceAutoSave?: SourceAutoSaveControl;
  sourceAutoSaveDefaults?: SourceAutoSaveDefaults;
  // The save-state indicator belongs to the save services, which sit above the shell; the shell hands it in.
  SaveStateIndicator?: ComponentType<SaveStateIndicatorProps>;
}

type MenuName = "saveAs" | "more" | "settings";
type MenuPos = { top: number; right: number };
type Menus = Record<MenuName, MenuPos | null>;

const NO_MENUS: Menus = { saveAs: null, more: null, settings: null };
const NARROW_QUERY = "(max-width: 680px)";
const drag = { [DRAG_REGION_ATTR]: "" };

function useMediaQuery(query: string, live: boolean): boolean {
  const [matches, setMatches] = useState(() => typeof matchMedia === "function" && matchMedia(query).matches);
  useEffect(() => {
    if (!live || typeof matchMedia !== "function") return;
    const mq = matchMedia(query);
    const on = () => setMatches(mq.matches);
    on();
    mq.addEventListener?.("change", on);
    return () => mq.removeEventListener?.("change", on);
  }, [query, live]);
  return matches;
}

function anchorPos(el: HTMLElement | null): MenuPos {
  const r = el?.getBoundingClientRect();
  if (!r) return { top: 48, right: 8 };
  return { top: r.bottom + 4, right: Math.max(8, window.innerWidth - r.right) };
}

function autoSaveMark(phase: string): ReactNode {
  switch (phase) {
    case "saving":
      return "…";
    case "saved":
      return (
        <>
          {" "}
          <Icon name="check" />
        </>
      );
    case "paused":
      return " !";
    case "failed":
      return (
        <>
          {" "}
          <Icon name="close" />
        </>
      );
    default:
      return "";
  }
}

// The switch's state drawn before its words, as a filled or an empty circle. Icons and words share one
// element, so that in the bar's flex buttons the spaces between them stay spaces.
function AutoSaveLabel({ on, en, phase = "" }: { on: boolean; en: boolean; phase?: string }) {
  return (
    <span>
      <Icon name={on ? "dot" : "ring"} />
      {" " + (en ? "Auto save" : "自动保存")}
      {autoSaveMark(phase)}
    </span>
  );
}

function Menu({
  pos,
  className,
  label,
  onDismiss,
  children,
  style,
}: {
  pos: MenuPos;
  className: string;
  label?: string;
  onDismiss: () => void;
  children: ReactNode;
  style?: CSSProperties;
}) {
  return createPortal(
    <>
      <div className="fixed inset-0" style={{ zIndex: 9998 }} onClick={onDismiss} data-vesk-menu-catcher="" />
      <div
        className={`${className} fixed flex flex-col p-[6px] text-[13px]`}
        role="menu"
        aria-label={label}
        style={{
          zIndex: 9999,
          top: pos.top,
          right: pos.right,
          minWidth: 200,
          maxHeight: "calc(100vh - 24px)",
          overflowY: "auto",
          color: "var(--text)",
          background: "var(--vk-menu-bg, var(--bg))",
          border: "var(--vk-menu-border, 1px solid rgba(0, 0, 0, 0.12))",
          borderRadius: "var(--vk-menu-radius, 10px)",
          boxShadow: "var(--vk-menu-shadow, 0 6px 24px rgba(0, 0, 0, 0.18))",
          ...style,
        }}
      >
        {children}
      </div>
    </>,
    document.body,
  );
}

const menuItem = "flex items-center gap-2 h-[30px] px-[10px] rounded-md text-left hover:bg-black/5 disabled:opacity-55";

function NewIcon() {
  return (
    <svg width="22" height="22" viewBox="0 0 22 22" aria-hidden="true">
      <path d="M11 5v12M5 11h12" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
}

function SidebarIcon({ open }: { open: boolean }) {
  return (
    <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true">
      <rect x="2.5" y="3.5" width="13" height="11" rx="2.2" fill="none" stroke="currentColor" strokeWidth="1.3" />
      <rect x="3.1" y="4.1" width="4.2" height="9.8" rx="1.2" fill={open ? "currentColor" : "none"} opacity={open ? 0.55 : 0} />
      <path d="M7.5 3.8v10.4" stroke="currentColor" strokeWidth="1.3" />
    </svg>
  );
}

function ZoomLevel({ zoom, live, children }: { zoom: number; live?: LiveZoom; children: (level: number) => ReactNode }) {
  return children(useLiveZoom(live, zoom));
}

export function TopBar(props: TopBarProps) {
  const {
    fileLabel,
    lang,
    theme,
    saveAsMenu = [],
    busy = false,
    zoom = 1,
    hasNativeMenu = true,
    draftProtectionPhase = "idle",
    savePhase = null,
    sourceAutoSave,
    SaveStateIndicator,
  } = props;
  const t = translatorFor(lang);
  const en = lang === "en";

  const barRef = useRef<HTMLDivElement>(null);
  const saveAsRef = useRef<HTMLButtonElement>(null);
  const moreRef = useRef<HTMLButtonElement>(null);
  const settingsRef = useRef<HTMLButtonElement>(null);
  const [menus, setMenus] = useState<Menus>(NO_MENUS);
  const [appearanceOpen, setAppearanceOpen] = useState(false);
  const [hover, setHover] = useState(false);
  const [keyboard, setKeyboard] = useState(false);
  const [version, setVersion] = useState<string | null>(null);
  const narrow = useMediaQuery(NARROW_QUERY, true);
  const noHover = useMediaQuery("(hover: none)", false);

  const closeMenus = useCallback(() => setMenus(NO_MENUS), []);
  const toggleMenu = useCallback((name: MenuName, anchor: RefObject<HTMLElement | null>) => {
    setMenus((m) => (m[name] ? { ...m, [name]: null } : { ...NO_MENUS, [name]: anchorPos(anchor.current) }));
  }, []);

  useEffect(() => {
    installDragRegions();
    let alive = true;
    // Only the menu shows it: asked once the start's first open has settled (web/base/startGate.ts).
    const drop = startGate.whenOpen(() =>
      invokeCommand<string>("plugin:app|version").then(
        (v) => alive && typeof v === "string" && v !== "" && setVersion(v),
        () => {},
      ),
    );
    return () => {
      alive = false;
      drop();
    };
  }, []);

  // Hover follows the bar's rectangle, so moving onto a menu outside it counts as leaving.
  useEffect(() => {
    let lastKeyWasTab = false;
    const onMove = (e: PointerEvent | MouseEvent) => {
      const r = barRef.current?.getBoundingClientRect();
      const inside = !!r && e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom;
      setHover(inside);
    };
    const onKey = (e: KeyboardEvent) => {
      lastKeyWasTab = e.key === "Tab";
      if (e.key === "Escape") setMenus(NO_MENUS);
    };
    const onFocusIn = (e: FocusEvent) => {
      if (lastKeyWasTab && barRef.current?.contains(e.target as Node)) setKeyboard(true);
    };
    const onPress = () => setKeyboard(false);
    const onBlur = () => {
      setHover(false);
      setKeyboard(false);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("focusin", onFocusIn);
    window.addEventListener("pointerdown", onPress);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("focusin", onFocusIn);
      window.removeEventListener("pointerdown", onPress);
      window.removeEventListener("blur", onBlur);
    };
  }, []);

  useEffect(() => {
    const onOpenSaveAs = () => {
      const anchor = narrow ? moreRef.current : saveAsRef.current;
      setMenus({ ...NO_MENUS, saveAs: anchorPos(anchor) });
    };
    window.addEventListener("app:open-saveas", onOpenSaveAs);
    return () => window.removeEventListener("app:open-saveas", onOpenSaveAs);
  }, [narrow]);

  const anyMenu = menus.saveAs !== null || menus.more !== null || menus.settings !== null;
  const shown =
    hover ||
    keyboard ||
    !!props.alwaysShow ||
    anyMenu ||
    noHover ||
    savePhase === "saving" ||
    savePhase === "failed" ||
    draftProtectionPhase === "failed";

  const controlStyle: CSSProperties = {
    opacity: shown ? 1 : 0,
    pointerEvents: shown ? "auto" : "none",
    transition: "opacity 0.16s ease, transform 0.16s ease",
  };
  const tone = (active: boolean): CSSProperties => ({ color: active ? "var(--accent-deep)" : "var(--c-ink-5)" });
  const btn = "inline-flex items-center justify-center shrink-0 h-[26px] px-[8px] rounded-md text-[12.5px] whitespace-nowrap hover:bg-black/5 disabled:opacity-55";
  const hasSaveAs = saveAsMenu.length > 0;
  const showMore = narrow || (!!props.showClose && (!!props.onRefresh || !!props.onVersions));
  const autoSaveOn = !!sourceAutoSave?.visible;

  const pick = (action?: () => void) => () => {
    closeMenus();
    action?.();
  };
  const send = (name: string, detail?: unknown) => window.dispatchEvent(new CustomEvent(name, { detail }));

  const segment = (on: boolean): CSSProperties => (on ? {} : { color: "var(--c-ink-5)" });
  const segmentClass = (on: boolean) => (on ? " vesk-choice-selected" : "");

  return (
    <>
      <div
        ref={barRef}
        {...drag}
        className="vesk-topbar flex items-center shrink-0"
        data-vesk-topbar="baseline-plus-c32"
        data-vesk-controls={shown ? "shown" : "hidden"}
        style={{ paddingLeft: 88, paddingRight: 16, minHeight: 42, marginTop: -6.5, paddingTop: 10, paddingBottom: 10 }}
      >
        <button type="button" className={btn} style={{ ...controlStyle, ...tone(false), padding: 0, width: 26 }} title={t("newFile")} aria-label={t("newFile")} onClick={props.onNew} data-vesk-action="new">
          <NewIcon />
        </button>
        <button
          type="button"
          className={btn}
          style={{ ...controlStyle, ...tone(false), padding: 0, width: 26 }}
          title={t(props.sidebarOpen ? "collapse" : "more")}
          aria-label={t(props.sidebarOpen ? "collapseSidebar" : "expandSidebar")}
          aria-pressed={props.sidebarOpen}
          onClick={props.onToggleSidebar}
          data-vesk-action="sidebar"
        >
          <SidebarIcon open={props.sidebarOpen} />
        </button>
        <div {...drag} className="vesk-topbar__identity" data-vesk-file-identity="" style={controlStyle} aria-label={`${en ? "Current file" : "当前文件"}: ${fileLabel}`}>
          <span {...drag} className="vesk-topbar__identity-glyph" aria-hidden="true">
            <Icon name="document" />
          </span>
          <span {...drag} className="vesk-topbar__identity-name" title={fileLabel}>
            {fileLabel}
          </span>
        </div>
        <div {...drag} className="flex-1 self-stretch" />
        <div
          className="vesk-topbar__actions flex items-center gap-[2px] overflow-x-auto min-w-0"
          data-vesk-topbar-actions=""
          style={{ ...controlStyle, transform: shown ? "none" : "translateY(-6px)" }}
        >
          {props.htmlEditable && !props.htmlSourceMode && (
            <button type="button" className={btn} style={tone(!!props.htmlEditing)} onClick={props.onToggleHtmlEditing} data-vesk-action="html-edit">
              {t(props.htmlEditing ? "preview" : "edit")}
            </button>
          )}
          {props.officeEditable && (
            <button type="button" className={btn} style={tone(!!props.officeEditing)} title={t("officeEditHint")} onClick={props.onToggleOfficeEditing} data-vesk-action="office-edit">
              {t(props.officeEditing ? "preview" : "edit")}
            </button>
          )}
          {props.htmlEditable && (
            <button type="button" className={btn} style={tone(!!props.htmlSourceMode)} title={t("sourceHint")} onClick={props.onToggleHtmlSource} data-vesk-action="html-source">
              {t(props.htmlSourceMode ? "exitSource" : "source")}
            </button>
          )}
          {props.reactEditable && (
            <button type="button" className={btn} style={tone(!!props.reactSourceMode)} title={t("reactSourceHint")} onClick={props.onToggleReactSource} data-vesk-action="react-source">
              {t(props.reactSourceMode ? "preview" : "source")}
            </button>
          )}
          {autoSaveOn && !narrow && sourceAutoSave && (
            <span className="inline-flex items-center gap-1" data-vesk-autosave={sourceAutoSave.phase}>
              <button
                type="button"
                role="switch"
                aria-checked={sourceAutoSave.enabled}
                disabled={!sourceAutoSave.supported}
                className={btn}
                style={tone(sourceAutoSave.enabled)}
                title={sourceAutoSave.disabledReason || (en ? "Automatically save the source file after a protected recovery draft and snapshot" : "先保护本机草稿并创建恢复快照，再自动保存源文件")}
                onClick={sourceAutoSave.onToggle}
              >
                <AutoSaveLabel on={sourceAutoSave.enabled} en={en} phase={sourceAutoSave.phase} />
              </button>
              {sourceAutoSave.phase === "failed" && sourceAutoSave.onRetry && (
                <button type="button" className={btn} style={{ color: "var(--c-warn-6)" }} onClick={sourceAutoSave.onRetry}>
                  {en ? "Retry source save" : "重试源文件保存"}
                </button>
              )}
            </span>
          )}
          {(savePhase || draftProtectionPhase === "pending" || draftProtectionPhase === "failed") && SaveStateIndicator && (
            <SaveStateIndicator phase={savePhase || "modified"} onRetry={props.onSave} draftProtectionPhase={draftProtectionPhase} onRetryDraft={props.onRetryDraft} />
          )}
          {props.canEdit && (
            <button
              type="button"
              className={btn}
              style={{ ...tone(props.dirty), opacity: savePhase === "saving" ? 0.55 : undefined }}
              disabled={savePhase === "saving"}
              onClick={props.onSave}
              data-vesk-action="save"
            >
              {props.dirty ? (
                <span>
                  <Icon name="dot" />
                  {" " + t("save")}
                </span>
              ) : (
                t("save")
              )}
            </button>
          )}
          {hasSaveAs && !narrow && (
            <button
              ref={saveAsRef}
              type="button"
              className={btn}
              style={tone(menus.saveAs !== null)}
              title={t("saveAsHint")}
              disabled={busy}
              onClick={() => toggleMenu("saveAs", saveAsRef)}
              data-vesk-action="save-as"
            >
              {busy ? (
                t("exporting")
              ) : (
                <span>
                  {t("saveAs") + " "}
                  <Icon name="caretDown" />
                </span>
              )}
            </button>
          )}
          <button type="button" className={btn} style={tone(false)} onClick={props.onOpen} data-vesk-action="open" data-testid="open-button">
            {t("open")}
          </button>
          {props.showClose && !narrow && (
            <button type="button" className={btn} style={tone(false)} title={t("closeHint")} onClick={props.onClose} data-vesk-action="close">
              <Icon name="close" /> <span className="vesk-topbar__narrow-hide">&nbsp;{t("close")}</span>
            </button>
          )}
          {props.showZoom && !narrow && (
            <span className="vesk-topbar__zoom inline-flex items-center">
              <button type="button" className={btn} style={tone(false)} title={t("zoomIn")} aria-label={t("zoomInShort")} onClick={props.onZoomIn} data-vesk-action="zoom-in">
                <Icon name="plus" />
              </button>
              <button type="button" className={btn} style={tone(false)} title={t("zoomOut")} aria-label={t("zoomOutShort")} onClick={props.onZoomOut} data-vesk-action="zoom-out">
                <Icon name="minus" />
              </button>
              <ZoomLevel zoom={zoom} live={props.liveZoom}>
                {(level) => (
                  <button
                    type="button"
                    className={btn}
                    style={level !== 1 ? { color: "var(--accent)" } : tone(false)}
                    title={t("resetZoom")}
                    onClick={props.onZoomReset}
                    data-vesk-action="zoom-reset"
                  >
                    {Math.round(level * 100)}%
                  </button>
                )}
              </ZoomLevel>
            </span>
          )}
          {!narrow && (
            <button
              ref={settingsRef}
              type="button"
              className={btn}
              style={tone(menus.settings !== null)}
              title={t("settings")}
              aria-label={t("settings")}
              onClick={() => toggleMenu("settings", settingsRef)}
              data-vesk-action="settings"
            >
              <Icon name="gear" />
            </button>
          )}
          {showMore && (
            <button
              ref={moreRef}
              type="button"
              className={btn}
              style={tone(menus.more !== null)}
              aria-label={en ? "More actions" : "更多操作"}
              onClick={() => toggleMenu("more", moreRef)}
              data-vesk-action="more"
            >
              <Icon name="more" />
            </button>
          )}
        </div>
      </div>

      {menus.saveAs && !busy && (
        <Menu pos={menus.saveAs} className="vesk-topbar__save-as-menu" label={t("saveAsTitle")} onDismiss={closeMenus}>
          <div className="px-[10px] pt-[4px] pb-[6px] text-[11.5px] font-semibold" style={{ color: "var(--c-ink-13)" }}>
            {t("saveAsTitle")}
          </div>
          {saveAsMenu.map((item) => (
            <button key={item.ext} type="button" role="menuitem" className={menuItem} onClick={pick(() => props.onSaveAsFormat?.(item.ext))}>
              {item.label + (item.ext === "__copy__" ? "" : `  ·  .${item.ext}`)}
            </button>
          ))}
        </Menu>
      )}

      {menus.more && (
        <Menu pos={menus.more} className="vesk-topbar__more-menu" onDismiss={closeMenus}>
          {narrow && hasSaveAs && (
            <button
              type="button"
              role="menuitem"
              className={menuItem}
              disabled={busy}
              onClick={() => setMenus({ ...NO_MENUS, saveAs: anchorPos(moreRef.current) })}
            >
              {busy ? t("exporting") : `${t("saveAs")}…`}
            </button>
          )}
          {narrow && sourceAutoSave?.visible && sourceAutoSave.supported && (
            <button type="button" role="menuitemcheckbox" aria-checked={sourceAutoSave.enabled} className={menuItem} onClick={pick(sourceAutoSave.onToggle)}>
              <AutoSaveLabel on={sourceAutoSave.enabled} en={en} />
            </button>
          )}
          {narrow && props.showZoom && (
            <div className="vesk-topbar__more-zoom px-[4px] py-[4px]">
              <button type="button" aria-label={t("zoomOut")} onClick={pick(props.onZoomOut)}>
                <Icon name="minus" />
              </button>
              <ZoomLevel zoom={zoom} live={props.liveZoom}>
                {(level) => (
                  <button type="button" className="text-center" title={t("resetZoom")} onClick={pick(props.onZoomReset)}>
                    {Math.round(level * 100)}%
                  </button>
                )}
              </ZoomLevel>
              <button type="button" aria-label={t("zoomIn")} onClick={pick(props.onZoomIn)}>
                <Icon name="plus" />
              </button>
            </div>
          )}
          {narrow && props.showClose && (
            <button type="button" role="menuitem" className={menuItem} onClick={pick(props.onClose)}>
              {t("close")}
            </button>
          )}
          {(props.onRefresh || props.onVersions) && (
            <div className="vesk-topbar__more-files">
              {props.onRefresh && (
                <button type="button" role="menuitem" className={menuItem} onClick={pick(props.onRefresh)}>
                  {en ? "Refresh from disk" : "从磁盘刷新"}
                </button>
              )}
              {props.onVersions && (
                <button type="button" role="menuitem" className={menuItem} onClick={pick(props.onVersions)}>
                  {en ? "Version history" : "版本历史"}
                </button>
              )}
            </div>
          )}
          {narrow && (
            <button
              type="button"
              role="menuitem"
              className={menuItem}
              onClick={() => setMenus({ ...NO_MENUS, settings: anchorPos(moreRef.current) })}
              data-vesk-action="more-settings"
            >
              {t("settings")}
            </button>
          )}
        </Menu>
      )}

      {menus.settings && (
        <Menu pos={menus.settings} className="vesk-topbar__settings-menu" onDismiss={closeMenus} style={{ minWidth: 248, padding: 10 }}>
          <div className="px-[4px] pb-[8px] text-[11px] font-semibold tracking-[0.08em] uppercase" style={{ color: "var(--c-ink-13)" }}>
            {t("settings")}
          </div>
          <div className="flex items-center justify-between gap-3 px-[4px] py-[4px]">
            <span>{t("language")}</span>
            <span className="inline-flex gap-[2px] rounded-lg p-[2px]" style={{ background: "var(--c-bg-26)" }}>
              <button type="button" title="中文" className={"h-[24px] min-w-[30px] rounded-md px-2" + segmentClass(lang === "zh")} style={segment(lang === "zh")} onClick={() => props.onSetLang("zh")} data-vesk-lang="zh">
                中
              </button>
              <button type="button" title="English" className={"h-[24px] min-w-[30px] rounded-md px-2" + segmentClass(lang === "en")} style={segment(lang === "en")} onClick={() => props.onSetLang("en")} data-vesk-lang="en">
                E
              </button>
            </span>
          </div>
          <div className="flex items-center justify-between gap-3 px-[4px] py-[4px]">
            <span>{t("appearance")}</span>
            <span className="inline-flex gap-[2px] rounded-lg p-[2px]" style={{ background: "var(--c-bg-26)" }}>
              <button type="button" title={t("themeLightTip")} className={"h-[24px] rounded-md px-2" + segmentClass(theme === "light")} style={segment(theme === "light")} onClick={() => props.onSetTheme("light")} data-vesk-theme="light">
                {t("themeLight")}
              </button>
              <button type="button" title={t("themeDarkTip")} className={"h-[24px] rounded-md px-2" + segmentClass(theme === "dark")} style={segment(theme === "dark")} onClick={() => props.onSetTheme("dark")} data-vesk-theme="dark">
                {t("themeDark")}
              </button>
            </span>
          </div>
          <button
            type="button"
            className="self-start px-[4px] py-[4px] text-[12.5px] hover:underline"
            style={{ color: "var(--accent-deep)" }}
            onClick={pick(() => setAppearanceOpen(true))}
            data-vesk-action="appearance"
          >
            {t("appearanceMore")}
          </button>
          {props.sourceAutoSaveDefaults && (
            <div className="mt-1 flex flex-col gap-1 px-[4px] pt-[6px]" style={{ borderTop: "1px solid var(--c-line-11)" }}>
              <div className="text-[11.5px] font-semibold" style={{ color: "var(--c-ink-13)" }}>
                {en ? "Source auto-save defaults" : "源文件自动保存默认值"}
              </div>
              <label className="flex items-center gap-2">
                <input
                  type="checkbox"
                  checked={props.sourceAutoSaveDefaults.veskCreated}
                  onChange={(e) => props.sourceAutoSaveDefaults?.onChange("vesk-created", e.target.checked)}
                />
                {en ? "New Vesk files" : "Vesk 新建文件"}
              </label>
              <label className="flex items-center gap-2">
                <input type="checkbox" checked={props.sourceAutoSaveDefaults.external} onChange={(e) => props.sourceAutoSaveDefaults?.onChange("external", e.target.checked)} />
                {en ? "Existing external files" : "已有外部文件"}
              </label>
            </div>
          )}
          <div className="mt-1 flex flex-col gap-[2px] pt-[6px]" style={{ borderTop: "1px solid var(--c-line-11)" }}>
            {!hasNativeMenu && (
              <div className="flex items-center justify-between gap-3 px-[4px] py-[3px]">
                <span>{t("menuCheckUpdate")}</span>
                <button type="button" className="h-[24px] rounded-md px-2 hover:bg-black/5" style={{ color: "var(--accent-deep)" }} onClick={pick(() => send("nolt:check-update"))}>
                  {t("updCheckNow")}
                </button>
              </div>
            )}
            <div className="flex items-center justify-between gap-3 px-[4px] py-[3px]">
              <span>{t("setLegal")}</span>
              <button
                type="button"
                className="h-[24px] rounded-md px-2 hover:bg-black/5"
                style={{ color: "var(--accent-deep)" }}
                onClick={pick(() => send(OPEN_NOTICES_EVENT))}
                data-vesk-action="notices"
              >
                {t("ossOpen")}
              </button>
            </div>
            <button type="button" role="menuitem" className={menuItem} style={{ paddingLeft: 4 }} onClick={pick(() => send("vesk:default-open", { reason: "settings" }))}>
              {t("dopAction")}
            </button>
            {version && (
              <div className="flex items-center justify-between gap-3 px-[4px] py-[3px]">
                <span>{t("setVersion")}</span>
                <span className="select-text" style={{ color: "var(--c-ink-5)" }} data-vesk-version="">
                  v{version}
                </span>
              </div>
            )}
          </div>
        </Menu>
      )}

      <AppearanceDialog open={appearanceOpen} onClose={() => setAppearanceOpen(false)} theme={theme} onSetTheme={props.onSetTheme} lang={lang} />
      <DefaultAppDialog />
      <AgentSkinNotice lang={lang} />
    </>
  );
}
