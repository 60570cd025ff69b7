// What docx-preview leaves out, read from the package's own XML: theme fonts, page geometry, floating
// drawings and text boxes, and table borders and shading. Lengths are in points.
import { readPackage, type OfficePackage } from "../../office/package/read";

export type Side = "top" | "right" | "bottom" | "left";
export interface Border {
  widthPt: number;
  style: "solid" | "double" | "dashed" | "dotted";
  color?: string;
}
export interface CellFormat {
  borders: Partial<Record<Side, Border>>;
  fill?: string;
  padding: Partial<Record<Side, number>>;
}
export interface SectionModel {
  widthPt: number;
  heightPt: number;
  marginTopPt: number;
  marginRightPt: number;
  marginBottomPt: number;
  marginLeftPt: number;
}
export interface TextRun {
  text: string;
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  color?: string;
  fontFamily?: string;
  fontSizePt?: number;
}
export interface TextBoxParagraph {
  runs: TextRun[];
  align?: string;
  marginTopPt?: number;
  marginBottomPt?: number;
  marginLeftPt?: number;
  marginRightPt?: number;
  textIndentPt?: number;
  lineHeight?: string;
}
export interface DrawingModel {
  anchor: boolean;
  behindDocument: boolean;
  wrap: string;
  alignX?: string;
  widthPt?: number;
  heightPt?: number;
  distanceTopPt?: number;
  distanceRightPt?: number;
  distanceBottomPt?: number;
  distanceLeftPt?: number;
  presetGeometry?: string;
  fill?: string;
  outline?: string;
  outlineWidthPt?: number;
  verticalAnchor?: string;
  insetTopPt?: number;
  insetRightPt?: number;
  insetBottomPt?: number;
  insetLeftPt?: number;
  paragraphs: TextBoxParagraph[];
}
export interface DocxFidelity {
  themeCss?: string;
  sections: SectionModel[];
  drawings: DrawingModel[];
  tables: { rows: CellFormat[][] }[];
}

const MAX_FIDELITY_BYTES = 268_435_456;
const MAX_PART_CHARS = 33_554_432;
const EMU_PER_PT = 12_700;

// Element lookups by local name, whatever the prefix.
const kids = (el: Element | null | undefined, name?: string): Element[] =>
  el ? Array.from(el.children).filter((c) => name === undefined || c.localName === name) : [];
const kid = (el: Element | null | undefined, name: string): Element | null => kids(el, name)[0] ?? null;
const path = (el: Element | null | undefined, ...names: string[]): Element | null => {
  let at: Element | null | undefined = el;
  for (const n of names) at = kid(at, n);
  return at ?? null;
};
const descendants = (el: Element | Document, name: string): Element[] => Array.from(el.getElementsByTagNameNS("*", name));
const attr = (el: Element | null | undefined, name: string): string | null => {
  if (!el) return null;
  for (const a of Array.from(el.attributes)) if (a.localName === name) return a.value;
  return null;
};
const num = (el: Element | null | undefined, name: string): number | undefined => {
  const v = attr(el, name);
  if (v === null || v.trim() === "") return undefined;
  const n = Number(v);
  return Number.isFinite(n) ? n : undefined;
};
const div = (v: number | undefined, by: number) => (v === undefined ? undefined : v / by);
const isOn = (el: Element | null): boolean => {
  if (!el) return false;
  const v = attr(el, "val");
  return v === null || !["0", "false", "off", "none"].includes(v);
};

export function hexColor(value: string | null | undefined): string | undefined {
  return value && /^[0-9a-fA-F]{6}$/.test(value) ? `#${value.toUpperCase()}` : undefined;
}

function parseXml(text: string): Document {
  const doc = new DOMParser().parseFromString(text, "application/xml");
  const error = doc.getElementsByTagName("parsererror")[0];
  if (error) throw new Error(error.textContent?.trim() || "invalid DOCX XML");
  return doc;
}

// ---- theme ----------------------------------------------------------------------------------------------

interface Theme {
  colors: Map<string, string>;
  major: string[] | null;
  minor: string[] | null;
}

function cleanFontName(name: string | null): string {
  return (name ?? "").replace(/[\u0000-\u001f\u007f;{}]/g, "").trim().slice(0, 160);
}

