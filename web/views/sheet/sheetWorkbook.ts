import { Inflate, zipSync, type Zippable } from "fflate";
import { localSpan, readCentralDirectory } from "../../office/package/zipDirectory";
import * as XLSX from "xlsx";
import * as CFB from "cfb";
import { isCompoundFile } from "../../office/package/compoundFile";
import { CompoundFileError, readCompoundStreams, type CompoundStreams } from "../../office/package/compoundStreams";
import type { WorkBook, WorkSheet } from "xlsx";
import { isZip, readPackage } from "../../office/package/read";
import { PATCH_LIMITS, patchWorkbookCells, type CellEdit } from "../../office/workbook/patcher";
import type { PagePlan, SheetAnswer, SheetMeta, SheetRequest } from "./sheetProtocol";
import { highestSharedIndexIn, isLibraryOnly, readLargeParts, readLargeWorkbook, trimSharedStrings, type LargeParts } from "./largeSheets";
import { deferredRows, forgetDeferredRows } from "./deferredRows";
import { biffFirstRows } from "./biffFirstRows";
import { blockHtml, buildLayout, totalRows, type SheetLook, type TableLayout } from "./tableHtml";

// The workbook as the worker holds it: read by the library, laid out into pages and blocks of table HTML,
// edited cell by cell, written back. Kept apart from the worker's message loop so tests can drive it.

// The library's objects come back as plain data: no inherited prototype, no own "__proto__" key.
function plain<T>(value: T, depth = 0): T {
  if (value === null || typeof value !== "object" || depth > 6 || ArrayBuffer.isView(value) || value instanceof Date) return value;
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) value[i] = plain(value[i], depth + 1);
    return value;
  }
  if (Object.getPrototypeOf(value) !== Object.prototype && Object.getPrototypeOf(value) !== null) return value;
  Object.setPrototypeOf(value, Object.prototype);
  if (Object.prototype.hasOwnProperty.call(value, "__proto__")) delete (value as Record<string, unknown>)["__proto__"];
  if (depth < 2) for (const key of Object.keys(value)) (value as Record<string, unknown>)[key] = plain((value as Record<string, unknown>)[key], depth + 1);
  return value;
}

// The start of a part's text, inflated only as far as `enough` asks: it is called after each slice with the
// text so far and answers where to cut it, or -1 for more (a bounded prefix: the stream is never inflated past
// the part's declared size). Null when the part is not deflated, is declared too large, or ends first.
function inflatedPrefix(bytes: Uint8Array, name: string, enough: (text: string) => number): string | null {
  const dir = readCentralDirectory(bytes, { maxEntries: PATCH_LIMITS.maxEntries, tooManyEntries: PATCH_LIMITS.tooManyEntries });
  const e = dir.entries.find((x) => x.name === name);
  if (!e || e.method !== 8 || e.size > PATCH_LIMITS.maxPartBytes) return null;
  const span = localSpan(bytes, e, dir.directoryOffset);
  const raw = bytes.subarray(span.dataStart, span.dataEnd);
  const decoder = new TextDecoder();
  let text = "";
  let got = 0;
  let over = false;
  const inflater = new Inflate((chunk) => {
    got += chunk.length;
    if (got > e.size) over = true;
    else text += decoder.decode(chunk, { stream: true });
  });
  for (let at = 0; at < raw.length && !over; at += 65_536) {
    const end = Math.min(raw.length, at + 65_536);
    inflater.push(raw.subarray(at, end), end === raw.length);
    if (over) break;
    const cut = enough(text);
    if (cut >= 0) return text.slice(0, cut);
  }
  return null;
}

// The first rows of a large worksheet, closed so that the library reads them as a sheet.
function worksheetPrefix(bytes: Uint8Array, name: string, rows: number): Uint8Array | null {
  const rowClose = /<\/(?:\w+:)?row>/g;
  let closes = 0;
  let scanned = 0;
  const text = inflatedPrefix(bytes, name, (sofar) => {
    // A failed exec resets lastIndex, so the scan goes on from where the last match ended (a tag cut by
    // the slice's end is found again on the next pass).
    rowClose.lastIndex = scanned;
    let m: RegExpExecArray | null;
    while ((m = rowClose.exec(sofar))) {
      closes++;
      scanned = rowClose.lastIndex;
      if (closes >= rows) return m.index + m[0].length;
    }
    return -1;
  });
  if (text === null) return null;
  const root = /<((?:\w+:)?)worksheet[\s>]/.exec(text);
  const sd = /<((?:\w+:)?)sheetData[\s>]/.exec(text);
  if (!root || !sd) return null;
  return new TextEncoder().encode(text + `</${sd[1]}sheetData></${root[1]}worksheet>`);
}

