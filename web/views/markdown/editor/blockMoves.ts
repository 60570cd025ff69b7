// Moving whole top-level blocks: the index arithmetic shared by the keyboard moves, the block menu and the
// pointer drag, the move itself, and the pieces of a drag that do not need the editor (ghost, auto-scroll,
// click test).

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { type EditorState, Selection, type Transaction } from "@milkdown/kit/prose/state";
import { findPageTitle } from "./pageTitle";
import { foldedHeadings, foldsAfterMove, setFolds } from "./sectionFolds";

export type MoveDirection = "up" | "down";

function cleanIndices(indices: readonly number[], count: number): number[] {
  return [...new Set(indices.filter((i) => Number.isInteger(i) && i >= 0 && i < count))].sort((a, b) => a - b);
}

export function canMoveBlock(index: number, count: number, protectFirst: boolean, direction: MoveDirection): boolean {
  if (!Number.isInteger(index) || index < 0 || index >= count) return false;
  return direction === "up" ? index > (protectFirst ? 1 : 0) : index < count - 1;
}

// The index the group starts at after moving one step, or null when it cannot move.
export function blockGroupMoveTarget(indices: readonly number[], count: number, protectFirst: boolean, direction: MoveDirection): number | null {
  const valid = cleanIndices(indices, count);
  if (valid.length === 0) return null;
  const first = protectFirst ? 1 : 0;
  if (valid[0] < first) return null;
  const target = direction === "up" ? valid[0] - 1 : valid[0] + 1;
  return target >= first && target <= count - valid.length ? target : null;
}

// Where the dragged blocks start once dropped before or after `target`, counted in the document without them.
export function blockDropIndex(sources: readonly number[], target: number, dropAfter: boolean, count: number, protectFirst: boolean): number {
  const valid = cleanIndices(sources, count);
  const first = protectFirst ? 1 : 0;
  if (valid.length === 0 || !Number.isInteger(target) || target < 0 || target >= count || valid[0] < first) {
    return valid[0] ?? sources[0] ?? first;
  }
  let insertAt = target + (dropAfter ? 1 : 0);
  insertAt -= valid.filter((i) => i < insertAt).length;
  return Math.max(first, Math.min(count - valid.length, insertAt));
}

export interface GroupMove {
  // The top-level indices of the blocks to move, in any order.
  indices: readonly number[];
  // The index the first of them takes in the document without them.
  destination: number;
  newDocument: boolean;
}

// Where each top-level block starts, and the document's end last.
export function blockStarts(doc: ProseNode): number[] {
  const starts: number[] = [];
  let pos = 0;
  for (let i = 0; i < doc.childCount; i++) {
    starts.push(pos);
    pos += doc.child(i).nodeSize;
  }
  starts.push(pos);
  return starts;
}

export function isUnchangedMove(indices: readonly number[], destination: number): boolean {
  const sorted = [...new Set(indices)].sort((a, b) => a - b);
  return sorted.length > 0 && sorted[0] === destination && sorted.every((i, k) => i === destination + k);
}