function documentScript(styles: Document | null): string {
  if (!styles) return "Hans";
  const lang = descendants(styles, "lang").find((l) => attr(l, "eastAsia") || attr(l, "val"));
  const v = (attr(lang, "eastAsia") || attr(lang, "val") || "").toLowerCase();
  if (!v) return "Hans";
  if (/zh-tw|zh-hk|zh-mo|zh_hant/.test(v)) return "Hant";
  if (v.startsWith("zh") || v.includes("hans")) return "Hans";
  if (v.startsWith("ja")) return "Jpan";
  if (v.startsWith("ko")) return "Hang";
  return "Hans";
}

function fontList(font: Element | null, script: string, major: boolean): string[] | null {
  if (!font) return null;
  const byScript = (s: string) => attr(kids(font, "font").find((f) => attr(f, "script") === s), "typeface");
  const names = [
    attr(kid(font, "latin"), "typeface"),
    byScript(script),
    attr(kid(font, "ea"), "typeface"),
    byScript("Hans"),
    major ? "Songti SC" : "PingFang SC",
    major ? "SimSun" : "Microsoft YaHei",
  ].map(cleanFontName);
  return [...new Set(names.filter(Boolean))];
}

const cssList = (list: string[] | null, generic: string) => (list ? `${list.map((n) => JSON.stringify(n)).join(", ")}, ${generic}` : "");

function readTheme(theme: Document | null, styles: Document | null): Theme {
  const colors = new Map<string, string>();
  const scheme = theme ? descendants(theme, "clrScheme")[0] : undefined;
  for (const entry of kids(scheme)) {
    const value = hexColor(attr(kid(entry, "srgbClr"), "val")) ?? hexColor(attr(kid(entry, "sysClr"), "lastClr"));
    if (value) colors.set(entry.localName, value);
  }
  const fonts = theme ? descendants(theme, "fontScheme")[0] : undefined;
  const script = documentScript(styles);
  return { colors, major: fontList(kid(fonts, "majorFont"), script, true), minor: fontList(kid(fonts, "minorFont"), script, false) };
}

function themeColor(theme: Theme, name: string | null): string | undefined {
  if (!name) return undefined;
  const aliases: Record<string, string> = { text1: "dk1", text2: "dk2", background1: "lt1", background2: "lt2", dark1: "dk1", light1: "lt1", dark2: "dk2", light2: "lt2" };
  return theme.colors.get(name) ?? theme.colors.get(aliases[name] ?? "");
}

function themeCss(theme: Theme): string {
  const major = cssList(theme.major, "serif");
  const minor = cssList(theme.minor, "sans-serif");
  const props = ["HAnsi", "Ascii", "EastAsia", "Bidi"].map((n) => `--docx-major${n}-font:${major};--docx-minor${n}-font:${minor}`).join(";");
  return `.docx{${props}}`;
}

// ---- sections and drawings --------------------------------------------------------------------------------

function readSections(body: Document): SectionModel[] {
  const sections = descendants(body, "sectPr").map((s) => {
    const size = kid(s, "pgSz");
    const margin = kid(s, "pgMar");
    return {
      widthPt: (num(size, "w") ?? 12_240) / 20,
      heightPt: (num(size, "h") ?? 15_840) / 20,
      marginTopPt: (num(margin, "top") ?? 1440) / 20,
      marginRightPt: (num(margin, "right") ?? 1440) / 20,
      marginBottomPt: (num(margin, "bottom") ?? 1440) / 20,
      marginLeftPt: (num(margin, "left") ?? 1440) / 20,
    };
  });
  return sections.length ? sections : [{ widthPt: 612, heightPt: 792, marginTopPt: 72, marginRightPt: 72, marginBottomPt: 72, marginLeftPt: 72 }];
}

const WRAPS: Record<string, string> = { wrapNone: "none", wrapSquare: "square", wrapTight: "tight", wrapThrough: "through", wrapTopAndBottom: "topBottom" };

function runFont(rPr: Element | null, theme: Theme): string | undefined {
  const fonts = kid(rPr, "rFonts");
  const named = cleanFontName(attr(fonts, "ascii") || attr(fonts, "hAnsi") || attr(fonts, "eastAsia"));
  if (named) return `${JSON.stringify(named)}, "PingFang SC", "Microsoft YaHei", sans-serif`;
  const themed = attr(fonts, "asciiTheme") || attr(fonts, "hAnsiTheme") || attr(fonts, "eastAsiaTheme");
  if (!themed) return undefined;
  return themed.startsWith("major") ? cssList(theme.major, "serif") || undefined : cssList(theme.minor, "sans-serif") || undefined;
}

