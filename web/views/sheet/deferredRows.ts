// Rows of a large worksheet that are kept as the worksheet's text until something needs their cells: the
// grid's blocks, an edit, the library's write. Kept free of the library so the table code and the page can
// ask about them without loading it.

export interface CellRange {
  s: { r: number; c: number };
  e: { r: number; c: number };
}

export interface DeferredRows {
  // Every row and column the unread rows reach, known from their tags.
  readonly range: CellRange;
  // Builds the cells of rows r0..r1 (zero-based, inclusive) that are not built yet.
  read(r0: number, r1: number): void;
  isRead(r: number): boolean;
}

const bySheet = new WeakMap<object, DeferredRows>();

export function deferRows(sheet: object, rows: DeferredRows): void {
  bySheet.set(sheet, rows);
}

export function deferredRows(sheet: object): DeferredRows | undefined {
  return bySheet.get(sheet);
}

export function forgetDeferredRows(sheet: object): void {
  bySheet.delete(sheet);
}