// "unchanged" when the blocks already stand there; null when the move is refused (a stale index, the page
// title or the protected first block); otherwise the transaction, the caret after the moved blocks.
export function moveBlockGroup(state: EditorState, move: GroupMove): Transaction | "unchanged" | null {
  const { doc } = state;
  const count = doc.childCount;
  const indices = [...new Set(move.indices)].sort((a, b) => a - b);
  if (indices.length === 0 || indices.some((i) => !Number.isInteger(i) || i < 0 || i >= count)) return null;
  const title = findPageTitle(doc);
  if (indices.some((i) => i === title?.index || (move.newDocument && i === 0))) return null;
  const rest = count - indices.length;
  if (!Number.isInteger(move.destination) || move.destination < (move.newDocument ? 1 : 0) || move.destination > rest) return null;
  if (isUnchangedMove(indices, move.destination)) return "unchanged";
  const starts = blockStarts(doc);
  const moved = indices.map((i) => doc.child(i));
  const tr = state.tr;
  for (let k = indices.length - 1; k >= 0; k--) tr.delete(starts[indices[k]], starts[indices[k] + 1]);
  let at = 0;
  for (let i = 0; i < move.destination; i++) at += tr.doc.child(i).nodeSize;
  tr.insert(at, moved);
  // Folded headings among the moved blocks stay folded at their new places, in the same step.
  const folds = foldedHeadings(state);
  if (folds.length) setFolds(tr, foldsAfterMove(tr, indices.map((i) => ({ pos: starts[i], nodeSize: doc.child(i).nodeSize })), at, folds));
  const end = at + moved.reduce((size, node) => size + node.nodeSize, 0);
  tr.setSelection(Selection.near(tr.doc.resolve(end), -1));
  return tr.scrollIntoView();
}

// ---- the pointer drag ----

export const DRAG_THRESHOLD_PX = 4;
export const CLICK_MAX_MS = 650;

export interface PointerMoment {
  x: number;
  y: number;
  time: number;
}

export function movedBeyondThreshold(start: PointerMoment, x: number, y: number): boolean {
  return Math.hypot(x - start.x, y - start.y) > DRAG_THRESHOLD_PX;
}

export function isHandleClick(start: PointerMoment, end: PointerMoment): boolean {
  const elapsed = end.time - start.time;
  return !movedBeyondThreshold(start, end.x, end.y) && elapsed >= 0 && elapsed <= CLICK_MAX_MS;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export function isNearHost(x: number, y: number, rect: Box, tolerance = 48): boolean {
  return x >= rect.left - tolerance && x <= rect.right + tolerance && y >= rect.top - tolerance && y <= rect.bottom + tolerance;
}

// Pixels per frame; negative scrolls up.
export function dragAutoScrollSpeed(y: number, top: number, bottom: number, edge = 72, maximum = 18): number {
  const clamp = (a: number) => Math.max(0, Math.min(1, a));
  if (y < top + edge) return -maximum * clamp((top + edge - y) / edge) ** 2;
  if (y > bottom - edge) return maximum * clamp((y - (bottom - edge)) / edge) ** 2;
  return 0;
}

export function ghostPosition(pointerX: number, pointerY: number, ghost: { width: number; height: number }, win: { width: number; height: number }): { x: number; y: number } {
  const width = ghost.width || 260;
  const height = ghost.height || 96;
  return {
    x: Math.max(12, Math.min(win.width - width - 12, pointerX + 18)),
    y: Math.max(10, Math.min(win.height - height - 10, pointerY - 19)),
  };
}

const STATE_CLASSES = ["block-selected-single", "block-selected-multi", "block-drag-source", "block-drag-target", "block-menu-target"];
const INTERACTIVE =
  "button, input, textarea, select, audio, video, iframe, object, embed, canvas, [data-vesk-drag-sensitive], [contenteditable='true'], [role='button'], [role='menu'], .milkdown-block-handle";
const STRIPPED_ATTRS = ["id", "name", "tabindex", "contenteditable", "autofocus", "aria-controls", "aria-describedby", "aria-labelledby", "aria-owns", "aria-activedescendant", "href", "srcdoc"];
export const GHOST_TEXT_LIMIT = 360;
const GHOST_ELEMENT_LIMIT = 120;
const GHOST_PREVIEWS = 3;

function pick(lang: string, en: string, zh: string): string {
  return lang === "en" ? en : zh;
}

// Cuts the clone's text to the limit; true when something was cut.
function limitCloneText(clone: HTMLElement): boolean {
  if (clone.getElementsByTagName("*").length > GHOST_ELEMENT_LIMIT) {
    const text = (clone.textContent ?? "").replace(/\s+/g, " ").trim();
    const cut = text.length > GHOST_TEXT_LIMIT;
    clone.replaceChildren(document.createTextNode(cut ? text.slice(0, GHOST_TEXT_LIMIT) + "…" : text));
    return cut;
  }
  const walker = document.createTreeWalker(clone, NodeFilter.SHOW_TEXT);
  let left = GHOST_TEXT_LIMIT;
  let cut = false;
  for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
    const text = node.data;
    if (cut) {
      node.data = "";
    } else if (text.length > left) {
      node.data = text.slice(0, left).trimEnd() + "…";
      cut = true;
    } else {
      left -= text.length;
    }
  }
  return cut;
}

