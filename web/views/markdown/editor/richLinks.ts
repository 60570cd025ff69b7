// Rich links (a paragraph holding only a link titled "vesk:<kind>") and the plain-link operations behind the
// link toolbar and the display picker. Every operation takes the range or block it was offered and re-reads
// it: when the link or paragraph changed meanwhile, it returns null and the caller shows its notice.

import type { Mark, MarkType, Node as ProseNode } from "@milkdown/kit/prose/model";
import { TextSelection, type EditorState, type Transaction } from "@milkdown/kit/prose/state";
import { findPageTitle } from "./pageTitle";
import { safeHttpHref } from "./urlRules";

export type RichLinkKind = "bookmark" | "audio" | "video" | "file";
export const RICH_LINK_KINDS: readonly RichLinkKind[] = ["bookmark", "audio", "video", "file"];

export interface RichLinkValue {
  href: string;
  label: string;
  title: string;
}

export type RichLinkRefusal = "empty" | "unsafe" | "unsupported";
export type RichLinkCheck = { ok: true; value: RichLinkValue } | { ok: false; reason: RichLinkRefusal };

export interface LinkRange {
  from: number;
  to: number;
  href: string;
  title: string | null;
  label: string;
}

const CONTROL = /[\u0000-\u001f\u007f]/;
const CONTROL_RUN = /[\s\u0000-\u001f\u007f]*[\u0000-\u001f\u007f][\s\u0000-\u001f\u007f]*/g;
const SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):/;
const DRIVE = /^[A-Za-z]:[/\\]/;
const MEDIA_SCHEMES = new Set(["http", "https", "file", "asset"]);
const FALLBACK_LABEL: Record<Exclude<RichLinkKind, "bookmark">, string> = { audio: "Audio", video: "Video", file: "File" };

function parsedUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

function withoutWww(host: string): string {
  return host.replace(/^www\./i, "");
}

/** The host name of an address without a leading "www."; the address itself when it has none. */
export function displayHost(address: string): string {
  const url = parsedUrl(address);
  return url && url.hostname ? withoutWww(url.hostname) : address;
}

function lastSegment(text: string): string | null {
  const parts = text.split(/[/\\]/).filter((s) => s !== "");
  return parts.length ? parts[parts.length - 1] : null;
}

function derivedLabel(kind: Exclude<RichLinkKind, "bookmark">, href: string, hasScheme: boolean): string {
  const url = hasScheme ? parsedUrl(href) : null;
  if (url) {
    const segment = lastSegment(url.pathname);
    if (segment !== null) {
      try {
        return decodeURIComponent(segment);
      } catch {
        // Falls back to the address's own last segment.
      }
    } else return FALLBACK_LABEL[kind];
  }
  return lastSegment(href) ?? FALLBACK_LABEL[kind];
}

// A label goes into one paragraph: a line break or other control character in it would split or bend the
// block, so each run holding one becomes a single blank.
function cleanLabel(label: string): string {
  return label.replace(CONTROL_RUN, " ").trim();
}

/** The stored form of a rich link of `kind` made from what the user typed, or why it is refused. */
export function richLinkValue(kind: RichLinkKind, address: string, label: string): RichLinkCheck {
  let href = address.trim();
  if (href === "") return { ok: false, reason: "empty" };
  if (CONTROL.test(href)) return { ok: false, reason: "unsafe" };
  if (kind === "bookmark" && !SCHEME.test(href)) href = "https://" + href;
  const matched = DRIVE.test(href) ? null : SCHEME.exec(href);
  const scheme = matched ? matched[1].toLowerCase() : null;
  // Script and inline-data addresses are refused in every address field, not only as unsupported.
  if (scheme === "javascript" || scheme === "vbscript" || scheme === "data") return { ok: false, reason: "unsafe" };
  const url = scheme ? parsedUrl(href) : null;
  if (url && (url.username !== "" || url.password !== "")) return { ok: false, reason: "unsafe" };
  let text = cleanLabel(label);
  if (kind === "bookmark") {
    if ((scheme !== "http" && scheme !== "https") || !url || url.hostname === "") return { ok: false, reason: "unsupported" };
    href = url.href;
    if (text === "") text = withoutWww(url.hostname);
  } else {
    if (scheme !== null && !MEDIA_SCHEMES.has(scheme)) return { ok: false, reason: "unsupported" };
    if (text === "") text = derivedLabel(kind, href, scheme !== null);
  }
  return { ok: true, value: { href, label: text, title: `vesk:${kind}` } };
}