const SHARED_ITEM = /<(?:\w+:)?si\b[^>]*?(?:\/>|>[\s\S]*?<\/(?:\w+:)?si>)/g;

// The first `count` items of a large shared-strings part, closed as a part of its own: the first page's
// rows refer to few of them, and the whole read inflates the part anyway.
function sharedStringsPrefix(bytes: Uint8Array, name: string, count: number): Uint8Array | null {
  let items = 0;
  let scanned = 0;
  const text = inflatedPrefix(bytes, name, (sofar) => {
    SHARED_ITEM.lastIndex = scanned;
    let m: RegExpExecArray | null;
    while ((m = SHARED_ITEM.exec(sofar))) {
      if (count === 0) return m.index;
      scanned = SHARED_ITEM.lastIndex;
      if (++items >= count) return scanned;
    }
    return -1;
  });
  const root = text === null ? null : /<((?:\w+:)?)sst[\s>]/.exec(text);
  return root ? new TextEncoder().encode(text + `</${root[1]}sst>`) : null;
}

const STAMP = new Date(1980, 0, 1, 0, 0, 0);
const WORKSHEET = /^xl\/worksheets\/[^/]+\.xml$/i;
const SHARED_STRINGS = /^xl\/sharedStrings\.xml$/i;

function storedZip(files: Map<string, Uint8Array>): Uint8Array {
  const z: Zippable = {};
  for (const [name, data] of files) z[name] = [data, { level: 0, mtime: STAMP }];
  return zipSync(z, { level: 0, mtime: STAMP });
}

// For the bounded first read: every part checked by the package reader except large worksheets, which are
// cut to their first rows, so the first page does not wait for the whole sheet to be inflated and read.
export function firstRowsPackage(bytes: Uint8Array, firstRows: number): Uint8Array {
  if (!isZip(bytes)) return bytes;
  const pkg = readPackage(bytes, PATCH_LIMITS);
  const files = new Map<string, Uint8Array>();
  const sizes = new Map(readCentralDirectory(bytes, { maxEntries: PATCH_LIMITS.maxEntries, tooManyEntries: PATCH_LIMITS.tooManyEntries }).entries.map((e) => [e.name, e.size]));
  let largeStrings: string | null = null;
  for (const name of pkg.names) {
    const large = (sizes.get(name) ?? 0) > 1_048_576;
    if (large && SHARED_STRINGS.test(name)) {
      largeStrings = name;
      continue;
    }
    const prefix = large && WORKSHEET.test(name) ? worksheetPrefix(bytes, name, firstRows) : null;
    files.set(name, prefix ?? pkg.read(name));
  }
  if (largeStrings) {
    const highest = highestSharedIndexIn(files);
    files.set(largeStrings, sharedStringsPrefix(bytes, largeStrings, highest + 1) ?? pkg.read(largeStrings));
  }
  trimSharedStrings(files);
  return storedZip(files);
}

// The library reads the whole package only after every part passed the package reader's checks (declared
// sizes, CRC-32, entry count), so a zip bomb or a lying size stops there.
export function checkedWorkbookBytes(bytes: Uint8Array): Uint8Array {
  if (!isZip(bytes)) return bytes;
  const pkg = readPackage(bytes, PATCH_LIMITS);
  return storedZip(new Map(pkg.names.map((n) => [n, pkg.read(n)])));
}

export function readWorkbook(bytes: Uint8Array, ext: string, sheetRows?: number): WorkBook {
  const opts: XLSX.ParsingOptions = { type: "array", dense: true, cellStyles: true, bookVBA: ext === "xlsm", sheetRows, cellDates: false };
  const wb = (isCompoundFile(bytes) ? readLegacyWorkbook(bytes, opts) : null) ?? XLSX.read(bytes, opts);
  return plain(wb);
}

const PROPERTY_STREAMS = ["\u0005SummaryInformation", "\u0005DocumentSummaryInformation"];

// An .xls: the library reads its workbook stream as handed over, taken from the compound file directly
// (the library's own compound-file parse turns the whole file into arrays of numbers first), and its
// document properties from a compound file holding only the property streams, so the workbook is the one
// its whole read gives. Anything else in the container (encryption, another program's streams) is left to
// the library's own read.
// The container's streams, read once for both reads of the same file (the bounded first one and the whole).
const containers = new WeakMap<Uint8Array, CompoundStreams>();

