// The first rows of an .xls workbook stream (BIFF5/BIFF8) for the bounded first read. The library's read
// with a row limit still decodes every cell record of the stream and drops the ones past the limit; here
// those records (and the plain Row records past the limit, which set nothing) are left out before it reads,
// so the first page costs what its rows cost. Everything else stays: the globals (shared strings, formats,
// styles), every sheet's other records (dimensions, rows with a height, level or hidden flag, merges, notes,
// links), so the library's read of the cut stream with the same row limit is the
// one it makes of the whole stream.

// Records that open with the row of the cell they hold: Formula, Blank, MulBlank, Number, RK, MulRk,
// LabelSst, Label, RString, BoolErr.
const CELL_RECORDS = new Set([0x0006, 0x0201, 0x00be, 0x0203, 0x027e, 0x00bd, 0x00fd, 0x0204, 0x00d6, 0x0205]);
// Records that belong to the record before them: continuations, a formula's string result, its shared,
// array or table formula.
const FOLLOWERS = new Set([0x003c, 0x043c, 0x0812, 0x0875, 0x087f, 0x0207, 0x04bc, 0x0221, 0x0236]);
const ROW = 0x0208;
// A Row record's flags (outline level, hidden, custom height): only rows with one of them leave a trace in the
// library's read.
const ROW_FLAGS = 0x07 | 0x20 | 0x40;
const BOF = 0x0809;
const EOF = 0x000a;
const BOUNDSHEET = 0x0085;
const FILEPASS = 0x002f;

// The stream without the cell records of rows `rows` and later in its sheets, BoundSheet8 positions moved
// to match; null when nothing would be left out or the stream is not one this reads (encrypted, records
// running past its end).
export function biffFirstRows(stream: Uint8Array, rows: number): Uint8Array | null {
  const view = new DataView(stream.buffer, stream.byteOffset, stream.byteLength);
  if (stream.length < 4 || view.getUint16(0, true) !== BOF) return null;
  // Kept spans [from, to) of the input, in order, and where each sheet's BOF moved.
  const kept: number[] = [];
  const bofs = new Map<number, number>();
  const boundSheets: number[] = [];
  let inGlobals = true;
  let dropping = false;
  let dropped = 0;
  let spanStart = 0;
  let at = 0;
  while (at + 4 <= stream.length) {
    const type = view.getUint16(at, true);
    const length = view.getUint16(at + 2, true);
    const end = at + 4 + length;
    if (end > stream.length) return null;
    if (type === FILEPASS) return null;
    if (type === BOF && !inGlobals) bofs.set(at, at - dropped);
    let drop = false;
    if (!inGlobals) {
      if (CELL_RECORDS.has(type)) drop = length >= 2 && view.getUint16(at + 4, true) >= rows;
      else if (type === ROW) drop = length >= 13 && view.getUint16(at + 4, true) >= rows && (stream[at + 4 + 12] & ROW_FLAGS) === 0;
      else if (FOLLOWERS.has(type)) drop = dropping;
    } else if (type === BOUNDSHEET && length >= 4) boundSheets.push(at + 4);
    if (type === EOF && inGlobals) inGlobals = false;
    if (drop) {
      if (spanStart < at) kept.push(spanStart, at);
      spanStart = end;
      dropped += end - at;
    }
    // A follower of a left-out record goes with it; one of a kept record stays.
    if (!FOLLOWERS.has(type)) dropping = drop;
    at = end;
  }
  if (!dropped) return null;
  if (spanStart < stream.length) kept.push(spanStart, stream.length);
  const out = new Uint8Array(stream.length - dropped);
  let filled = 0;
  for (let i = 0; i < kept.length; i += 2) {
    out.set(stream.subarray(kept[i], kept[i + 1]), filled);
    filled += kept[i + 1] - kept[i];
  }
  // Sheets are found by their BOF's position: each BoundSheet8 in the globals (kept whole, at the same
  // place) points where its sheet now begins.
  const outView = new DataView(out.buffer);
  for (const p of boundSheets) {
    const moved = bofs.get(outView.getUint32(p, true));
    if (moved !== undefined) outView.setUint32(p, moved, true);
  }
  return out;
}
