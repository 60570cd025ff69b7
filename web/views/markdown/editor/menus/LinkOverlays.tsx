// The link tools' overlays: the rich-link dialog, the toolbar over a plain link and the display picker.
// What they show comes from the link tools' store (linkTools.ts); what they do goes back to it.

import { useEffect, useRef, useSyncExternalStore, type KeyboardEvent as ReactKeyboardEvent, type ReactElement } from "react";
import { Icon } from "../../../../document/icons";
import { displayHost, type RichLinkKind } from "../richLinks";
import type { LinkDisplayPickerState, LinkToolbarState, LinkTools, RichLinkDialogState } from "./linkTools";
import "./linkTools.css";

type Pick = (en: string, zh: string) => string;

function nextFrame(fn: () => void): () => void {
  const id = requestAnimationFrame(fn);
  return () => cancelAnimationFrame(id);
}

// 20-pixel line icons of the four kinds.
const KIND_PATHS: Record<RichLinkKind, ReactElement> = {
  audio: (
    <>
      <path d="M9 18V5l11-2v13" />
      <circle cx="6" cy="18" r="3" />
      <circle cx="17" cy="16" r="3" />
    </>
  ),
  video: (
    <>
      <rect x="2.5" y="6" width="13" height="12" rx="2" />
      <path d="M15.5 10.5l6-3.5v10l-6-3.5z" />
    </>
  ),
  file: (
    <>
      <path d="M14 2.5H6.5a2 2 0 0 0-2 2v15a2 2 0 0 0 2 2h11a2 2 0 0 0 2-2V8z" />
      <path d="M14 2.5V8h5.5M8.5 13h7M8.5 17h7" />
    </>
  ),
  bookmark: (
    <>
      <path d="M10 13.5a4.5 4.5 0 0 0 6.4.4l3-3a4.5 4.5 0 0 0-6.4-6.4l-1.7 1.7" />
      <path d="M14 10.5a4.5 4.5 0 0 0-6.4-.4l-3 3a4.5 4.5 0 0 0 6.4 6.4l1.7-1.7" />
    </>
  ),
};

function KindIcon({ kind }: { kind: RichLinkKind }) {
  return (
    <span className={`editor-rich-link-dialog__icon is-${kind}`} aria-hidden="true">
      <svg width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round">
        {KIND_PATHS[kind]}
      </svg>
    </span>
  );
}

const TITLES: Record<RichLinkKind, [string, string]> = {
  bookmark: ["Add web bookmark", "添加网页书签"],
  audio: ["Add audio", "添加音频"],
  video: ["Add video", "添加视频"],
  file: ["Add file", "添加文件"],
};

function RichLinkDialog({ tools, dialog, t }: { tools: LinkTools; dialog: RichLinkDialogState; t: Pick }) {
  const urlRef = useRef<HTMLInputElement>(null);
  useEffect(() => nextFrame(() => urlRef.current?.focus()), []);
  const bookmark = dialog.kind === "bookmark";
  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    tools.closeDialog(true);
  };
  return (
    <>
      <div className="editor-rich-link-scrim" onPointerDown={() => tools.closeDialog(true)} />
      <form
        className="editor-rich-link-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="editor-rich-link-title"
        onKeyDown={onKeyDown}
        onSubmit={(e) => {
          e.preventDefault();
          tools.submitDialog();
        }}
      >
        <div className="editor-rich-link-dialog__header">
          <KindIcon kind={dialog.kind} />
          <div className="editor-rich-link-dialog__heading">
            <h2 id="editor-rich-link-title">{t(...TITLES[dialog.kind])}</h2>
            <p>{t("Portable Markdown block", "可移植的 Markdown 区块")}</p>
          </div>
          <button type="button" className="editor-rich-link-dialog__close" aria-label={t("Close", "关闭")} onClick={() => tools.closeDialog(true)}>
            <Icon name="close" />
          </button>
        </div>
        <label className="editor-rich-link-dialog__field">
          <span>{bookmark ? t("Web address", "网页地址") : t("URL or file path", "网址或文件路径")}</span>
          <div className="editor-rich-link-dialog__url-row">
            <input
              ref={urlRef}
              type="text"
              autoComplete="off"
              spellCheck={false}
              aria-invalid={dialog.error ? "true" : undefined}
              placeholder={bookmark ? "https://example.com/article" : "https://… / media/file.ext"}
              value={dialog.url}
              onChange={(e) => tools.editDialog({ url: e.target.value })}
            />
            {!bookmark && (
              <button type="button" className="editor-rich-link-dialog__browse" onClick={() => void tools.browse()}>
                {t("Browse", "选择")}
              </button>
            )}
          </div>
        </label>
        <label className="editor-rich-link-dialog__field">
          <span>{t("Label (optional)", "显示名称（可选）")}</span>
          <input
            type="text"
            autoComplete="off"
            placeholder={t("Use the site or file name when empty", "留空时使用网站或文件名")}
            value={dialog.label}
            onChange={(e) => tools.editDialog({ label: e.target.value })}
          />
        </label>
        {dialog.error && (
          <div className="editor-rich-link-dialog__error" role="alert">
            {dialog.error}
          </div>
        )}
        <div className="editor-rich-link-dialog__footer">
          <span className="editor-rich-link-dialog__hint">{t("Esc to cancel", "Esc 取消")}</span>
          <button type="button" onClick={() => tools.closeDialog(true)}>
            {t("Cancel", "取消")}
          </button>
          <button type="submit" className="is-primary">
            {t("Insert block", "插入区块")}
          </button>
        </div>
      </form>
    </>
  );
}

