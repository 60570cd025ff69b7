// The model read from the package applied to docx-preview's rendered pages.
import type { Border, DocxFidelity, DrawingModel, Side, TextBoxParagraph } from "./fidelity";

export interface FidelityCounts {
  drawingsMatched: number;
  textboxesRecovered: number;
  shapesRecovered: number;
  notesStyled: number;
  headingsAnnotated: number;
  listsAnnotated: number;
  tablesAnnotated: number;
  pageGeometryFixed: number;
  tableCellsFixed: number;
}

const NOTES_CSS =
  ".docx-wrapper .docx-notes{list-style:decimal outside!important;margin:8pt 0 0;padding:4pt 0 0 18pt!important;border-top:.75pt solid currentColor;font-size:9pt}.docx-wrapper .docx-notes>li{display:list-item}";
const SIDES: Side[] = ["top", "right", "bottom", "left"];
const cap = (s: string) => s[0].toUpperCase() + s.slice(1);
const pt = (v: number) => `${v}pt`;

function sectionsOf(root: ParentNode): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>("section.docx"));
}

function drawingContainers(root: ParentNode): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (const section of sectionsOf(root)) {
    const article = section.querySelector(":scope > article");
    if (!article) continue;
    for (const el of Array.from(article.querySelectorAll<HTMLElement>("*"))) {
      const s = el.style;
      if (s.position === "relative" && (s.textIndent === "0px" || s.textIndent === "0") && (s.display === "block" || s.display === "inline-block")) out.push(el);
    }
  }
  return out;
}

function hasContent(el: HTMLElement): boolean {
  return !!el.querySelector("img, svg, iframe, canvas, image") || /\S/.test(el.textContent ?? "");
}

function paragraphBlock(doc: Document, p: TextBoxParagraph): HTMLElement {
  const block = doc.createElement("div");
  const s = block.style;
  s.whiteSpace = "pre-wrap";
  if (p.align) s.textAlign = p.align === "both" ? "justify" : p.align === "start" ? "left" : p.align === "end" ? "right" : p.align;
  s.marginTop = pt(p.marginTopPt ?? 0);
  s.marginBottom = pt(p.marginBottomPt ?? 0);
  if (p.marginLeftPt !== undefined) s.marginLeft = pt(p.marginLeftPt);
  if (p.marginRightPt !== undefined) s.marginRight = pt(p.marginRightPt);
  if (p.textIndentPt !== undefined) s.textIndent = pt(p.textIndentPt);
  if (p.lineHeight) s.lineHeight = p.lineHeight;
  for (const run of p.runs) {
    const span = doc.createElement("span");
    span.textContent = run.text;
    if (run.bold) span.style.fontWeight = "bold";
    if (run.italic) span.style.fontStyle = "italic";
    if (run.underline) span.style.textDecoration = "underline";
    if (run.color) span.style.color = run.color;
    if (run.fontFamily) span.style.fontFamily = run.fontFamily;
    if (run.fontSizePt !== undefined) span.style.fontSize = pt(run.fontSizePt);
    block.appendChild(span);
  }
  return block;
}

// A box in place of a text box or simple shape that the library rendered empty.
function replacementBox(doc: Document, d: DrawingModel, kind: "textbox" | "shape"): HTMLElement {
  const box = doc.createElement("div");
  box.className = "docx-textbox-fallback";
  box.setAttribute("data-vesk-docx-fallback", kind);
  const s = box.style;
  s.boxSizing = "border-box";
  s.width = d.widthPt !== undefined ? pt(d.widthPt) : "100%";
  s.height = d.heightPt !== undefined ? pt(d.heightPt) : "100%";
  s.overflow = "hidden";
  s.background = d.fill ?? "transparent";
  if (d.presetGeometry === "line") {
    s.height = "0";
    s.borderTop = `${pt(d.outlineWidthPt ?? 0.75)} solid ${d.outline ?? "currentColor"}`;
  } else if (d.outline) {
    s.border = `${pt(d.outlineWidthPt ?? 0.75)} solid ${d.outline}`;
  }
  if (d.presetGeometry === "roundRect") s.borderRadius = "8pt";
  if (d.presetGeometry === "ellipse") s.borderRadius = "50%";
  s.paddingTop = pt(d.insetTopPt ?? 3.6);
  s.paddingBottom = pt(d.insetBottomPt ?? 3.6);
  s.paddingLeft = pt(d.insetLeftPt ?? 7.2);
  s.paddingRight = pt(d.insetRightPt ?? 7.2);
  if (d.verticalAnchor === "ctr" || d.verticalAnchor === "b") {
    s.display = "flex";
    s.flexDirection = "column";
    s.justifyContent = d.verticalAnchor === "ctr" ? "center" : "flex-end";
  }
  for (const p of d.paragraphs) box.appendChild(paragraphBlock(doc, p));
  return box;
}

const borderCss = (b: Border) => `${pt(b.widthPt)} ${b.style} ${b.color ?? "currentColor"}`;

