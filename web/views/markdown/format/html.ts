// Escaping, canonical element text and an inert HTML fragment parser shared by the island readers and writers.

export function escapeText(text: string): string {
  return text.replace(/[&<>]/g, (c) => (c === "&" ? "&amp;" : c === "<" ? "&lt;" : "&gt;"));
}

export function escapeAttr(value: string): string {
  return value.replace(/[&<>"]/g, (c) => (c === "&" ? "&amp;" : c === "<" ? "&lt;" : c === ">" ? "&gt;" : "&quot;"));
}

// Text inside a controlled block is kept on one source line: a line break written raw would be indented by
// the layout writer on every save, and a blank line would end the HTML block in the Markdown document.
export function escapeBlockText(text: string): string {
  return escapeText(text).replace(/\r/g, "&#13;").replace(/\n/g, "&#10;");
}

export type Attr = readonly [name: string, value: string];

export function openTag(tag: string, attrs: readonly Attr[] = []): string {
  let out = "<" + tag;
  for (const [name, value] of attrs) out += " " + name + '="' + escapeAttr(value) + '"';
  return out + ">";
}

export function canonicalElement(tag: string, attrs: readonly Attr[], content: string): string {
  return openTag(tag, attrs) + content + "</" + tag + ">";
}

let inertDocument: Document | null = null;

// A document that never loads images or runs scripts: parsed islands and rendered HTML live here.
export function inertDoc(): Document {
  if (!inertDocument) inertDocument = document.implementation.createHTMLDocument("");
  return inertDocument;
}

export function parseFragment(html: string): DocumentFragment {
  const template = inertDoc().createElement("template");
  template.innerHTML = html;
  return template.content;
}

const HTML_SPACE = /^[ \t\n\f\r]*$/;

export function isBlankText(node: Node): boolean {
  return node.nodeType === 3 && HTML_SPACE.test(node.nodeValue ?? "");
}

// The child elements, when every other child is white-space text; otherwise none.
export function elementChildren(el: Element | DocumentFragment): Element[] {
  const out: Element[] = [];
  for (let n = el.firstChild; n; n = n.nextSibling) {
    if (n.nodeType === 1) out.push(n as Element);
    else if (!isBlankText(n)) return [];
  }
  return out;
}

// The nodes of a fragment that are not white-space text.
export function significantNodes(parent: Node): Node[] {
  const out: Node[] = [];
  for (let n = parent.firstChild; n; n = n.nextSibling) if (!isBlankText(n)) out.push(n);
  return out;
}

export function tagOf(el: Element): string {
  return el.localName.toLowerCase();
}

// True when every attribute of the element is in the list.
export function onlyAttributes(el: Element, allowed: readonly string[]): boolean {
  for (const a of Array.from(el.attributes)) if (!allowed.includes(a.name.toLowerCase())) return false;
  return true;
}

// The single element a text parses to, or nothing.
export function singleElement(html: string): Element | null {
  const nodes = significantNodes(parseFragment(html));
  return nodes.length === 1 && nodes[0].nodeType === 1 ? (nodes[0] as Element) : null;
}

export const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;
export const DRIVE_PATH = /^[A-Za-z]:[\\/]/;
