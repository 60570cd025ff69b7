// Where Add below gets its commands and how it runs one: the insert catalogue's entry point.

import type { EditorView } from "@milkdown/kit/prose/view";
import type { MenuInsertCommand, MenuInsertGroup, TablePickerProps, TableSize } from "./BlockMenu";
import type { ComponentType } from "react";

export interface InsertSource {
  commands: readonly MenuInsertCommand[];
  groups(lang: string): readonly MenuInsertGroup[];
  TablePicker?: ComponentType<TablePickerProps>;
  // Runs one command on the empty line at `pos` (or at `pos` itself for a sized table); true when it ran.
  run(view: EditorView, id: string, pos: number, size?: TableSize): boolean;
}

let source: InsertSource | null = null;

export function setInsertSource(next: InsertSource | null): void {
  source = next;
}

export function insertSource(): InsertSource | null {
  return source;
}
