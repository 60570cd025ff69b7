// The block menu: turn into, structure, content, Add below and delete for one block, several selected blocks
// or chosen list items. What it offers comes from `blockMenuModel`, what survives a search from
// `blockActionMatches`/`insertCommandMatches`; it renders, moves the focus and reports choices.

import { type ComponentType, type KeyboardEvent as ReactKeyboardEvent, useRef, useState } from "react";
import { BlockActionIcon } from "./blockActionIcons";
import "./blockMenu.css";
import {
  BLOCK_MENU_MARGIN,
  type BlockActionId,
  type BlockMenuModel,
  blockActionLabel,
  blockActionMatches,
  blockActionShortcut,
  blockMenuTexts,
  insertCommandMatches,
  isImeEnter,
  menuKeyIndex,
  normaliseQuery,
  pick,
} from "./blockMenuModel";

export interface MenuInsertCommand {
  id: string;
  category: string;
  label: { en: string; zh: string };
  glyph: string;
}

export interface MenuInsertGroup {
  id: string;
  title: string;
}

export interface TableSize {
  rows: number;
  columns: number;
}

export interface TablePickerProps {
  lang: string;
  value: TableSize;
  onChange(value: TableSize): void;
  onSelect(value: TableSize): void;
  onCancel(): void;
}

export interface BlockMenuView {
  left: number;
  top: number;
  count: number;
  model: BlockMenuModel;
  canMoveUp: boolean;
  canMoveDown: boolean;
  canImageSideBySide: boolean;
  // List-level actions are offered only for list targets.
  listTargets: boolean;
}

export interface BlockMenuProps {
  lang: string;
  platform: string;
  view: BlockMenuView;
  commands: readonly MenuInsertCommand[];
  groups: readonly MenuInsertGroup[];
  TablePicker?: ComponentType<TablePickerProps>;
  onAction(id: BlockActionId): void;
  onInsert(id: string, size?: TableSize): void;
  onClose(reason: "escape" | "scrim"): void;
  // The window: the menu keeps 10 px inside it on every side, scrolling within when it is taller.
  bounds: { width: number; height: number };
}

const stop = (e: { preventDefault(): void }) => e.preventDefault();