/** The rich-link kind of a link title, or null. */
export function richLinkKindOfTitle(title: unknown): RichLinkKind | null {
  if (typeof title !== "string" || !title.startsWith("vesk:")) return null;
  const kind = title.slice(5);
  return (RICH_LINK_KINDS as readonly string[]).includes(kind) ? (kind as RichLinkKind) : null;
}

function linkType(state: EditorState): MarkType | null {
  return state.schema.marks.link ?? null;
}

function linkOf(node: ProseNode, type: MarkType): Mark | undefined {
  return node.marks.find((m) => m.type === type);
}

/** The kind of a paragraph that has content and whose every child carries a link titled "vesk:" + one kind. */
export function richLinkKindOf(node: ProseNode): RichLinkKind | null {
  if (node.type.name !== "paragraph" || node.childCount === 0) return null;
  let kind: RichLinkKind | null = null;
  for (let i = 0; i < node.childCount; i++) {
    const link = node.child(i).marks.find((m) => m.type.name === "link");
    const k = link ? richLinkKindOfTitle(link.attrs.title) : null;
    if (!k || (kind !== null && k !== kind)) return null;
    kind = k;
  }
  return kind;
}

/**
 * A fresh plain link mark for `range.href` when every text node overlapping the range carries a link with
 * exactly that address and no title (at least one such node); else null: the link changed.
 */
export function plainLinkMark(state: EditorState, range: { from: number; to: number; href: string }): Mark | null {
  const type = linkType(state);
  const size = state.doc.content.size;
  if (!type || range.from < 0 || range.to > size || range.from >= range.to) return null;
  let seen = 0;
  let ok = true;
  state.doc.nodesBetween(range.from, range.to, (node) => {
    if (!ok) return false;
    if (!node.isText) return true;
    const link = linkOf(node, type);
    if (!link || link.attrs.href !== range.href || link.attrs.title) ok = false;
    else seen++;
    return false;
  });
  return ok && seen > 0 ? type.create({ href: range.href, title: null }) : null;
}

function sameTextblock(state: EditorState, from: number, to: number): boolean {
  const $from = state.doc.resolve(from);
  return $from.parent.isTextblock && $from.sameParent(state.doc.resolve(to));
}

/**
 * Links the selected text to `href`, or with a caret inserts the address as linked text. A selection over
 * several blocks is replaced by the linked address, as a paste would replace it. Null when the address is
 * not a safe http(s) address or the caret's block takes no links.
 */
export function insertLink(state: EditorState, href: string): { tr: Transaction; from: number; to: number } | null {
  const type = linkType(state);
  const safe = safeHttpHref(href);
  if (!type || safe === null) return null;
  const { from, to, empty, $from } = state.selection;
  if (!$from.parent.isTextblock || !$from.parent.type.allowsMarkType(type)) return null;
  const mark = type.create({ href: safe, title: null });
  if (!empty && sameTextblock(state, from, to) && state.doc.textBetween(from, to).trim() !== "") {
    const tr = state.tr.removeMark(from, to, type).addMark(from, to, mark);
    return { tr, from, to };
  }
  const marks = mark.addToSet(($from.marksAcross(state.doc.resolve(to)) ?? $from.marks()).filter((m) => m.type !== type));
  const tr = state.tr.replaceWith(from, to, state.schema.text(safe, marks));
  const end = from + safe.length;
  tr.setSelection(TextSelection.create(tr.doc, end)).setStoredMarks(marks.filter((m) => m.type !== type));
  return { tr: tr.scrollIntoView(), from, to: end };
}

/** The range's text replaced by the trimmed label, still carrying the link; null when the link changed. */
export function relabelLink(state: EditorState, range: { from: number; to: number; href: string }, label: string): Transaction | null {
  const text = label.trim();
  if (text === "" || CONTROL.test(text)) return null;
  const mark = plainLinkMark(state, range);
  if (!mark || !sameTextblock(state, range.from, range.to)) return null;
  const others = state.doc.resolve(range.from + 1).marks().filter((m) => m.type !== mark.type);
  const tr = state.tr.replaceWith(range.from, range.to, state.schema.text(text, mark.addToSet(others)));
  return tr.setSelection(TextSelection.create(tr.doc, range.from + text.length));
}