export function readLegacyWorkbook(bytes: Uint8Array, opts: XLSX.ParsingOptions): WorkBook | null {
  let streams = containers.get(bytes);
  if (!streams) {
    try {
      streams = readCompoundStreams(bytes);
    } catch (err) {
      if (err instanceof CompoundFileError) return null;
      throw err;
    }
    containers.set(bytes, streams);
  }
  const lower = streams.names.map((n) => n.toLowerCase());
  if (lower.includes("encryption") || lower.includes("encryptedpackage")) return null;
  const book = streams.read("Workbook") ?? streams.read("Book");
  // A BIFF5 or BIFF8 stream opens with its BOF record (0x0809); anything else goes the library's way.
  if (!book || book.length < 4 || book[0] !== 0x09 || book[1] !== 0x08) return null;
  // A bounded read takes the stream without the cell records past its rows.
  const wb = XLSX.read((opts.sheetRows ? biffFirstRows(book, opts.sheetRows) : null) ?? book, { ...opts, type: "buffer" });
  const container = CFB.utils.cfb_new();
  let any = false;
  for (const name of PROPERTY_STREAMS) {
    const data = streams.read(name);
    if (!data) continue;
    CFB.utils.cfb_add(container, "/" + name, data);
    any = true;
  }
  const props = any ? XLSX.read(new Uint8Array(CFB.write(container, { type: "array" }) as number[]), { type: "array", bookProps: true }).Props ?? {} : {};
  wb.Props = props;
  (wb as { Custprops?: unknown }).Custprops = props;
  return wb;
}

// Large worksheets' rows are scanned beside the library's read of the rest; otherwise the library reads
// the whole checked package.
export function readWholeWorkbook(bytes: Uint8Array, ext: string, firstRows: number, lap: (what: string) => void = () => {}, early: LargeParts | null = null): WorkBook {
  return readLargeWorkbook(bytes, ext, firstRows, (b) => readWorkbook(b, ext), undefined, lap, early)?.wb ?? readWorkbook(checkedWorkbookBytes(bytes), ext);
}

// The named parts inflated by a short-lived worker of their own (inflate.worker.ts); null when there is none
// or it fails, and the caller inflates them itself.
function inflateApart(bytes: Uint8Array, names: string[]): Promise<Uint8Array[] | null> {
  return new Promise((resolve) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL("./inflate.worker.ts", import.meta.url), { type: "module" });
    } catch {
      resolve(null);
      return;
    }
    const end = (parts: Uint8Array[] | null) => {
      worker.terminate();
      resolve(parts);
    };
    worker.onmessage = (e: MessageEvent<{ parts: Uint8Array[] | null }>) => end(Array.isArray(e.data?.parts) ? e.data.parts : null);
    worker.onerror = () => end(null);
    worker.postMessage({ bytes, names });
  });
}

function freezeOf(ws: WorkSheet): { topRows: number; leftCols: number } | null {
  const views = (ws as { "!views"?: { state?: string; xSplit?: number; ySplit?: number }[] })["!views"];
  for (const v of views ?? []) {
    const top = Number(v.ySplit);
    const left = Number(v.xSplit);
    if (v.state === "frozen" || v.state === "frozenSplit" || Number.isFinite(top) || Number.isFinite(left)) {
      const ok = (n: number) => (Number.isInteger(n) && n > 0 ? n : 0);
      return { topRows: ok(top), leftCols: ok(left) };
    }
  }
  return null;
}

export function sheetMetas(wb: WorkBook): SheetMeta[] {
  return wb.SheetNames.map((name, i) => {
    const ws = wb.Sheets[name];
    return { name, hidden: !!wb.Workbook?.Sheets?.[i]?.Hidden, totalRows: ws ? totalRows(ws) : 0, freeze: ws ? freezeOf(ws) : null };
  });
}

function activeTab(wb: WorkBook): number {
  const t = Number((wb.Workbook as { WBView?: { activeTab?: number }[] } | undefined)?.WBView?.[0]?.activeTab ?? 0);
  return Number.isInteger(t) && t >= 0 && t < wb.SheetNames.length ? t : 0;
}