export function applyDocxFidelity(root: HTMLElement, model: DocxFidelity): FidelityCounts {
  const doc = root.ownerDocument;
  const counts: FidelityCounts = {
    drawingsMatched: 0,
    textboxesRecovered: 0,
    shapesRecovered: 0,
    notesStyled: 0,
    headingsAnnotated: 0,
    listsAnnotated: 0,
    tablesAnnotated: 0,
    pageGeometryFixed: 0,
    tableCellsFixed: 0,
  };

  root.querySelectorAll("style[data-vesk-docx-fidelity]").forEach((s) => s.remove());
  const style = doc.createElement("style");
  style.setAttribute("data-vesk-docx-fidelity", "");
  style.textContent = `${model.themeCss ?? ""}${NOTES_CSS}`;
  root.prepend(style);

  const sections = sectionsOf(root);
  sections.forEach((section, k) => {
    const m = model.sections[Math.min(k, model.sections.length - 1)];
    if (!m) return;
    const s = section.style;
    let fixed = false;
    if (!s.width) {
      s.width = pt(m.widthPt);
      fixed = true;
    }
    if (!s.height && !s.minHeight) {
      s.minHeight = pt(m.heightPt);
      fixed = true;
    }
    for (const side of SIDES) {
      const key = `padding${cap(side)}` as "paddingTop";
      if (!s[key]) {
        s[key] = pt(m[`margin${cap(side)}Pt` as "marginTopPt"]);
        fixed = true;
      }
    }
    if (fixed) counts.pageGeometryFixed += 1;
  });

  const containers = drawingContainers(root);
  for (let i = 0; i < Math.min(containers.length, model.drawings.length); i++) {
    const el = containers[i];
    const d = model.drawings[i];
    counts.drawingsMatched += 1;
    el.classList.add("docx-drawing");
    el.setAttribute("data-docx-wrap", d.wrap);
    if (d.distanceTopPt !== undefined) el.style.marginTop = pt(d.distanceTopPt);
    if (d.distanceRightPt !== undefined) el.style.marginRight = pt(d.distanceRightPt);
    if (d.distanceBottomPt !== undefined) el.style.marginBottom = pt(d.distanceBottomPt);
    if (d.distanceLeftPt !== undefined) el.style.marginLeft = pt(d.distanceLeftPt);
    if (["square", "tight", "through"].includes(d.wrap) && (d.alignX === "left" || d.alignX === "right")) el.style.cssFloat = d.alignX;
    if (d.behindDocument) {
      el.style.zIndex = "0";
      el.style.pointerEvents = "none";
    }
    if (hasContent(el)) continue;
    const shape = ["rect", "roundRect", "ellipse", "line"].includes(d.presetGeometry ?? "") && (d.presetGeometry === "line" || !!d.fill || !!d.outline);
    if (d.paragraphs.length > 0) {
      el.appendChild(replacementBox(doc, d, "textbox"));
      counts.textboxesRecovered += 1;
    } else if (shape) {
      el.appendChild(replacementBox(doc, d, "shape"));
      counts.shapesRecovered += 1;
    }
  }

  for (const section of sections) {
    for (const list of Array.from(section.querySelectorAll(":scope > ol"))) {
      list.classList.add("docx-notes");
      list.setAttribute("aria-label", "Footnotes or endnotes");
      counts.notesStyled += 1;
    }
  }

  for (const p of Array.from(root.querySelectorAll<HTMLElement>("p[class]"))) {
    for (const cls of Array.from(p.classList)) {
      const heading = /^docx_(?:heading|title)(?:_?(\d))?$/i.exec(cls);
      if (heading) {
        p.setAttribute("role", "heading");
        p.setAttribute("aria-level", heading[1] ?? "1");
        counts.headingsAnnotated += 1;
        break;
      }
    }
    const num = Array.from(p.classList).find((c) => c.includes("docx-num-"));
    if (num) {
      p.setAttribute("role", "listitem");
      const level = /docx-num-[^-]*-(\d+)/.exec(num);
      if (level) p.setAttribute("data-docx-list-level", level[1]);
      counts.listsAnnotated += 1;
    }
  }

  const tables = Array.from(root.querySelectorAll<HTMLTableElement>("section.docx table"));
  tables.forEach((table, k) => {
    table.setAttribute("data-vesk-docx-table", "1");
    if (!table.getAttribute("role")) table.setAttribute("role", "table");
    counts.tablesAnnotated += 1;
    const m = model.tables[k];
    if (!m) return;
    Array.from(table.rows).forEach((row, r) => {
      Array.from(row.cells).forEach((cell, c) => {
        const f = m.rows[r]?.[c];
        if (!f) return;
        let fixed = false;
        for (const side of SIDES) {
          const b = f.borders[side];
          if (b) {
            cell.style.setProperty(`border-${side}`, borderCss(b));
            fixed = true;
          }
          const pad = f.padding[side];
          if (pad !== undefined && !cell.style.getPropertyValue(`padding-${side}`)) {
            cell.style.setProperty(`padding-${side}`, pt(pad));
            fixed = true;
          }
        }
        if (f.fill && !cell.style.backgroundColor && !cell.style.background) {
          cell.style.backgroundColor = f.fill;
          fixed = true;
        }
        if (fixed) counts.tableCellsFixed += 1;
      });
    });
  });
  return counts;
}