/** Whether the range is the whole content of one paragraph (a link that may become a web bookmark). */
export function isWholeParagraph(state: EditorState, range: { from: number; to: number }): boolean {
  if (range.from < 1 || range.to > state.doc.content.size || range.from >= range.to) return false;
  const $from = state.doc.resolve(range.from);
  return $from.parent.type.name === "paragraph" && $from.parentOffset === 0 && $from.sameParent(state.doc.resolve(range.to)) && range.to === $from.end();
}

/** The paragraph that is exactly the link becomes a web bookmark labelled `label`; null when it changed. */
export function linkToBookmark(state: EditorState, range: { from: number; to: number; href: string }, label: string): Transaction | null {
  const text = cleanLabel(label);
  const mark = plainLinkMark(state, range);
  if (!mark || text === "" || !isWholeParagraph(state, range)) return null;
  const bookmark = mark.type.create({ href: range.href, title: "vesk:bookmark" });
  const $from = state.doc.resolve(range.from);
  const para = state.schema.nodes.paragraph.create($from.parent.attrs, state.schema.text(text, [bookmark]));
  return state.tr.replaceWith($from.before(), $from.after(), para);
}

/** The link under `pos`, grown over its neighbours with the same address and title; null when none. */
export function linkAt(state: EditorState, pos: number): LinkRange | null {
  const type = linkType(state);
  if (!type || pos < 0 || pos > state.doc.content.size) return null;
  const $pos = state.doc.resolve(pos);
  const parent = $pos.parent;
  if (!parent.isTextblock || parent.childCount === 0) return null;
  const linked = (i: number) => {
    if (i < 0 || i >= parent.childCount) return undefined;
    const link = linkOf(parent.child(i), type);
    return link && typeof link.attrs.href === "string" ? link : undefined;
  };
  let index = $pos.index();
  if (!linked(index) && $pos.textOffset === 0 && linked(index - 1)) index--;
  const mark = linked(index);
  if (!mark) return null;
  const same = (i: number) => {
    const l = linked(i);
    return !!l && l.attrs.href === mark.attrs.href && (l.attrs.title ?? null) === (mark.attrs.title ?? null);
  };
  let first = index;
  while (same(first - 1)) first--;
  let last = index;
  while (same(last + 1)) last++;
  const start = $pos.start();
  let from = start;
  for (let i = 0; i < first; i++) from += parent.child(i).nodeSize;
  let to = from;
  for (let i = first; i <= last; i++) to += parent.child(i).nodeSize;
  return { from, to, href: mark.attrs.href as string, title: (mark.attrs.title as string | null) ?? null, label: state.doc.textBetween(from, to) };
}

/** The range's link pointed at a new safe http(s) address; null when refused or the link changed. */
export function retargetLink(state: EditorState, range: { from: number; to: number; href: string }, address: string): Transaction | null {
  const href = safeHttpHref(address);
  const mark = plainLinkMark(state, range);
  if (href === null || !mark) return null;
  return state.tr.removeMark(range.from, range.to, mark.type).addMark(range.from, range.to, mark.type.create({ href, title: null }));
}

/** The range's link removed; null when the link changed. */
export function unlink(state: EditorState, range: { from: number; to: number; href: string }): Transaction | null {
  const mark = plainLinkMark(state, range);
  return mark ? state.tr.removeMark(range.from, range.to, mark.type) : null;
}

// The paragraph at `pos` when it is still `size` long and every piece of it is text linked with `title`.
function richParagraphAt(state: EditorState, pos: number, size: number, title: string): ProseNode | null {
  const type = linkType(state);
  if (!type || pos < 0 || pos >= state.doc.content.size) return null;
  const node = state.doc.nodeAt(pos);
  if (!node || node.nodeSize !== size || node.type.name !== "paragraph" || node.textContent === "") return null;
  for (let i = 0; i < node.childCount; i++) {
    const child = node.child(i);
    if (!child.isText || linkOf(child, type)?.attrs.title !== title) return null;
  }
  return node;
}