function readTextBoxParagraph(p: Element, theme: Theme): TextBoxParagraph {
  const pPr = kid(p, "pPr");
  const spacing = kid(pPr, "spacing");
  const ind = kid(pPr, "ind");
  const line = num(spacing, "line");
  const hanging = num(ind, "hanging");
  const firstLine = num(ind, "firstLine");
  const runs: TextRun[] = [];
  for (const r of descendants(p, "r")) {
    const rPr = kid(r, "rPr");
    let text = "";
    for (const c of kids(r)) {
      if (c.localName === "t") text += c.textContent ?? "";
      else if (c.localName === "tab") text += "\t";
      else if (c.localName === "br") text += "\n";
    }
    const color = kid(rPr, "color");
    const sz = num(kid(rPr, "sz"), "val");
    const run: TextRun = {
      text,
      bold: isOn(kid(rPr, "b")) || undefined,
      italic: isOn(kid(rPr, "i")) || undefined,
      underline: isOn(kid(rPr, "u")) || undefined,
      color: hexColor(attr(color, "val")) ?? themeColor(theme, attr(color, "themeColor")),
      fontFamily: runFont(rPr, theme),
      fontSizePt: sz === undefined ? undefined : sz / 2,
    };
    const last = runs[runs.length - 1];
    const same = last && JSON.stringify({ ...last, text: "" }) === JSON.stringify({ ...run, text: "" });
    if (same) last.text += text;
    else runs.push(run);
  }
  return {
    runs,
    align: attr(kid(pPr, "jc"), "val") ?? undefined,
    marginTopPt: div(num(spacing, "before"), 20),
    marginBottomPt: div(num(spacing, "after"), 20),
    marginLeftPt: div(num(ind, "left") ?? num(ind, "start"), 20),
    marginRightPt: div(num(ind, "right") ?? num(ind, "end"), 20),
    textIndentPt: hanging !== undefined ? -hanging / 20 : div(firstLine, 20),
    lineHeight: line === undefined ? undefined : attr(spacing, "lineRule") === "auto" || attr(spacing, "lineRule") === null ? String(line / 240) : `${line / 20}pt`,
  };
}

function readDrawings(body: Document, theme: Theme): DrawingModel[] {
  const out: DrawingModel[] = [];
  for (const drawing of descendants(body, "drawing")) {
    const anchor = descendants(drawing, "anchor")[0];
    const frame = anchor ?? descendants(drawing, "inline")[0];
    if (!frame) continue;
    const wrapChild = anchor ? kids(anchor).find((c) => c.localName.startsWith("wrap")) : undefined;
    const extent = kid(frame, "extent");
    const spPr = descendants(frame, "spPr")[0];
    const ln = kid(spPr, "ln");
    const bodyPr = descendants(frame, "bodyPr")[0];
    const behind = attr(anchor, "behindDoc");
    const content = descendants(frame, "txbxContent")[0];
    out.push({
      anchor: !!anchor,
      behindDocument: behind === "1" || behind === "true",
      wrap: anchor ? (wrapChild ? WRAPS[wrapChild.localName] ?? "unknown" : "unknown") : "inline",
      alignX: path(anchor, "positionH", "align")?.textContent?.trim() || undefined,
      widthPt: div(num(extent, "cx"), EMU_PER_PT),
      heightPt: div(num(extent, "cy"), EMU_PER_PT),
      distanceTopPt: div(num(frame, "distT"), EMU_PER_PT),
      distanceRightPt: div(num(frame, "distR"), EMU_PER_PT),
      distanceBottomPt: div(num(frame, "distB"), EMU_PER_PT),
      distanceLeftPt: div(num(frame, "distL"), EMU_PER_PT),
      presetGeometry: attr(kid(spPr, "prstGeom"), "prst") ?? undefined,
      fill: hexColor(attr(path(spPr, "solidFill", "srgbClr"), "val")),
      outline: hexColor(attr(path(ln, "solidFill", "srgbClr"), "val")),
      outlineWidthPt: div(num(ln, "w"), EMU_PER_PT),
      verticalAnchor: attr(bodyPr, "anchor") ?? undefined,
      insetTopPt: div(num(bodyPr, "tIns"), EMU_PER_PT),
      insetRightPt: div(num(bodyPr, "rIns"), EMU_PER_PT),
      insetBottomPt: div(num(bodyPr, "bIns"), EMU_PER_PT),
      insetLeftPt: div(num(bodyPr, "lIns"), EMU_PER_PT),
      paragraphs: content ? kids(content, "p").map((p) => readTextBoxParagraph(p, theme)) : [],
    });
  }
  return out;
}

