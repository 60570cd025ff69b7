// The slash menu and the add-block menu, drawn from the insert catalogue. What they show is decided by the
// controller in insertMenus.ts; these components only draw it and report the pointer.

import { Fragment, useRef } from "react";
import { Icon } from "../../../../document/icons";
import { commandLabel, commonInsertCommands, groupInsertCommands, insertCommands, insertGroupTitle, otherLabel, type InsertCommand, type TableSize } from "./insertCatalogue";
import { TableSizePicker } from "./TableSizePicker";

const pick = (lang: string, en: string, zh: string) => (lang === "en" ? en : zh);

export interface PickerState {
  source: "slash" | "browse";
  pos: number | undefined;
  value: TableSize;
}

export interface SlashView {
  query: string;
  left: number;
  top: number;
  width: number;
  placement: "below" | "above";
  groupMaxHeight: number;
  activeIndex: number;
  results: InsertCommand[];
}

export interface BrowseView {
  pos: number;
  left: number;
  top: number;
  width: number;
  placement: "below" | "above";
  groupMaxHeight: number;
  activeIndex: number;
}

export interface MenuCallbacks {
  run(id: string, source: "slash" | "browse"): void;
  setActive(index: number): void;
  picker: {
    change(size: TableSize): void;
    select(size: TableSize): void;
    cancel(): void;
  };
  closeBrowse(): void;
  browseKey(e: React.KeyboardEvent<HTMLDivElement>): void;
}

function resultCountText(n: number, lang: string): string {
  return lang === "en" ? `${n} ${n === 1 ? "result" : "results"}` : `${n} 个结果`;
}

function Mark({ command }: { command: InsertCommand }) {
  return (
    <span className="editor-insert-command__mark" aria-hidden="true">
      {command.glyph}
    </span>
  );
}

function Footer({ lang, close }: { lang: string; close: boolean }) {
  return (
    <div className="editor-insert-menu__footer" aria-hidden="true">
      <span>
        <kbd>
          <Icon name="caretUp" />
          <Icon name="caretDown" />
        </kbd>
        {pick(lang, "Navigate", "选择")}
      </span>
      <span>
        <kbd>
          <Icon name="returnKey" />
        </kbd>
        {pick(lang, "Insert", "插入")}
      </span>
      {close && (
        <span>
          <kbd>Esc</kbd>
          {pick(lang, "Close", "关闭")}
        </span>
      )}
    </div>
  );
}

// A result run by a pointer release ignores the click that follows it; a click alone (keyboard activation) runs it.
function useReleaseThenClick(run: () => void) {
  const released = useRef(false);
  return {
    onPointerUp: (e: React.PointerEvent) => {
      if (e.button !== 0) return;
      released.current = true;
      run();
    },
    onClick: () => {
      if (released.current) {
        released.current = false;
        return;
      }
      run();
    },
  };
}

function SlashResult(props: { command: InsertCommand; lang: string; index: number; active: boolean; pickerOpen: boolean; cb: MenuCallbacks }) {
  const { command, lang, index, active, pickerOpen, cb } = props;
  const press = useReleaseThenClick(() => cb.run(command.id, "slash"));
  const table = command.id === "table";
  return (
    <button
      type="button"
      id={`vesk-slash-command-${command.id}`}
      role="option"
      tabIndex={-1}
      className={`editor-insert-command${active ? " is-active" : ""}`}
      data-insert-command={command.id}
      aria-selected={active}
      aria-haspopup={table ? "grid" : undefined}
      aria-expanded={table ? pickerOpen : undefined}
      onPointerEnter={() => cb.setActive(index)}
      {...press}
    >
      <Mark command={command} />
      <span className="editor-insert-command__label">{commandLabel(command, lang)}</span>
      <small className="editor-insert-command__alt">{otherLabel(command, lang)}</small>
      <kbd className="editor-insert-command__keys">{command.search.initials}</kbd>
    </button>
  );
}

