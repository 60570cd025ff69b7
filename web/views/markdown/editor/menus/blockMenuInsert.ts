// Where Add below gets its commands and how it runs one: the insert catalogue and its one entry point.

import type { ComponentType } from "react";
import type { EditorView } from "@milkdown/kit/prose/view";
import type { MenuInsertCommand, MenuInsertGroup, TablePickerProps, TableSize } from "./BlockMenu";
import { ALL_CAPABILITIES, INSERT_CATEGORIES, insertCommands, insertGroupTitle, isCommandAvailable, runInsertCommand } from "./insertCatalogue";
import { TableSizePicker } from "./TableSizePicker";

export interface InsertSource {
  commands: readonly MenuInsertCommand[];
  groups(lang: string): readonly MenuInsertGroup[];
  TablePicker?: ComponentType<TablePickerProps>;
  // Runs one command on the empty line at `pos` (or at `pos` itself for a sized table or columns); true when
  // it ran. A failure has shown its notice.
  run(view: EditorView, id: string, pos: number, size?: TableSize): boolean;
}

const catalogue: InsertSource = {
  commands: insertCommands.filter((c) => isCommandAvailable(c, ALL_CAPABILITIES)),
  groups: (lang) => INSERT_CATEGORIES.map((id) => ({ id, title: insertGroupTitle(id, lang) })),
  TablePicker: TableSizePicker,
  run: (view, id, pos, size) => runInsertCommand(view, id, "below", pos, size),
};

let override: InsertSource | null = null;

// Tests put a source of their own in place of the catalogue; null gives the catalogue back.
export function setInsertSource(next: InsertSource | null): void {
  override = next;
}

export function insertSource(): InsertSource {
  return override ?? catalogue;
}