// ---- tables ---------------------------------------------------------------------------------------------

type BorderSide = Side | "insideH" | "insideV";
interface TableStyle {
  cell: CellFormat;
  borders: Partial<Record<BorderSide, Border | null>>;
  margins: Partial<Record<Side, number>>;
  conditional: Map<string, CellFormat>;
}

function readBorder(el: Element, theme: Theme): Border | null {
  const val = attr(el, "val") ?? "";
  if (val === "none" || val === "nil") return null;
  const sz = num(el, "sz");
  const style = val === "double" ? "double" : val.includes("dash") ? "dashed" : val.includes("dot") ? "dotted" : "solid";
  return {
    widthPt: sz === undefined ? 0.75 : Math.min(12, Math.max(0.25, sz / 8)),
    style,
    color: hexColor(attr(el, "color")) ?? themeColor(theme, attr(el, "themeColor")),
  };
}

function readBorders(el: Element | null, theme: Theme): Partial<Record<BorderSide, Border | null>> {
  const out: Partial<Record<BorderSide, Border | null>> = {};
  for (const c of kids(el)) {
    const side = c.localName === "start" ? "left" : c.localName === "end" ? "right" : c.localName;
    if (["top", "right", "bottom", "left", "insideH", "insideV"].includes(side)) out[side as BorderSide] = readBorder(c, theme);
  }
  return out;
}

function readMargins(el: Element | null): Partial<Record<Side, number>> {
  const out: Partial<Record<Side, number>> = {};
  for (const c of kids(el)) {
    const side = c.localName === "start" ? "left" : c.localName === "end" ? "right" : c.localName;
    const w = num(c, "w");
    if (["top", "right", "bottom", "left"].includes(side) && w !== undefined) out[side as Side] = w / 20;
  }
  return out;
}

function readCellFormat(tcPr: Element | null, theme: Theme): CellFormat {
  const borders: CellFormat["borders"] = {};
  for (const [side, b] of Object.entries(readBorders(kid(tcPr, "tcBorders"), theme))) {
    if (b && ["top", "right", "bottom", "left"].includes(side)) borders[side as Side] = b;
  }
  const shd = kid(tcPr, "shd");
  return { borders, fill: hexColor(attr(shd, "fill")) ?? themeColor(theme, attr(shd, "themeFill")), padding: readMargins(kid(tcPr, "tcMar")) };
}

function mergeCell(into: CellFormat, from: CellFormat): void {
  Object.assign(into.borders, from.borders);
  if (from.fill) into.fill = from.fill;
  Object.assign(into.padding, from.padding);
}

function readTableStyles(styles: Document | null, theme: Theme): Map<string, TableStyle> {
  const raw = new Map<string, Element>();
  if (styles) for (const s of descendants(styles, "style")) if (attr(s, "type") === "table" && attr(s, "styleId")) raw.set(attr(s, "styleId")!, s);
  const resolved = new Map<string, TableStyle>();
  const resolve = (id: string, seen: Set<string>): TableStyle | null => {
    if (resolved.has(id)) return resolved.get(id)!;
    const el = raw.get(id);
    if (!el || seen.has(id)) return null;
    seen.add(id);
    const basedOn = attr(kid(el, "basedOn"), "val");
    const base = basedOn ? resolve(basedOn, seen) : null;
    const style: TableStyle = {
      cell: { borders: { ...base?.cell.borders }, fill: base?.cell.fill, padding: { ...base?.cell.padding } },
      borders: { ...base?.borders },
      margins: { ...base?.margins },
      conditional: new Map(base?.conditional),
    };
    mergeCell(style.cell, readCellFormat(kid(el, "tcPr"), theme));
    const tblPr = kid(el, "tblPr");
    Object.assign(style.borders, readBorders(kid(tblPr, "tblBorders"), theme));
    Object.assign(style.margins, readMargins(kid(tblPr, "tblCellMar")));
    for (const cond of kids(el, "tblStylePr")) {
      const type = attr(cond, "type");
      if (type) style.conditional.set(type, readCellFormat(kid(cond, "tcPr"), theme));
    }
    resolved.set(id, style);
    return style;
  };
  for (const id of raw.keys()) resolve(id, new Set());
  return resolved;
}