export class SheetWorkbook {
  wb: WorkBook | null = null;
  private ext = "xlsx";
  private source: Uint8Array | null = null;
  // The edits made so far, the latest per cell, to make again if the workbook is read anew.
  private edits = new Map<string, Extract<SheetRequest, { type: "edit" }>>();
  private looks = new Map<string, SheetLook | null>();
  private layouts = new Map<string, TableLayout>();

  private key(page: PagePlan): string {
    return `${page.sheet}\u0000${page.pageStart}\u0000${page.rowLimit}`;
  }

  layout(page: PagePlan): TableLayout {
    const cached = this.layouts.get(this.key(page));
    if (cached) return cached;
    let ws = this.sheet(page.sheet);
    let layout = buildLayout(ws, this.looks.get(page.sheet) ?? null, page.pageStart, page.rowLimit, freezeOf(ws));
    if (layout.headRow !== null && deferredRows(ws)?.isRead(layout.headRow) === false) {
      this.readRows(page.sheet, layout.headRow, layout.headRow);
      ws = this.sheet(page.sheet);
      layout = buildLayout(ws, this.looks.get(page.sheet) ?? null, page.pageStart, page.rowLimit, freezeOf(ws));
    }
    this.layouts.set(this.key(page), layout);
    return layout;
  }

  blocks(page: PagePlan, indexes: number[]): string[] {
    const layout = this.layout(page);
    for (const i of indexes) if (layout.blocks[i]) this.readRows(page.sheet, layout.blocks[i].start, layout.blocks[i].end);
    const ws = this.sheet(page.sheet);
    return indexes.map((i) => (layout.blocks[i] ? blockHtml(ws, this.looks.get(page.sheet) ?? null, layout, layout.blocks[i], freezeOf(ws)) : ""));
  }

  // Builds the cells of a large sheet's rows that are still its text. Rows that turn out to hold what only
  // the library reads right send the workbook to the library's whole read, and the edits made so far are
  // made again on it.
  private readRows(sheet: string, r0: number, r1: number): void {
    const ws = this.wb?.Sheets[sheet];
    const unread = ws ? deferredRows(ws) : undefined;
    if (!unread) return;
    try {
      unread.read(r0, r1);
    } catch (err) {
      if (!isLibraryOnly(err) || !this.source) throw err;
      this.wb = readWorkbook(checkedWorkbookBytes(this.source), this.ext);
      this.layouts.clear();
      for (const edit of this.edits.values()) this.applyEdit(edit);
    }
  }

  private readAllRows(): void {
    for (const name of this.wb?.SheetNames ?? []) {
      const ws = this.wb?.Sheets[name];
      const unread = ws ? deferredRows(ws) : undefined;
      if (!ws || !unread) continue;
      this.readRows(name, 0, unread.range.e.r);
      if (this.wb?.Sheets[name] === ws) forgetDeferredRows(ws);
    }
  }

  private sheet(name: string): WorkSheet {
    const ws = this.wb?.Sheets[name];
    if (!ws) throw new Error("no such sheet: " + name);
    return ws;
  }

  // Requests are handled one at a time in order; only a load waits on anything (the platform's inflater).
  handle(req: SheetRequest, post: (a: SheetAnswer) => void): Promise<void> | void {
    switch (req.type) {
      case "load":
        return this.load(req, post);
      case "look":
        this.looks.set(req.sheet, req.look);
        for (const k of [...this.layouts.keys()]) if (k.startsWith(req.sheet + "\u0000")) this.layouts.delete(k);
        post({ type: "done", id: req.id });
        return;
      case "layout":
        post({ type: "layout", id: req.id, layout: this.layout(req.page) });
        return;
      case "blocks":
        post({ type: "blocks", id: req.id, html: this.blocks(req.page, req.indexes) });
        return;
      case "edit": {
        this.readRows(req.sheet, XLSX.utils.decode_cell(req.address).r, XLSX.utils.decode_cell(req.address).r);
        this.applyEdit(req);
        const key = req.sheet + "\u0000" + req.address;
        this.edits.delete(key);
        this.edits.set(key, req);
        post({ type: "done", id: req.id });
        return;
      }
      case "write": {
        post({ type: "written", id: req.id, ...this.write(req.bookType, req.sourceType, req.base, req.edits) });
        return;
      }
    }
  }

