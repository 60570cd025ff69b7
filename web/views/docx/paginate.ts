// Pages by measurement: docx-preview breaks pages only where the document says so, so a section whose
// content is taller than its page is cut into pages here, block by block, and long tables row by row with
// their head rows repeated.

export interface PaginationCounts {
  sectionsBefore: number;
  pagesAfter: number;
  measuredBreaks: number;
  tablesSplit: number;
  oversizedBlocks: number;
  skippedSections: number;
}

const px = (v: string | null | undefined) => {
  const n = parseFloat(v ?? "");
  return Number.isFinite(n) ? n : 0;
};

function pageHeight(section: HTMLElement): number {
  const view = section.ownerDocument.defaultView!;
  const computed = view.getComputedStyle(section);
  return px(computed.minHeight) || px(section.style.minHeight) || px(computed.height) || section.getBoundingClientRect().height;
}

function rowsOf(table: HTMLTableElement): { head: HTMLTableRowElement[]; body: HTMLTableRowElement[] } {
  const head = table.tHead ? Array.from(table.tHead.rows) : [];
  const body = Array.from(table.rows).filter((r) => !head.includes(r));
  return { head, body };
}

// One copy of the table per group of body rows that fits the page, each with the head rows.
function splitTable(table: HTMLTableElement, limit: number): number {
  const rows = Array.from(table.rows);
  if (rows.length < 2) return 0;
  if (rows.some((r) => Array.from(r.cells).some((c) => c.rowSpan > 1))) return 0;
  const { head, body } = rowsOf(table);
  if (body.length < 2) return 0;
  const tableRect = table.getBoundingClientRect();
  const first = rows[0].getBoundingClientRect();
  const last = rows[rows.length - 1].getBoundingClientRect();
  const extra = tableRect.height - (last.bottom - first.top);
  const headHeight = head.reduce((h, r) => h + r.getBoundingClientRect().height, 0);
  const room = limit - headHeight - extra;
  const groups: HTMLTableRowElement[][] = [];
  let current: HTMLTableRowElement[] = [];
  let used = 0;
  for (const row of body) {
    const h = row.getBoundingClientRect().height;
    if (current.length && used + h > room) {
      groups.push(current);
      current = [];
      used = 0;
    }
    current.push(row);
    used += h;
  }
  if (current.length) groups.push(current);
  if (groups.length < 2) return 0;
  const copies = groups.map((group, k) => {
    const copy = table.cloneNode(false) as HTMLTableElement;
    for (const child of Array.from(table.children)) {
      if (child.tagName === "THEAD") {
        const thead = child.cloneNode(true) as HTMLElement;
        if (k > 0) thead.querySelectorAll("tr").forEach((r) => r.setAttribute("data-vesk-repeated-header", "true"));
        copy.appendChild(thead);
      } else if (child.tagName === "TBODY") {
        const tbody = child.cloneNode(false) as HTMLElement;
        for (const row of group) if (row.parentElement === child) tbody.appendChild(row.cloneNode(true));
        if (tbody.childElementCount) copy.appendChild(tbody);
      } else if (child.tagName === "TR") {
        if (group.includes(child as HTMLTableRowElement)) copy.appendChild(child.cloneNode(true));
      } else if (child.tagName !== "TFOOT" || k === groups.length - 1) {
        copy.appendChild(child.cloneNode(true));
      }
    }
    copy.setAttribute("data-vesk-docx-table-chunk", `${k + 1}/${groups.length}`);
    return copy;
  });
  table.replaceWith(...copies);
  return 1;
}

// A copy of the section with its header, footer and everything else but the article's content: copying the
// whole section for every further page would copy the section's content once per page.
function emptyPage(section: HTMLElement, article: HTMLElement): HTMLElement {
  const page = section.cloneNode(false) as HTMLElement;
  for (const child of Array.from(section.childNodes)) page.appendChild(child === article ? article.cloneNode(false) : child.cloneNode(true));
  return page;
}

export function paginateDocx(root: HTMLElement): PaginationCounts {
  const sections = Array.from(root.querySelectorAll<HTMLElement>("section.docx"));
  if (sections.some((s) => s.hasAttribute("data-vesk-docx-page"))) {
    return { sectionsBefore: sections.length, pagesAfter: sections.length, measuredBreaks: 0, tablesSplit: 0, oversizedBlocks: 0, skippedSections: 0 };
  }
  const pagination = startPagination();
  pagination.paginate(sections);
  return pagination.counts;
}

export interface Pagination {
  readonly counts: PaginationCounts;
  // Cuts these sections, the next ones of the document in order, into pages.
  paginate(sections: readonly HTMLElement[]): void;
}

// Pagination in turns, so the view can cut and show the first section's pages before the rest of the
// document is in place: page and section numbers run on from one turn to the next.
export function startPagination(): Pagination {
  const counts: PaginationCounts = { sectionsBefore: 0, pagesAfter: 0, measuredBreaks: 0, tablesSplit: 0, oversizedBlocks: 0, skippedSections: 0 };
  let pageNumber = 0;
  const paginate = (sections: readonly HTMLElement[]) => {
    const first = counts.sectionsBefore;
    counts.sectionsBefore += sections.length;
    sections.forEach((section, at) => {
      const index = first + at;
      const view = section.ownerDocument.defaultView!;
      const article = section.querySelector<HTMLElement>(":scope > article");
      const H = pageHeight(section);
      const computed = view.getComputedStyle(section);
      const L = H - px(computed.paddingTop) - px(computed.paddingBottom);
      const mark = (page: HTMLElement) => {
        page.setAttribute("data-vesk-docx-page", String(++pageNumber));
        page.setAttribute("data-vesk-docx-source-section", String(index + 1));
        if (H > 0) page.style.minHeight = `${H}px`;
      };
      if (!article || !(H > 0) || !(L > 0)) {
        counts.skippedSections += 1;
        mark(section);
        return;
      }
      for (const table of Array.from(article.querySelectorAll<HTMLTableElement>(":scope > table"))) {
        if (table.getBoundingClientRect().height > L + 1) counts.tablesSplit += splitTable(table, L);
      }
      const top = article.getBoundingClientRect().top;
      const groups: Element[][] = [];
      let group: Element[] = [];
      let pageTop = 0;
      for (const block of Array.from(article.children)) {
        const rect = block.getBoundingClientRect();
        const blockTop = rect.top - top;
        const blockBottom = Math.max(rect.bottom - top, blockTop + rect.height);
        if (rect.height > L + 1) counts.oversizedBlocks += 1;
        if (group.length === 0) pageTop = blockTop;
        else if (blockBottom - pageTop > L + 1) {
          groups.push(group);
          group = [];
          pageTop = blockTop;
        }
        group.push(block);
      }
      if (group.length) groups.push(group);
      if (groups.length <= 1) {
        mark(section);
        return;
      }
      counts.measuredBreaks += groups.length - 1;
      const pages = [section];
      for (let k = 1; k < groups.length; k++) pages.push(emptyPage(section, article));
      pages.forEach((page, k) => {
        const pageArticle = page.querySelector<HTMLElement>(":scope > article")!;
        if (k > 0) pageArticle.replaceChildren(...groups[k]);
        else for (const block of groups.slice(1).flat()) block.remove();
        if (k < pages.length - 1) page.querySelectorAll(".docx-footnotes, .docx-endnotes").forEach((n) => n.remove());
        mark(page);
      });
      section.after(...pages.slice(1));
    });
    counts.pagesAfter = pageNumber;
  };
  return { counts, paginate };
}
