// Comma- and tab-separated text: format detection, a row index over the whole text, and parsing of the
// rows a table page shows. Malformed input never fails: an unclosed quote takes the rest.

export const CSV_PAGE_ROWS = 1000;
const SNIFF_CHARS = 65536;

export type TableKind = "csv" | "tsv";

export interface CsvFormat {
  delimiter: string;
  dataStart: number;
}

export interface RowIndex {
  starts: Uint32Array;
  count: number;
  end: number;
}

export function isTableTextPath(path: string): TableKind | null {
  const name = path.split(/[\\/]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  if (dot < 0) return null;
  const ext = name.slice(dot + 1).toLowerCase();
  return ext === "csv" || ext === "tsv" ? ext : null;
}

export function detectCsvFormat(text: string, kind: TableKind): CsvFormat {
  const start = text.charCodeAt(0) === 0xfeff ? 1 : 0;
  let lineEnd = start;
  while (lineEnd < text.length && text[lineEnd] !== "\n" && text[lineEnd] !== "\r") lineEnd++;
  const first = text.slice(start, lineEnd);
  const sep = /^sep=(.)\s*$/i.exec(first);
  if (sep) {
    let next = lineEnd;
    if (text[next] === "\r" && text[next + 1] === "\n") next += 2;
    else if (next < text.length) next += 1;
    return { delimiter: sep[1], dataStart: next };
  }
  if (kind === "tsv") return { delimiter: "\t", dataStart: start };
  const counts: Record<string, number> = { ",": 0, ";": 0, "\t": 0 };
  let quoted = false;
  const limit = Math.min(text.length, SNIFF_CHARS);
  for (let i = start; i < limit; i++) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    else if (!quoted && (c === "\n" || c === "\r")) break;
    else if (!quoted && c in counts) counts[c]++;
  }
  let best = ",";
  let bestCount = 0;
  for (const d of [",", ";", "\t"]) {
    if (counts[d] > bestCount) {
      best = d;
      bestCount = counts[d];
    }
  }
  return { delimiter: best, dataStart: start };
}

export function indexCsvRows(text: string, format: CsvFormat): RowIndex {
  const { delimiter, dataStart } = format;
  const rest = text.indexOf("\n", dataStart) >= 0 || text.indexOf("\r", dataStart) < 0;
  const sep = rest ? "\n" : "\r";
  let starts = new Uint32Array(Math.max(16, Math.floor(text.length / 64) + 16));
  let count = 0;
  const push = (v: number) => {
    if (count === starts.length) {
      const grown = new Uint32Array(starts.length * 2);
      grown.set(starts);
      starts = grown;
    }
    starts[count++] = v;
  };
  const n = text.length;
  let i = dataStart;
  while (i < n) {
    push(i);
    let j = i;
    let atFieldStart = true;
    while (j < n) {
      const c = text[j];
      if (c === '"' && atFieldStart) {
        // A quoted field: continue after its closing quote; doubled quotes are escapes.
        let k = j + 1;
        for (;;) {
          const q = text.indexOf('"', k);
          if (q < 0) {
            k = n;
            break;
          }
          if (text[q + 1] === '"') {
            k = q + 2;
            continue;
          }
          k = q + 1;
          break;
        }
        j = k;
        atFieldStart = false;
        continue;
      }
      if (c === sep) break;
      atFieldStart = c === delimiter || c === "\n" || c === "\r";
      j++;
    }
    i = j >= n ? n : j + 1;
  }
  const total = count;
  const endOf = (row: number) => (row + 1 < total ? starts[row + 1] : n);
  // Trailing rows that hold only line breaks are not rows.
  while (count > 0 && /^[\r\n]*$/.test(text.slice(starts[count - 1], endOf(count - 1)))) count--;
  return { starts, count, end: count > 0 ? endOf(count - 1) : dataStart };
}

export function rowText(text: string, index: RowIndex, row: number): string {
  const s = index.starts[row];
  const e = row + 1 < index.count ? index.starts[row + 1] : index.end;
  return text.slice(s, e);
}

export function parseCsvRow(row: string, delimiter: string): string[] {
  const line = row.replace(/[\r\n]+$/, "");
  const fields: string[] = [];
  let i = 0;
  const n = line.length;
  if (n === 0) return [""];
  for (;;) {
    let field = "";
    if (line[i] === '"') {
      let j = i + 1;
      for (;;) {
        const q = line.indexOf('"', j);
        if (q < 0) {
          field += line.slice(j);
          j = n;
          break;
        }
        field += line.slice(j, q);
        if (line[q + 1] === '"') {
          field += '"';
          j = q + 2;
          continue;
        }
        j = q + 1;
        break;
      }
      const d = line.indexOf(delimiter, j);
      const stop = d < 0 ? n : d;
      field += line.slice(j, stop);
      i = stop;
    } else {
      const d = line.indexOf(delimiter, i);
      const stop = d < 0 ? n : d;
      field = line.slice(i, stop);
      i = stop;
    }
    fields.push(field);
    if (i >= n) break;
    i += delimiter.length;
    if (i >= n) {
      fields.push("");
      break;
    }
  }
  return fields;
}

export function csvColumnWidth(cells: readonly string[], measure: (text: string, header: boolean) => number, headerCount = 1): number {
  let widest = 0;
  cells.forEach((cell, i) => {
    if (cell === "") return;
    widest = Math.max(widest, measure(cell.slice(0, 60), i < headerCount));
  });
  return Math.min(320, Math.max(64, Math.ceil(widest + 30)));
}

export function fallbackMeasure(text: string): number {
  let w = 0;
  for (const ch of text) w += ch.codePointAt(0)! > 0x2e7f ? 13 : 8;
  return w;
}