function LinkToolbar({ tools, bar, t }: { tools: LinkTools; bar: LinkToolbarState; t: Pick }) {
  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    if (bar.editing) tools.editToolbar(false);
    else tools.closeToolbar(true);
  };
  return (
    <div
      className="editor-link-toolbar"
      role="toolbar"
      aria-label={t("Link actions", "链接操作")}
      style={{ left: bar.left, top: bar.top, width: bar.width }}
      onPointerEnter={() => tools.toolbarPointer(true)}
      onPointerLeave={() => tools.toolbarPointer(false)}
      onKeyDown={onKeyDown}
    >
      {bar.editing ? (
        <form
          className="editor-link-toolbar__form"
          onSubmit={(e) => {
            e.preventDefault();
            tools.saveLink();
          }}
        >
          <input autoFocus type="text" spellCheck={false} aria-label={t("Link address", "链接地址")} value={bar.draft} onChange={(e) => tools.setDraft(e.target.value)} />
          <button type="submit">{t("Save", "保存")}</button>
          <button type="button" onClick={() => tools.editToolbar(false)}>
            {t("Cancel", "取消")}
          </button>
        </form>
      ) : (
        <>
          <button type="button" onClick={() => void tools.openLink()}>
            {t("Open", "打开")}
          </button>
          <button type="button" onClick={() => tools.editToolbar(true)}>
            {t("Edit", "编辑")}
          </button>
          <button type="button" onClick={() => tools.unlinkLink()}>
            {t("Unlink", "取消链接")}
          </button>
          <button type="button" onClick={() => tools.displayFromToolbar()}>
            {t("Display", "显示方式")}
          </button>
        </>
      )}
    </div>
  );
}

function LinkDisplayPicker({ tools, picker, t }: { tools: LinkTools; picker: LinkDisplayPickerState; t: Pick }) {
  const firstRef = useRef<HTMLButtonElement>(null);
  useEffect(() => nextFrame(() => firstRef.current?.focus()), []);
  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    tools.cancelPicker(true);
  };
  return (
    <>
      <div className="editor-link-display-scrim" onPointerDown={() => tools.cancelPicker(true)} />
      <div
        className="editor-link-display-picker"
        role="dialog"
        aria-label={t("Choose link display", "选择链接显示方式")}
        aria-busy={picker.loading ? "true" : undefined}
        style={{ left: picker.left, top: picker.top, width: picker.width }}
        onKeyDown={onKeyDown}
      >
        <div className="editor-link-display-picker__header">
          <span>{t("Show as", "显示为")}</span>
          <span className="editor-link-display-picker__host">{displayHost(picker.href)}</span>
          <kbd>Esc</kbd>
        </div>
        <div className="editor-link-display-picker__options">
          <button ref={firstRef} type="button" data-display="url" disabled={picker.loading} onClick={() => tools.keepAsUrl()}>
            <span className="editor-link-display-picker__mark" aria-hidden="true">
              <Icon name="openOut" />
            </span>
            <span className="editor-link-display-picker__text">
              <strong>{t("URL", "网址")}</strong>
              <small>{t("Portable link", "可移植链接")}</small>
            </span>
          </button>
          <button type="button" data-display="title" disabled={picker.loading} onClick={() => void tools.useTitle()}>
            <span className="editor-link-display-picker__mark" aria-hidden="true">
              Aa
            </span>
            <span className="editor-link-display-picker__text">
              <strong>{t("Title link", "标题链接")}</strong>
              <small>{picker.loading ? t("Getting title…", "正在获取标题…") : t("Fallbacks to domain", "失败时保留域名")}</small>
            </span>
          </button>
          <button type="button" data-display="bookmark" disabled={picker.loading || !picker.canBookmark} onClick={() => tools.showAsBookmark()}>
            <span className="editor-link-display-picker__mark" aria-hidden="true">
              <Icon name="bookmarkCard" />
            </span>
            <span className="editor-link-display-picker__text">
              <strong>{t("Web bookmark", "网页书签")}</strong>
              <small>{picker.canBookmark ? t("Existing Vesk block", "复用现有 Vesk 区块") : t("Standalone links only", "仅独立链接可用")}</small>
            </span>
          </button>
        </div>
      </div>
    </>
  );
}

/** The link tools' overlays, drawn inside the editor canvas. */
export function LinkOverlays({ tools, lang }: { tools: LinkTools; lang: string }) {
  const state = useSyncExternalStore(tools.subscribe, tools.getState, tools.getState);
  const t: Pick = (en, zh) => (lang === "en" ? en : zh);
  return (
    <>
      {state.dialog && <RichLinkDialog key={`${state.dialog.kind}:${state.dialog.pos}`} tools={tools} dialog={state.dialog} t={t} />}
      {state.toolbar && <LinkToolbar tools={tools} bar={state.toolbar} t={t} />}
      {state.picker && <LinkDisplayPicker key={`${state.picker.from}:${state.picker.href}`} tools={tools} picker={state.picker} t={t} />}
    </>
  );
}
