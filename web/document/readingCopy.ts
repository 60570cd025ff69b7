// Copying out of a rendered document: clean text (table cells joined by tabs, rows by line feeds, no
// control labels) and clean HTML (only structural elements, only safe links) instead of what the web view
// would put on the clipboard from a page full of viewer chrome.

import { invokeCommand } from "../base/ipc";

export interface CopyPayload {
  plain: string;
  html: string;
}

const IGNORE_ATTRIBUTES = ["data-pptx-reflection-layer", "data-reading-copy-ignore"];
const REMOVED = new Set([
  "SCRIPT", "STYLE", "NOSCRIPT", "IFRAME", "OBJECT", "EMBED", "SVG", "CANVAS",
  "BUTTON", "INPUT", "SELECT", "TEXTAREA", "OPTION",
]);
const BLOCKS = new Set(["BLOCKQUOTE", "DIV", "H1", "H2", "H3", "H4", "H5", "H6", "HR", "LI", "OL", "P", "PRE", "UL"]);
const KEPT = new Set([
  "A", "B", "BLOCKQUOTE", "BR", "CODE", "DEL", "DIV", "EM", "H1", "H2", "H3", "H4", "H5", "H6", "HR", "I", "LI",
  "OL", "P", "PRE", "S", "STRONG", "SUB", "SUP", "TABLE", "TBODY", "TD", "TFOOT", "TH", "THEAD", "TR", "U", "UL",
]);
const SAFE_HREF = /^(https?:|mailto:|#)/i;

export function normalizeCopyText(text: string): string {
  return text.replace(/\0/g, "").replace(/\r\n?/g, "\n").normalize("NFC");
}

function tagOf(el: Element): string {
  return el.tagName.toUpperCase();
}

function ignored(el: Element): boolean {
  return IGNORE_ATTRIBUTES.some((a) => el.hasAttribute(a)) || REMOVED.has(tagOf(el));
}

function isCell(node: Node | null): node is Element {
  return !!node && node.nodeType === Node.ELEMENT_NODE && (tagOf(node as Element) === "TD" || tagOf(node as Element) === "TH");
}

function directCells(row: Element): Element[] {
  return Array.from(row.children).filter(isCell);
}

function rowText(row: Element): string {
  return directCells(row)
    .map((cell) => normalizeCopyText(nodeText(cell)))
    .join("\t");
}

function nodeText(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE || node.nodeType === Node.CDATA_SECTION_NODE) return (node as Text).data;
  if (node.nodeType !== Node.ELEMENT_NODE && node.nodeType !== Node.DOCUMENT_FRAGMENT_NODE) return "";
  if (node.nodeType === Node.ELEMENT_NODE) {
    const el = node as Element;
    if (ignored(el)) return "";
    const tag = tagOf(el);
    if (tag === "BR") return "\n";
    if (tag === "TABLE") return Array.from(el.querySelectorAll("tr")).map(rowText).join("\n") + "\n";
    if (tag === "TR") return rowText(el) + "\n";
  }
  let out = "";
  let previous: Node | null = null;
  for (const child of Array.from(node.childNodes)) {
    if (child.nodeType === Node.ELEMENT_NODE) {
      if (isCell(previous) && isCell(child)) out += "\t";
      previous = child;
    }
    out += nodeText(child);
  }
  if (node.nodeType === Node.ELEMENT_NODE && BLOCKS.has(tagOf(node as Element))) out += "\n";
  return out;
}

export function plainTextOf(node: Node): string {
  return normalizeCopyText(nodeText(node))
    .replace(/\n{3,}/g, "\n\n")
    .replace(/^\n+|\n+$/g, "");
}

export function sanitizeCopyHtml(fragment: Node): string {
  const doc = fragment.ownerDocument ?? document;
  const container = doc.createElement("div");
  if (fragment.nodeType === Node.DOCUMENT_FRAGMENT_NODE) container.appendChild(fragment);
  else if (fragment.nodeType === Node.ELEMENT_NODE && tagOf(fragment as Element) === "DIV") {
    while (fragment.firstChild) container.appendChild(fragment.firstChild);
  } else container.appendChild(fragment);
  const elements = Array.from(container.querySelectorAll("*"));
  for (let i = elements.length - 1; i >= 0; i--) {
    const el = elements[i];
    if (!el.isConnected && !container.contains(el)) continue;
    if (ignored(el)) {
      el.remove();
      continue;
    }
    const tag = tagOf(el);
    if (!KEPT.has(tag)) {
      el.replaceWith(...Array.from(el.childNodes));
      continue;
    }
    for (const attr of Array.from(el.attributes)) {
      const name = attr.name.toLowerCase();
      const keep =
        (tag === "A" && name === "href" && SAFE_HREF.test(attr.value.trim())) ||
        ((tag === "TD" || tag === "TH") && (name === "colspan" || name === "rowspan") && /^\d+$/.test(attr.value));
      if (!keep) el.removeAttribute(attr.name);
    }
  }
  return container.innerHTML;
}

function cellOf(node: Node, root: Element): Element | null {
  const el = node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement;
  const cell = el?.closest("td, th") ?? null;
  return cell && root.contains(cell) ? cell : null;
}

