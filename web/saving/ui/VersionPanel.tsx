import { useState } from "react";
import { Icon } from "../../document/icons";
import { useLanguage } from "../../document/language";
import type { SaveController, VersionEntry, VersionSelection } from "../saveController";
import { pickText } from "./useSave";

export interface VersionPanelProps {
  entries: readonly VersionEntry[];
  selection: VersionSelection | null;
  currentText: string;
  controller: SaveController;
}

export function versionSizeLabel(size: number): string {
  return Math.max(1, Math.ceil(size / 1024)) + " KiB";
}

export function VersionPanel({ entries, selection, currentText, controller }: VersionPanelProps) {
  const lang = useLanguage();
  const p = (zh: string, en: string) => pickText(lang, zh, en);
  const locale = lang === "en" ? "en-US" : "zh-CN";
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const title = p("版本历史", "Version history");
  const sorted = [...entries].sort((a, b) => b.createdAtMs - a.createdAtMs);
  return (
    <div role="dialog" aria-label={title} className="vesk-version-panel" data-vesk-version-history="open">
      <div className="vesk-version-panel__head">
        <strong>{title}</strong>
        <span className="vesk-version-panel__note">{p("每文件最多 20 版 · 保留 30 天 · 应用总上限 512 MiB", "Up to 20 versions · 30 days · 512 MiB app cap")}</span>
        <button type="button" onClick={() => controller.closeVersionPanel()}>
          {p("关闭", "Close")}
        </button>
      </div>
      {sorted.length === 0 ? (
        <div className="vesk-version-panel__empty">{p("还没有恢复版本。", "No recovery versions yet.")}</div>
      ) : (
        <div className="vesk-version-panel__body">
          <ul role="listbox" aria-label={p("版本时间线", "Version timeline")} className="vesk-version-panel__timeline">
            <li
              role="option"
              aria-selected={selection === null}
              data-vesk-version-current=""
              className={selection === null ? "is-current" : undefined}
              onClick={() => controller.clearVersionSelection()}
            >
              <span>
                <Icon name="dot" />
                {" " + p("当前版本", "Current version")}
              </span>
            </li>
            {sorted.map((e) => (
              <li
                key={e.id}
                role="option"
                aria-selected={selection?.entry.id === e.id}
                data-vesk-version-entry={e.id}
                className={selection?.entry.id === e.id ? "is-current" : undefined}
                onClick={() => void controller.selectVersion(e)}
                onDoubleClick={() => void controller.restoreVersion(e)}
              >
                <span className="vesk-version-panel__when">
                  <Icon name="dot" />
                  {" " + new Date(e.createdAtMs).toLocaleString(locale) + " · " + versionSizeLabel(e.size)}
                </span>
                <button
                  type="button"
                  aria-label={p("恢复到此版本", "Restore this version")}
                  data-vesk-version-restore={e.id}
                  onClick={(ev) => {
                    ev.stopPropagation();
                    void controller.restoreVersion(e);
                  }}
                >
                  <Icon name="undo" />
                  {" " + p("回退到此版本", "Restore this version")}
                </button>
                <span className="vesk-version-panel__more">
                  <button
                    type="button"
                    aria-label={p("版本操作", "Version actions")}
                    aria-haspopup="menu"
                    onClick={(ev) => {
                      ev.stopPropagation();
                      setMenuFor(menuFor === e.id ? null : e.id);
                    }}
                  >
                    <Icon name="more" />
                  </button>
                  {menuFor === e.id && (
                    <span role="menu" className="vesk-version-panel__menu">
                      <button
                        type="button"
                        role="menuitem"
                        data-vesk-version-delete={e.id}
                        onClick={(ev) => {
                          ev.stopPropagation();
                          setMenuFor(null);
                          void controller.deleteVersion(e);
                        }}
                      >
                        <Icon name="close" />
                        {" " + p("删除版本", "Delete version")}
                      </button>
                    </span>
                  )}
                </span>
              </li>
            ))}
          </ul>
          {selection && (
            <div className="vesk-version-panel__detail">
              <button type="button" onClick={() => controller.clearVersionSelection()}>
                <Icon name="back" />
                {" " + p("返回当前版本", "Return to current version")}
              </button>
              {selection.content !== null ? (
                <div className="vesk-version-panel__compare" data-vesk-version-compare="side-by-side">
                  <section>
                    <div>{p("当前草稿", "Current draft")}</div>
                    <pre data-vesk-version-side="current">{currentText}</pre>
                  </section>
                  <section>
                    <div>{p("所选版本", "Selected version")}</div>
                    <pre data-vesk-version-side="selected">{selection.content}</pre>
                  </section>
                </div>
              ) : (
                <div className="vesk-version-panel__compare" data-vesk-version-compare="binary-package">
                  {lang === "en"
                    ? `Office package · ${selection.entry.size} bytes · ${selection.entry.fingerprint}`
                    : `Office 文件包 · ${selection.entry.size} 字节 · ${selection.entry.fingerprint}`}
                  <br />
                  {p(
                    "恢复后会在 Office Viewer 中打开为受保护草稿；再次点击保存前，源文件保持不变。",
                    "Restore loads this version into the Office viewer as a protected draft; the source stays unchanged until Save.",
                  )}
                </div>
              )}
            </div>
          )}
        </div>
      )}
      <div className="vesk-version-panel__status">
        {p(
          "双击时间点，或使用其“回退到此版本”动作。恢复只创建受保护草稿；再次点击保存后才会写入源文件。",
          "Double-click a timeline point or use its Restore this version action. Recovery creates a protected draft; the source changes only after Save.",
        )}
      </div>
    </div>
  );
}