export function BlockMenu({ lang, platform, view, commands, groups, TablePicker, onAction, onInsert, onClose, bounds }: BlockMenuProps) {
  const [query, setQuery] = useState("");
  const [picking, setPicking] = useState<TableSize | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const compositionEnd = useRef<number | null>(null);
  const texts = blockMenuTexts(lang, view.count);
  const q = normaliseQuery(query);
  const matches = (id: BlockActionId) => blockActionMatches(id, query, lang, platform);

  const conversions = view.model.conversions.filter((c) => matches(c.id));
  const shortcuts = view.model.conversionShortcuts.filter((c) => matches(c.id));
  const levelActions = view.listTargets ? view.model.listHierarchyActions.filter((a) => matches(a.id === "lift" ? "list-lift" : "list-sink")) : [];
  const showStructure = levelActions.length > 0 || q === "" || view.model.structureNote.toLowerCase().includes(q);
  const content = (["image-side-by-side", "copy", "duplicate", "move-up", "move-down"] as const).filter(
    (id) => (id !== "image-side-by-side" || view.canImageSideBySide) && matches(id),
  );
  const inserts = commands.filter((c) => insertCommandMatches(c, query));
  const showDelete = matches("delete");
  const nothing = conversions.length === 0 && !showStructure && content.length === 0 && inserts.length === 0 && !showDelete;

  const enabledButtons = (): HTMLButtonElement[] =>
    Array.from(menuRef.current?.querySelectorAll<HTMLButtonElement>("button:not([disabled])") ?? []).filter((b) => !b.closest(".editor-table-size-picker"));

  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.target instanceof Element && e.target.closest(".editor-table-size-picker")) return;
    const inSearch = e.target === searchRef.current;
    const key = e.key;
    if (key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose("escape");
      return;
    }
    if (key === "Enter") {
      e.preventDefault();
      e.stopPropagation();
      if (isImeEnter(e.nativeEvent, performance.now(), compositionEnd.current)) return;
      const target = inSearch ? enabledButtons()[0] : e.target instanceof HTMLButtonElement ? e.target : null;
      target?.click();
      return;
    }
    if ((key === "Backspace" || key === "Delete") && !inSearch) {
      e.preventDefault();
      e.stopPropagation();
      onAction("delete");
      return;
    }
    if (!["ArrowDown", "ArrowRight", "ArrowUp", "ArrowLeft", "Tab", "Home", "End"].includes(key)) return;
    // Left and right move the caret in the search text.
    if (inSearch && (key === "ArrowLeft" || key === "ArrowRight" || key === "Home" || key === "End")) return;
    e.preventDefault();
    e.stopPropagation();
    const buttons = enabledButtons();
    const backwards = key === "ArrowUp" || key === "ArrowLeft" || (key === "Tab" && e.shiftKey);
    let next: number;
    if (inSearch) next = buttons.length === 0 ? -1 : backwards ? buttons.length - 1 : 0;
    else next = menuKeyIndex(buttons.indexOf(e.target as HTMLButtonElement), key, buttons.length, e.shiftKey);
    if (next < 0) searchRef.current?.focus();
    else buttons[next]?.focus();
  };

  const item = (id: BlockActionId, extra: { disabled?: boolean; title?: string } = {}) => {
    const shortcut = blockActionShortcut(id, platform);
    return (
      <button
        key={id}
        type="button"
        role="menuitem"
        className="editor-block-menu__item"
        data-block-action={id}
        disabled={extra.disabled}
        title={extra.title}
        onMouseDown={stop}
        onClick={() => onAction(id)}
      >
        <BlockActionIcon id={id} />
        <span className="editor-block-menu__label">{blockActionLabel(id, lang)}</span>
        {shortcut && <kbd>{shortcut}</kbd>}
      </button>
    );
  };

  const conversion = (c: { id: BlockActionId; current: boolean }, shortcut: boolean) => (
    <button
      key={(shortcut ? "s-" : "") + c.id}
      type="button"
      role="menuitemradio"
      aria-checked={c.current}
      className={shortcut ? "editor-block-menu__shortcut" : "editor-block-menu__item"}
      data-block-action={c.id}
      title={shortcut ? blockActionLabel(c.id, lang) : undefined}
      onMouseDown={stop}
      onClick={() => onAction(c.id)}
    >
      <BlockActionIcon id={c.id} />
      {!shortcut && <span className="editor-block-menu__label">{blockActionLabel(c.id, lang)}</span>}
    </button>
  );

  const chooseInsert = (id: string) => {
    if (id === "table" && TablePicker) setPicking({ rows: 3, columns: 3 });
    else onInsert(id);
  };

  return (
    <>
      <div
        className="editor-block-menu-scrim"
        onPointerDown={(e) => {
          e.preventDefault();
          onClose("scrim");
        }}
        onWheel={() => onClose("scrim")}
      />
      <div
        ref={menuRef}
        role="menu"
        aria-label={texts.label}
        className="editor-block-menu"
        style={{
          left: `${view.left}px`,
          top: `${view.top}px`,
          // Sized from the window rather than measured, so showing it reads no layout of the document.
          maxWidth: `${Math.max(0, bounds.width - view.left - BLOCK_MENU_MARGIN)}px`,
          maxHeight: `${Math.max(0, bounds.height - view.top - BLOCK_MENU_MARGIN)}px`,
        }}
        onKeyDown={onKeyDown}
      >
        <div className="editor-block-menu__head">
          <strong>{texts.title}</strong>
          <span>{view.model.scope}</span>
        </div>
        {conversions.length > 0 && (
          <div className="editor-block-menu__convert" data-block-menu-zone="convert" role="group" aria-label={texts.convert}>
            <div className="editor-block-menu__section-title">{texts.convert}</div>
            {shortcuts.length > 0 && <div className="editor-block-menu__shortcuts">{shortcuts.map((c) => conversion(c, true))}</div>}
            <div className="editor-block-menu__conversions">{conversions.map((c) => conversion(c, false))}</div>
          </div>
        )}
        <input
          ref={searchRef}
          type="search"
          className="editor-block-menu__search"
          placeholder={texts.search}
          aria-label={texts.search}
          autoComplete="off"
          spellCheck={false}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onCompositionEnd={() => {
            compositionEnd.current = performance.now();
          }}
        />
        {showStructure && (
          <div className="editor-block-menu__structure" data-block-menu-zone="structure" role="group" aria-label={texts.structure}>
            <div className="editor-block-menu__section-title">{texts.structure}</div>
            <div className="editor-block-menu__note">{view.model.structureNote}</div>
            {levelActions.map((a) => item(a.id === "lift" ? "list-lift" : "list-sink", { disabled: !a.enabled, title: a.enabled ? undefined : (a.reason ?? undefined) }))}
          </div>
        )}
        {content.length > 0 && (
          <div className="editor-block-menu__content" data-block-menu-zone="content" role="group" aria-label={texts.content}>
            <div className="editor-block-menu__section-title">{texts.content}</div>
            {content.map((id) => item(id, { disabled: (id === "move-up" && !view.canMoveUp) || (id === "move-down" && !view.canMoveDown) }))}
          </div>
        )}
        {inserts.length > 0 && (
          <div className="editor-block-menu__insert-tree" data-block-menu-zone="insert" role="group" aria-label={texts.insert}>
            <div className="editor-block-menu__section-title">{texts.insert}</div>
            {groups.map((g) => {
              const inGroup = inserts.filter((c) => c.category === g.id);
              if (!inGroup.length) return null;
              return (
                <div key={g.id} className="editor-block-menu__insert-group">
                  <div className="editor-block-menu__group-title">{g.title}</div>
                  {inGroup.map((c) => {
                    const label = pick(lang, c.label.en, c.label.zh);
                    return (
                      <button
                        key={c.id}
                        type="button"
                        role="menuitem"
                        className="editor-block-menu__item"
                        data-insert-command={c.id}
                        title={label}
                        aria-haspopup={c.id === "table" && TablePicker ? "grid" : undefined}
                        aria-expanded={c.id === "table" && TablePicker ? picking !== null : undefined}
                        onMouseDown={stop}
                        onClick={() => chooseInsert(c.id)}
                      >
                        <span className="editor-insert-command__mark" aria-hidden="true">
                          {c.glyph}
                        </span>
                        <span className="editor-block-menu__label">{label}</span>
                      </button>
                    );
                  })}
                </div>
              );
            })}
            {picking && TablePicker && (
              <TablePicker
                lang={lang}
                value={picking}
                onChange={setPicking}
                onSelect={(size) => {
                  setPicking(null);
                  onInsert("table", size);
                }}
                onCancel={() => {
                  setPicking(null);
                  menuRef.current?.querySelector<HTMLButtonElement>('[data-insert-command="table"]')?.focus();
                }}
              />
            )}
          </div>
        )}
        {nothing && <div className="editor-block-menu__empty">{texts.empty}</div>}
        {showDelete && (
          <div className="editor-block-menu__danger" data-block-menu-zone="danger" role="group">
            {item("delete")}
          </div>
        )}
      </div>
    </>
  );
}
