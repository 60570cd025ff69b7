import { useEffect, useMemo, useRef, useState } from "react";
import { fill } from "../../base/i18n";
import { useTranslator } from "../../document/language";
import {
  CSV_PAGE_ROWS,
  csvColumnWidth,
  detectCsvFormat,
  fallbackMeasure,
  indexCsvRows,
  isTableTextPath,
  parseCsvRow,
  rowText,
} from "./csv";
import "./csv.css";

export interface CsvTableViewProps {
  text: string;
  path: string;
  zoom?: number;
  onReady?: () => void;
}

const WIDTH_SAMPLE_ROWS = 200;

function makeMeasure(): (text: string, header: boolean) => number {
  const canvas = typeof document !== "undefined" ? document.createElement("canvas") : null;
  let ctx: CanvasRenderingContext2D | null = null;
  try {
    ctx = canvas?.getContext("2d") ?? null;
  } catch {
    ctx = null;
  }
  if (!ctx) return (t) => fallbackMeasure(t);
  const family = getComputedStyle(document.body).fontFamily || "sans-serif";
  return (t, header) => {
    ctx!.font = `${header ? 600 : 400} 13px ${family}`;
    return ctx!.measureText(t).width;
  };
}

export function CsvTableView({ text, path, zoom = 1, onReady }: CsvTableViewProps) {
  const t = useTranslator();
  const kind = isTableTextPath(path) ?? "csv";
  const format = useMemo(() => detectCsvFormat(text, kind), [text, kind]);
  const index = useMemo(() => indexCsvRows(text, format), [text, format]);
  const dataRows = Math.max(0, index.count - 1);
  const lastPageStart = Math.max(0, Math.floor((dataRows - 1) / CSV_PAGE_ROWS) * CSV_PAGE_ROWS);
  const [pageStart, setPageStart] = useState(0);
  const start = Math.min(pageStart, lastPageStart);
  const scroller = useRef<HTMLDivElement>(null);

  const header = useMemo(() => (index.count > 0 ? parseCsvRow(rowText(text, index, 0), format.delimiter) : []), [text, index, format]);
  const rows = useMemo(() => {
    const out: string[][] = [];
    const end = Math.min(dataRows, start + CSV_PAGE_ROWS);
    for (let r = start; r < end; r++) out.push(parseCsvRow(rowText(text, index, r + 1), format.delimiter));
    return out;
  }, [text, index, format, start, dataRows]);
  const columns = useMemo(() => rows.reduce((m, r) => Math.max(m, r.length), header.length), [rows, header]);
  const widths = useMemo(() => {
    const measure = makeMeasure();
    const sample = rows.slice(0, WIDTH_SAMPLE_ROWS);
    return Array.from({ length: columns }, (_, c) => csvColumnWidth([header[c] ?? "", ...sample.map((r) => r[c] ?? "")], measure));
  }, [rows, header, columns]);
  const totalWidth = widths.reduce((a, b) => a + b, 0);

  useEffect(() => {
    if (!onReady) return;
    const id = requestAnimationFrame(() => onReady());
    return () => cancelAnimationFrame(id);
  }, [text, onReady]);

  const goTo = (next: number) => {
    setPageStart(Math.max(0, Math.min(lastPageStart, next)));
    if (scroller.current) scroller.current.scrollTop = 0;
  };

  const pages: number[] = [];
  if (dataRows > CSV_PAGE_ROWS) for (let s = 0; s < dataRows; s += CSV_PAGE_ROWS) pages.push(s);

  return (
    <div className="vesk-csv" data-vesk-csv-table={format.delimiter === "\t" ? "tab" : format.delimiter}>
      {pages.length > 0 && (
        <div className="vesk-csv__pager">
          <button type="button" disabled={start === 0} onClick={() => goTo(start - CSV_PAGE_ROWS)}>
            {t("sheetPreviousRows")}
          </button>
          <select aria-label={t("sheetRowRange")} title={t("sheetRowRange")} value={start} onChange={(e) => goTo(Number(e.target.value))}>
            {pages.map((s) => (
              <option key={s} value={s}>
                {fill(t("sheetRowsRange"), { start: s + 1, end: Math.min(dataRows, s + CSV_PAGE_ROWS), total: dataRows })}
              </option>
            ))}
          </select>
          <button type="button" disabled={start >= lastPageStart} onClick={() => goTo(start + CSV_PAGE_ROWS)}>
            {t("sheetNextRows")}
          </button>
        </div>
      )}
      <div className="vesk-csv__scroll" ref={scroller} style={{ zoom }}>
        <table className="vesk-csv__table" style={{ width: totalWidth }}>
          <colgroup>
            {widths.map((w, i) => (
              <col key={i} style={{ width: w }} />
            ))}
          </colgroup>
          <thead>
            <tr>
              {Array.from({ length: columns }, (_, c) => {
                const cell = header[c] ?? "";
                return (
                  <th key={c} title={cell || undefined}>
                    {cell !== "" ? (
                      cell
                    ) : (
                      <span className="vesk-csv__placeholder" data-reading-copy-ignore="">
                        {fill(t("csvColumnN"), { n: c + 1 })}
                      </span>
                    )}
                  </th>
                );
              })}
            </tr>
          </thead>
          <tbody>
            {rows.map((r, i) => (
              <tr key={start + i}>
                {Array.from({ length: columns }, (_, c) => {
                  const cell = r[c] ?? "";
                  return (
                    <td key={c} title={cell.length > 12 ? cell : undefined}>
                      {cell}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}