function ghostClone(source: Element): { clone: HTMLElement; cut: boolean } {
  const clone = source.cloneNode(true) as HTMLElement;
  clone.classList.remove(...STATE_CLASSES);
  for (const el of Array.from(clone.querySelectorAll(INTERACTIVE))) el.remove();
  for (const el of [clone, ...Array.from(clone.querySelectorAll("*"))]) {
    for (const name of STRIPPED_ATTRS) el.removeAttribute(name);
    (el as HTMLElement).draggable = false;
    el.setAttribute("draggable", "false");
  }
  clone.classList.add("editor-block-drag-ghost__block");
  return { clone, cut: limitCloneText(clone) };
}

export function createDragGhost(sources: readonly Element[], sourceWidth: number, viewportWidth: number, lang: string): HTMLElement {
  const ghost = document.createElement("div");
  ghost.className = "editor-block-drag-ghost";
  ghost.setAttribute("aria-hidden", "true");
  ghost.style.width = `${Math.min(Math.max(280, Math.round(sourceWidth)), Math.max(1, Math.round(viewportWidth) - 32))}px`;
  const grip = document.createElement("div");
  grip.className = "editor-block-drag-ghost__grip";
  const body = document.createElement("div");
  body.className = "editor-block-drag-ghost__body";
  const n = sources.length;
  if (n > 1) {
    const count = document.createElement("div");
    count.className = "editor-block-drag-ghost__count";
    count.textContent = pick(lang, `${n} blocks`, `${n} 个区块`);
    body.appendChild(count);
  }
  const preview = document.createElement("div");
  preview.className = "editor-block-drag-ghost__preview";
  let truncated = n > GHOST_PREVIEWS;
  for (const source of sources.slice(0, GHOST_PREVIEWS)) {
    const { clone, cut } = ghostClone(source);
    truncated ||= cut;
    preview.appendChild(clone);
  }
  body.appendChild(preview);
  if (n > GHOST_PREVIEWS) {
    const more = document.createElement("div");
    more.className = "editor-block-drag-ghost__more";
    more.textContent = pick(lang, `+${n - GHOST_PREVIEWS} blocks`, `另有 ${n - GHOST_PREVIEWS} 个区块`);
    body.appendChild(more);
  }
  ghost.classList.toggle("is-truncated", truncated);
  ghost.append(grip, body);
  return ghost;
}

// ---- the handle's texts ----

export function blockMenuHint(platform: string, lang: string): string {
  const apple = /Mac|iPhone|iPad/.test(platform);
  return apple ? pick(lang, "⌘/ opens the current block menu", "⌘/ 打开当前区块菜单") : pick(lang, "Ctrl+/ opens the current block menu", "Ctrl+/ 打开当前区块菜单");
}

export function blockHandleTexts(platform: string, lang: string): { addLabel: string; actionLabel: string; hint: string } {
  const hint = blockMenuHint(platform, lang);
  return {
    addLabel: pick(lang, "Add block", "添加区块"),
    actionLabel: pick(lang, "Block actions and drag", "区块操作与拖动"),
    hint: pick(lang, `Drag to reorder · ${hint} · Cmd/Ctrl-click to select multiple`, `拖动调整顺序 · ${hint} · ⌘/Ctrl 点按多选`),
  };
}