export function SlashMenu(props: { lang: string; state: SlashView; picker: PickerState | null; cb: MenuCallbacks }) {
  const { lang, state, picker, cb } = props;
  const { results, activeIndex, query } = state;
  const active = results[activeIndex];
  const groups = groupInsertCommands(results);
  const indexOf = new Map(results.map((c, i) => [c.id, i]));
  return (
    <div
      id="vesk-slash-command-menu"
      role="listbox"
      className="editor-insert-menu editor-slash-insert-menu"
      aria-label={pick(lang, "Search insert blocks", "搜索插入区块")}
      aria-describedby="vesk-slash-command-status"
      aria-activedescendant={active ? `vesk-slash-command-${active.id}` : undefined}
      data-placement={state.placement}
      style={{ left: state.left, top: state.top, width: state.width }}
      onMouseDown={(e) => e.preventDefault()}
    >
      <div className="editor-insert-menu__search-head">
        <span className="editor-insert-menu__slash" aria-hidden="true">
          /
        </span>
        <span className="editor-insert-menu__query">{query || pick(lang, "Search commands", "搜索命令")}</span>
        <span className="editor-insert-menu__hint">{pick(lang, "Type to filter blocks", "继续输入可筛选区块")}</span>
        <output id="vesk-slash-command-status" aria-live="polite">
          {resultCountText(results.length, lang)}
        </output>
      </div>
      {results.length === 0 ? (
        <div className="editor-insert-menu__empty">
          {pick(lang, `No command for “${query}” · Esc to close`, `没有“${query}”命令 · Esc 关闭`)}
        </div>
      ) : (
        <div className="editor-insert-menu__results" style={{ maxHeight: state.groupMaxHeight }}>
          {groups.map((g) => (
            <section key={g.category} className="editor-insert-menu__group" aria-label={insertGroupTitle(g.category, lang)}>
              <div className="editor-insert-menu__group-title" aria-hidden="true">
                {insertGroupTitle(g.category, lang)}
              </div>
              {g.commands.map((c) => {
                const i = indexOf.get(c.id)!;
                return <SlashResult key={c.id} command={c} lang={lang} index={i} active={i === activeIndex} pickerOpen={!!picker} cb={cb} />;
              })}
            </section>
          ))}
        </div>
      )}
      {picker && <TableSizePicker lang={lang} value={picker.value} onChange={cb.picker.change} onSelect={cb.picker.select} onCancel={cb.picker.cancel} />}
      <Footer lang={lang} close />
    </div>
  );
}

function BrowseItem(props: { command: InsertCommand; lang: string; index: number; active: boolean; withAlt: boolean; cb: MenuCallbacks }) {
  const { command, lang, index, active, withAlt, cb } = props;
  return (
    <button
      type="button"
      role="menuitem"
      className={`editor-insert-command${active ? " is-active" : ""}`}
      data-insert-command={command.id}
      data-menu-index={index}
      aria-current={active ? "true" : undefined}
      onFocus={() => cb.setActive(index)}
      onClick={() => cb.run(command.id, "browse")}
    >
      <Mark command={command} />
      <span className="editor-insert-command__label">{commandLabel(command, lang)}</span>
      {withAlt && <small className="editor-insert-command__alt">{otherLabel(command, lang)}</small>}
    </button>
  );
}

export function BrowseMenu(props: { lang: string; state: BrowseView; picker: PickerState | null; cb: MenuCallbacks }) {
  const { lang, state, picker, cb } = props;
  const common = commonInsertCommands();
  const groups = groupInsertCommands(insertCommands);
  let index = common.length;
  return (
    <Fragment>
      <div className="editor-insert-menu-scrim" onPointerDown={() => cb.closeBrowse()} />
      <div
        role="menu"
        className="editor-insert-menu editor-browse-insert-menu"
        aria-label={pick(lang, "Browse insert blocks", "浏览插入区块")}
        data-placement={state.placement}
        style={{ left: state.left, top: state.top, width: state.width }}
        onKeyDown={cb.browseKey}
      >
        <div className="editor-browse-insert-menu__head">
          <strong>{pick(lang, "Add a block", "添加区块")}</strong>
          <span>{pick(lang, "Choose a block type", "选择要插入的区块类型")}</span>
          <kbd>Esc</kbd>
        </div>
        <div className="editor-browse-insert-menu__common" role="group" aria-label={pick(lang, "Common blocks", "常用区块")} title={pick(lang, "Common", "常用")}>
          {common.map((c, i) => (
            <BrowseItem key={c.id} command={c} lang={lang} index={i} active={i === state.activeIndex} withAlt={false} cb={cb} />
          ))}
        </div>
        <div className="editor-insert-menu__results editor-browse-insert-menu__groups" style={{ maxHeight: state.groupMaxHeight }}>
          {groups.map((g) => (
            <section key={g.category} className="editor-insert-menu__group" aria-label={insertGroupTitle(g.category, lang)}>
              <div className="editor-insert-menu__group-title" aria-hidden="true">
                {insertGroupTitle(g.category, lang)}
              </div>
              {g.commands.map((c) => {
                const i = index++;
                return <BrowseItem key={c.id} command={c} lang={lang} index={i} active={i === state.activeIndex} withAlt cb={cb} />;
              })}
            </section>
          ))}
        </div>
        {picker && <TableSizePicker lang={lang} value={picker.value} onChange={cb.picker.change} onSelect={cb.picker.select} onCancel={cb.picker.cancel} />}
        <Footer lang={lang} close={false} />
      </div>
    </Fragment>
  );
}