function readTables(body: Document, styles: Map<string, TableStyle>, theme: Theme): { rows: CellFormat[][] }[] {
  const out: { rows: CellFormat[][] }[] = [];
  for (const tbl of descendants(body, "tbl")) {
    let inside = false;
    for (let p = tbl.parentElement; p; p = p.parentElement) if (p.localName === "txbxContent") inside = true;
    if (inside) continue;
    const tblPr = kid(tbl, "tblPr");
    const style = styles.get(attr(kid(tblPr, "tblStyle"), "val") ?? "");
    const borders = { ...style?.borders, ...readBorders(kid(tblPr, "tblBorders"), theme) };
    const margins = { ...style?.margins, ...readMargins(kid(tblPr, "tblCellMar")) };
    const look = kid(tblPr, "tblLook");
    const flag = (name: string, dflt: boolean) => {
      const v = attr(look, name);
      return v === null ? dflt : !["0", "false", "off"].includes(v);
    };
    const rowsEl = kids(tbl, "tr");
    const rows = rowsEl.map((tr, r) => {
      const cells = kids(tr, "tc");
      return cells.map((tc, c) => {
        const f: CellFormat = { borders: {}, padding: {} };
        if (style) mergeCell(f, style.cell);
        const place: [BorderSide, Side, boolean][] = [
          ["top", "top", r === 0],
          ["bottom", "bottom", r === rowsEl.length - 1],
          ["left", "left", c === 0],
          ["right", "right", c === cells.length - 1],
          ["insideH", "top", r > 0],
          ["insideV", "left", c > 0],
        ];
        for (const [from, side, applies] of place) {
          const b = borders[from];
          if (applies && b) f.borders[side] = b;
        }
        Object.assign(f.padding, margins);
        const conditions: [string, boolean][] = [
          ["firstRow", r === 0 && flag("firstRow", true)],
          ["lastRow", r === rowsEl.length - 1 && flag("lastRow", false)],
          ["firstCol", c === 0 && flag("firstColumn", false)],
          ["lastCol", c === cells.length - 1 && flag("lastColumn", false)],
          ["band1Horz", r % 2 === 0 && !flag("noHBand", false)],
          ["band2Horz", r % 2 === 1 && !flag("noHBand", false)],
        ];
        for (const [type, applies] of conditions) {
          const cond = style?.conditional.get(type);
          if (applies && cond) mergeCell(f, cond);
        }
        mergeCell(f, readCellFormat(kid(tc, "tcPr"), theme));
        return f;
      });
    });
    out.push({ rows });
  }
  return out;
}

// ---- reading --------------------------------------------------------------------------------------------

// `pkg`, when given, is these bytes already opened with `readPackage`, so its directory is not read again.
export async function readDocxFidelity(bytes: Uint8Array, opened?: OfficePackage): Promise<DocxFidelity> {
  if (bytes.length > MAX_FIDELITY_BYTES) throw new Error("DOCX package is too large for fidelity analysis");
  const pkg = opened ?? readPackage(bytes);
  const themeName = pkg.names.find((n) => /^word\/theme\/theme\d+\.xml$/i.test(n));
  const read = (name: string | undefined): Document | null => {
    if (!name || !pkg.has(name)) return null;
    const text = pkg.text(name);
    if (text.length > MAX_PART_CHARS) throw new Error(`${name} is too large for fidelity analysis`);
    return parseXml(text);
  };
  const body = read("word/document.xml");
  const styles = read("word/styles.xml");
  const themeDoc = read(themeName);
  const theme = readTheme(themeDoc, styles);
  const empty = new DOMParser().parseFromString("<document/>", "application/xml");
  const doc = body ?? empty;
  return {
    themeCss: themeDoc ? themeCss(theme) : undefined,
    sections: readSections(doc),
    drawings: readDrawings(doc, theme),
    tables: readTables(doc, readTableStyles(styles, theme), theme),
  };
}