// Text of a selection running from one table cell to another of the same table: the first cell from the
// selection start, the last up to its end, the cells between whole; null when the rule does not apply.
function tableCellText(range: Range, root: Element): string | null {
  const startCell = cellOf(range.startContainer, root);
  const endCell = cellOf(range.endContainer, root);
  if (!startCell || !endCell || startCell === endCell) return null;
  const table = startCell.closest("table");
  if (!table || endCell.closest("table") !== table || !root.contains(table)) return null;
  const cells = Array.from(table.querySelectorAll("tr")).flatMap((tr) =>
    directCells(tr).filter((c) => c.closest("table") === table),
  );
  const from = cells.indexOf(startCell);
  const to = cells.indexOf(endCell);
  if (from < 0 || to < 0 || to < from) return null;
  const doc = root.ownerDocument;
  const rows: string[][] = [];
  let lastRow: Element | null = null;
  for (let i = from; i <= to; i++) {
    const cell = cells[i];
    let text: string;
    if (i === from || i === to) {
      const part = doc.createRange();
      part.selectNodeContents(cell);
      if (i === from) part.setStart(range.startContainer, range.startOffset);
      if (i === to) part.setEnd(range.endContainer, range.endOffset);
      text = plainTextOf(part.cloneContents());
    } else text = plainTextOf(cell);
    if (cell.parentElement !== lastRow) {
      rows.push([]);
      lastRow = cell.parentElement;
    }
    rows[rows.length - 1].push(text);
  }
  return rows.map((r) => r.join("\t")).join("\n");
}

export function copyPayloadOf(root: Element, selection: Selection | null = root.ownerDocument.getSelection()): CopyPayload | null {
  if (!selection || selection.rangeCount === 0) return null;
  const doc = root.ownerDocument;
  const holder = doc.createElement("div");
  const texts: string[] = [];
  for (let i = 0; i < selection.rangeCount; i++) {
    const range = selection.getRangeAt(i);
    const ancestor = range.commonAncestorContainer;
    if (ancestor !== root && !root.contains(ancestor)) continue;
    const contents = range.cloneContents();
    texts.push(tableCellText(range, root) ?? plainTextOf(contents));
    holder.appendChild(contents);
  }
  // A selection elsewhere in the page is not this view's to copy.
  if (texts.length === 0) return null;
  let plain = normalizeCopyText(texts.join("\n"));
  if (!plain) plain = normalizeCopyText(selection.toString());
  if (!plain.trim()) return null;
  return { plain, html: sanitizeCopyHtml(holder) };
}

let current: { root: Element } | null = null;

function selectionInside(root: Element): boolean {
  const selection = root.ownerDocument.getSelection();
  if (!selection || selection.isCollapsed || selection.rangeCount === 0) return false;
  const ancestor = selection.getRangeAt(0).commonAncestorContainer;
  return ancestor === root || root.contains(ancestor);
}

export function bindReadingCopy(root: HTMLElement): () => void {
  const doc = root.ownerDocument;
  const track = () => {
    if (selectionInside(root)) current = { root };
    else if (current?.root === root) current = null;
  };
  const onCopy = (e: ClipboardEvent) => {
    const payload = copyPayloadOf(root);
    if (!payload || !e.clipboardData) return;
    e.clipboardData.setData("text/plain", payload.plain);
    if (payload.html.trim()) e.clipboardData.setData("text/html", payload.html);
    e.preventDefault();
  };
  doc.addEventListener("selectionchange", track);
  root.addEventListener("pointerup", track);
  root.addEventListener("keyup", track);
  root.addEventListener("copy", onCopy);
  return () => {
    doc.removeEventListener("selectionchange", track);
    root.removeEventListener("pointerup", track);
    root.removeEventListener("keyup", track);
    root.removeEventListener("copy", onCopy);
    if (current?.root === root) current = null;
  };
}

export const readingCopyDeps: {
  clipboard: () => Clipboard | undefined;
  clipboardItem: () => typeof ClipboardItem | undefined;
  invoke: (name: string, args: Record<string, unknown>) => Promise<unknown>;
} = {
  clipboard: () => (typeof navigator === "undefined" ? undefined : navigator.clipboard),
  clipboardItem: () => (typeof ClipboardItem === "undefined" ? undefined : ClipboardItem),
  invoke: (name, args) => invokeCommand(name, args),
};

export async function copyReadingSelection(): Promise<boolean> {
  if (!current) return false;
  const payload = copyPayloadOf(current.root);
  if (!payload) return false;
  const clipboard = readingCopyDeps.clipboard();
  const Item = readingCopyDeps.clipboardItem();
  // Each route that is missing or fails falls through to the next one.
  const routes: (() => Promise<unknown>)[] = [];
  if (clipboard && Item && typeof clipboard.write === "function") {
    routes.push(() =>
      clipboard.write([
        new Item({
          "text/plain": new Blob([payload.plain], { type: "text/plain" }),
          "text/html": new Blob([payload.html], { type: "text/html" }),
        }),
      ]),
    );
  }
  if (clipboard && typeof clipboard.writeText === "function") routes.push(() => clipboard.writeText(payload.plain));
  routes.push(() => readingCopyDeps.invoke("plugin:clipboard-manager|write_text", { text: payload.plain }));
  for (const route of routes) {
    try {
      await route();
      return true;
    } catch {
      /* next route */
    }
  }
  return false;
}

// Plain text to the clipboard: the web view's clipboard, else the shell's.
export async function writeClipboardText(text: string): Promise<boolean> {
  const clipboard = readingCopyDeps.clipboard();
  try {
    if (!clipboard || typeof clipboard.writeText !== "function") throw new Error("no clipboard");
    await clipboard.writeText(text);
    return true;
  } catch {
    try {
      await readingCopyDeps.invoke("plugin:clipboard-manager|write_text", { text });
      return true;
    } catch {
      return false;
    }
  }
}

// Tests start with no reading selection.
export function resetReadingCopyForTest(): void {
  current = null;
}