  private async load(req: Extract<SheetRequest, { type: "load" }>, post: (a: SheetAnswer) => void): Promise<void> {
    this.ext = req.ext;
    this.source = req.bytes;
    this.edits.clear();
    this.looks.clear();
    this.layouts.clear();
    const t0 = performance.now();
    const phases: string[] = [];
    const lap = (what: string) => phases.push(`${what}=${Math.round(performance.now() - t0)}`);
    // A bounded first read shows the first page while the whole workbook is read.
    // Large parts are inflated by a worker of their own while the first rows are read, where workers can
    // start workers; otherwise here, once the first page is out.
    const apart = typeof Worker === "function" ? readLargeParts(req.bytes, req.ext, undefined, inflateApart) : null;
    apart?.catch(() => {});
    const firstPackage = firstRowsPackage(req.bytes, req.firstRows);
    lap("firstPackage");
    const preview = readWorkbook(firstPackage, req.ext, req.firstRows);
    lap("firstRead");
    this.wb = preview;
    const tab = activeTab(preview);
    const page = req.firstPage ?? { sheet: preview.SheetNames[tab] ?? preview.SheetNames[0], pageStart: 0, rowLimit: 1_000 };
    let layout: TableLayout | null = null;
    let blocks: string[] = [];
    if (page.sheet !== undefined && preview.Sheets[page.sheet]) {
      layout = this.layout(page);
      blocks = this.blocks(page, layout.blocks.map((_, i) => i).slice(0, 5));
    }
    lap("firstBlocks");
    post({ type: "preview", id: req.id, sheets: sheetMetas(preview), activeTab: tab, layout, blocks });
    this.layouts.clear();
    const early = await (apart ?? readLargeParts(req.bytes, req.ext));
    lap("inflate");
    this.wb = readWholeWorkbook(req.bytes, req.ext, req.firstRows, lap, early);
    lap("whole");
    post({ type: "loaded", id: req.id, sheets: sheetMetas(this.wb), activeTab: activeTab(this.wb), timings: phases.join(" ") });
  }

  private applyEdit(req: Extract<SheetRequest, { type: "edit" }>): void {
    const ws = this.sheet(req.sheet);
    const { r, c } = XLSX.utils.decode_cell(req.address);
    const data = (ws as { "!data"?: XLSX.CellObject[][] })["!data"];
    const old = data ? data[r]?.[c] : (ws[req.address] as XLSX.CellObject | undefined);
    const cell: XLSX.CellObject = { t: req.kind, v: req.value };
    if (old?.s) cell.s = old.s;
    if (old?.c) cell.c = old.c;
    if (old?.l) cell.l = old.l;
    if (data) (data[r] ??= [])[c] = cell;
    else ws[req.address] = cell;
    const range = XLSX.utils.decode_range(ws["!ref"] ?? "A1:A1");
    if (r > range.e.r || c > range.e.c || r < range.s.r || c < range.s.c) {
      range.s.r = Math.min(range.s.r, r);
      range.s.c = Math.min(range.s.c, c);
      range.e.r = Math.max(range.e.r, r);
      range.e.c = Math.max(range.e.c, c);
      ws["!ref"] = XLSX.utils.encode_range(range);
      for (const k of [...this.layouts.keys()]) if (k.startsWith(req.sheet + "\u0000")) this.layouts.delete(k);
    }
  }

  // Same format and an OOXML package: the edits go into the package as loaded; otherwise, or when the
  // patcher cannot place every edit, the library writes the whole workbook.
  write(bookType: string, sourceType: string, base: Uint8Array | null, edits: CellEdit[]): { bytes: Uint8Array; patched: boolean; log: string[] } {
    const log: string[] = [];
    if (!this.wb) throw new Error("no workbook");
    if (bookType === sourceType && base && (sourceType === "xlsx" || sourceType === "xlsm") && edits.length) {
      try {
        const res = patchWorkbookCells(base, edits);
        if (res.failed === 0 && res.applied === edits.length) {
          log.push(`xlsx package patch: ${res.applied}`);
          return { bytes: res.bytes, patched: true, log };
        }
        log.push(`xlsx package patch fallback: applied ${res.applied}, failed ${res.failed}`);
      } catch (err) {
        log.push(`xlsx package patch unavailable, fallback: ${err instanceof Error ? err.message : String(err)}`);
      }
    }
    this.readAllRows();
    const out = XLSX.write(this.wb, { bookType: bookType as XLSX.BookType, type: "array", cellStyles: true, bookVBA: bookType === "xlsm" }) as ArrayBuffer;
    void this.ext;
    return { bytes: new Uint8Array(out), patched: false, log };
  }
}