/** A rich link's address replaced; its text stays as the label. Null when refused or the block changed. */
export function editRichLinkSource(state: EditorState, kind: RichLinkKind, pos: number, size: number, address: string): Transaction | null {
  const title = `vesk:${kind}`;
  const node = richParagraphAt(state, pos, size, title);
  if (!node) return null;
  const checked = richLinkValue(kind, address, node.textContent);
  if (!checked.ok) return null;
  const mark = state.schema.marks.link.create({ href: checked.value.href, title });
  return state.tr.replaceWith(pos + 1, pos + size - 1, state.schema.text(checked.value.label, [mark]));
}

/** A web bookmark shown as a plain text link to the same address; null when it changed. */
export function bookmarkToPlainLink(state: EditorState, pos: number, size: number): Transaction | null {
  const type = linkType(state);
  if (!type || pos < 0 || pos >= state.doc.content.size) return null;
  const node = state.doc.nodeAt(pos);
  if (!node || node.nodeSize !== size || node.type.name !== "paragraph" || node.textContent === "" || node.childCount === 0) return null;
  const first = linkOf(node.child(0), type);
  if (!first || first.attrs.title !== "vesk:bookmark") return null;
  const href = first.attrs.href as string;
  if (safeHttpHref(href) === null) return null;
  const para = node.type.create(node.attrs, state.schema.text(node.textContent, [type.create({ href, title: null })]));
  return state.tr.replaceWith(pos, pos + size, para);
}

export type DialogTarget = { ok: true; tr: Transaction; pos: number; replaceNodeSize: number } | { ok: false; reason: "title" | "not-text" };

/**
 * Where a rich-link dialog opened at the cursor puts its block: the cursor's textblock, emptied into a
 * plain paragraph with the cursor in it. Refused on the page title and outside a textblock.
 */
export function richLinkDialogTarget(state: EditorState): DialogTarget {
  const { $from } = state.selection;
  const depth = $from.parent.isTextblock ? $from.depth : 1;
  if (depth < 1 || $from.depth < depth) return { ok: false, reason: "not-text" };
  const node = $from.node(depth);
  const pos = $from.before(depth);
  if (depth === 1 && findPageTitle(state.doc)?.index === $from.index(0)) return { ok: false, reason: "title" };
  if (!node.isTextblock) return { ok: false, reason: "not-text" };
  const para = state.schema.nodes.paragraph.create();
  const tr = state.tr.replaceWith(pos, pos + node.nodeSize, para);
  tr.setSelection(TextSelection.create(tr.doc, pos + 1));
  return { ok: true, tr, pos, replaceNodeSize: para.nodeSize };
}

/**
 * The dialog's block: `replaceNodeSize` from `pos` replaced by a paragraph holding the label linked to the
 * address with the kind's title, an empty paragraph after it unless one follows, the cursor in that one.
 */
export function insertRichLinkBlock(state: EditorState, pos: number, replaceNodeSize: number, value: RichLinkValue): Transaction | null {
  const type = linkType(state);
  const { doc } = state;
  if (!type || pos < 0 || pos > doc.content.size || value.label === "") return null;
  const $pos = doc.resolve(pos);
  if (replaceNodeSize > 0) {
    const node = doc.nodeAt(pos);
    if (!node || node.nodeSize !== replaceNodeSize) return null;
  }
  const title = findPageTitle(doc);
  if (title && $pos.depth === 0 && pos === title.pos) return null;
  const para = state.schema.nodes.paragraph.create(null, state.schema.text(value.label, [type.create({ href: value.href, title: value.title })]));
  const end = pos + replaceNodeSize;
  const next = doc.resolve(end).nodeAfter;
  const emptyFollows = !!next && next.type.name === "paragraph" && next.content.size === 0;
  const content = emptyFollows ? [para] : [para, state.schema.nodes.paragraph.create()];
  let tr: Transaction;
  try {
    tr = state.tr.replaceWith(pos, end, content);
  } catch {
    return null;
  }
  const after = pos + para.nodeSize + 1;
  if (after > tr.doc.content.size) return null;
  return tr.setSelection(TextSelection.near(tr.doc.resolve(after))).scrollIntoView();
}
