// What the block menu and the keyboard block commands do to the document. The targets are recorded as the
// block nodes themselves when the menu opens and found again by identity when an action runs, so an edit made
// meanwhile (a block deleted, the document rewritten) turns the action into a refusal instead of an edit of
// whatever block now stands at the old index. Every function returns a transaction or null and never
// half-applies.

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { type EditorState, Selection, TextSelection, type Transaction } from "@milkdown/kit/prose/state";
import { blockGroupMoveTarget, moveBlockGroup, type MoveDirection } from "../blockMoves";
import { CONVERSION_TARGETS, convertListPart, convertTopLevelBlocks, type ConversionTarget } from "../blockTypes";
import { finishEditorMarkdown } from "../imageRatios";
import { changeListLevel, copyListRun, listRunAction, moveHeadingSection, snapshotList } from "../lists";
import { foldedHeadings, withFoldedSections } from "../sectionFolds";
import { findPageTitle } from "../pageTitle";

export interface ListTargets {
  listPos: number;
  list: ProseNode;
  // The chosen items' ids in the list snapshot and their positions, in document order.
  ids: string[];
  positions: number[];
}

export interface BlockTargets {
  // The top-level blocks acted on, in document order.
  nodes: ProseNode[];
  // The block that "Add below" inserts after.
  below: ProseNode;
  list: ListTargets | null;
}

// Where each node stands among the top-level blocks now, or null when one is gone or stands twice.
export function currentIndices(doc: ProseNode, nodes: readonly ProseNode[]): number[] | null {
  if (nodes.length === 0) return null;
  const wanted = new Map<ProseNode, number[]>();
  for (const node of nodes) wanted.set(node, []);
  doc.forEach((child, _offset, index) => wanted.get(child)?.push(index));
  const out: number[] = [];
  for (const node of nodes) {
    const at = wanted.get(node)!;
    if (at.length !== 1) return null;
    out.push(at[0]);
  }
  return [...new Set(out)].sort((a, b) => a - b);
}

export function blockStart(doc: ProseNode, index: number): number {
  let pos = 0;
  for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
  return pos;
}

export function isProtectedIndex(doc: ProseNode, index: number, newDocument: boolean): boolean {
  return findPageTitle(doc)?.index === index || (newDocument && index === 0);
}

// The targets' indices when they still stand and none of them is protected.
export function liveIndices(doc: ProseNode, targets: BlockTargets, newDocument: boolean): number[] | null {
  const indices = currentIndices(doc, targets.nodes);
  if (!indices || indices.some((i) => isProtectedIndex(doc, i, newDocument))) return null;
  return indices;
}

// The chosen list items, when their list is still the one at the recorded position.
export function liveList(doc: ProseNode, list: ListTargets | null): ListTargets | null {
  if (!list) return null;
  if (list.listPos < 0 || list.listPos >= doc.content.size || doc.nodeAt(list.listPos) !== list.list) return null;
  return list;
}

function emptyDocumentParagraph(tr: Transaction): void {
  if (tr.doc.childCount === 0) tr.insert(0, tr.doc.type.schema.nodes.paragraph.create());
}

export function deleteBlocks(state: EditorState, indices: readonly number[]): Transaction | null {
  const { doc } = state;
  if (!indices.length || indices.some((i) => i < 0 || i >= doc.childCount)) return null;
  const tr = state.tr;
  const starts = indices.map((i) => blockStart(doc, i));
  for (let k = indices.length - 1; k >= 0; k--) tr.delete(starts[k], starts[k] + doc.child(indices[k]).nodeSize);
  emptyDocumentParagraph(tr);
  const near = Math.min(starts[0], tr.doc.content.size);
  return tr.setSelection(Selection.near(tr.doc.resolve(near))).scrollIntoView();
}

// Copies of the blocks right after the last of them; the caret after the copies.
export function duplicateBlocks(state: EditorState, targets: readonly number[]): Transaction | null {
  const { doc } = state;
  // A folded heading is duplicated with the section it hides.
  const indices = withFoldedSections(doc, targets, foldedHeadings(state));
  if (!indices.length || indices.some((i) => i < 0 || i >= doc.childCount)) return null;
  const last = indices[indices.length - 1];
  const at = blockStart(doc, last) + doc.child(last).nodeSize;
  // Fresh copies: the same node object twice would make identity lookups ambiguous.
  const copies = indices.map((i) => doc.type.schema.nodeFromJSON(doc.child(i).toJSON()));
  const tr = state.tr.insert(at, copies);
  const end = at + copies.reduce((s, n) => s + n.nodeSize, 0);
  return tr.setSelection(Selection.near(tr.doc.resolve(end), -1)).scrollIntoView();
}

export function moveBlocksBy(state: EditorState, targets: readonly number[], direction: MoveDirection, newDocument: boolean): Transaction | null {
  // A folded heading moves with the section it hides; alone, it moves past the whole neighbouring section.
  const indices = withFoldedSections(state.doc, targets, foldedHeadings(state));
  const lone = targets.length === 1 && indices.length > 1 ? moveHeadingSection(state.doc, indices, blockStart(state.doc, targets[0]), direction) : null;
  const destination = lone ?? blockGroupMoveTarget(indices, state.doc.childCount, newDocument, direction);
  if (destination === null) return null;
  const result = moveBlockGroup(state, { indices, destination, newDocument });
  return result === "unchanged" ? null : result;
}

export function canMoveBlocks(doc: ProseNode, indices: readonly number[], direction: MoveDirection, newDocument: boolean): boolean {
  return blockGroupMoveTarget(indices, doc.childCount, newDocument, direction) !== null;
}

// A conversion of whole blocks keeps every paragraph and mark: a quote, list or callout of several
// paragraphs becomes that many blocks of the target kind, never one run-together paragraph.
export function convertBlocks(state: EditorState, indices: readonly number[], target: ConversionTarget): Transaction | null {
  if (!CONVERSION_TARGETS.includes(target)) return null;
  return convertTopLevelBlocks(state, indices, target);
}

// The chosen items of a list (every line of them) turned into the target kind; the rest of the list stays.
export function convertListItems(state: EditorState, list: ListTargets, target: ConversionTarget): Transaction | null {
  const positions = [...list.positions].sort((a, b) => a - b);
  if (!positions.length) return null;
  const first = state.doc.nodeAt(positions[0]);
  const lastPos = positions[positions.length - 1];
  const last = state.doc.nodeAt(lastPos);
  if (!first || !last) return null;
  return convertListPart(state, list.listPos, positions[0] + 1, lastPos + last.nodeSize - 1, target, { allowWholeList: true });
}

export function listItemsAction(state: EditorState, list: ListTargets, action: "delete" | "duplicate" | "move-up" | "move-down"): Transaction | null {
  return listRunAction(state, { kind: "items", positions: list.positions }, action);
}

export function listLevel(state: EditorState, list: ListTargets, action: "lift" | "sink"): Transaction | null {
  return changeListLevel(state, { listPos: list.listPos, sourceIds: list.ids, action });
}

// Items are found again by their position in a fresh snapshot of the list; ids are the snapshot's.
export function listTargetsAt(doc: ProseNode, listPos: number, ids: readonly string[]): ListTargets | null {
  const snapshot = snapshotList(doc, listPos);
  const list = doc.nodeAt(listPos);
  if (!snapshot || !list) return null;
  const positions: number[] = [];
  for (const id of ids) {
    const entry = snapshot.entries.find((e) => e.id === id);
    if (!entry) return null;
    positions.push(entry.pos);
  }
  return { listPos, list, ids: [...ids], positions: positions.sort((a, b) => a - b) };
}

// ---- copy ----

export type Serializer = (doc: ProseNode) => string;

function blockMarkdown(doc: ProseNode, nodes: readonly ProseNode[], serialize: Serializer | null): string {
  try {
    if (!serialize) throw new Error("no writer");
    return finishEditorMarkdown(serialize(doc.type.create(null, nodes))).trimEnd();
  } catch {
    return nodes.map((n) => n.textContent).join("\n\n");
  }
}

// Each block written alone and trimmed, joined by a blank line; or, `asOneDocument` (a folded heading with its
// hidden section), the blocks written together as the document they are.
export function blocksMarkdown(doc: ProseNode, indices: readonly number[], serialize: Serializer | null, asOneDocument = false): string {
  if (asOneDocument) return blockMarkdown(doc, indices.map((i) => doc.child(i)), serialize);
  return indices.map((i) => blockMarkdown(doc, [doc.child(i)], serialize)).join("\n\n");
}

export function listItemsMarkdown(state: EditorState, list: ListTargets, serialize: Serializer | null): string | null {
  const nodes = copyListRun(state, { kind: "items", positions: list.positions });
  return nodes ? blockMarkdown(state.doc, nodes, serialize) : null;
}

// ---- Add below ----

// The position just after the block that Add below inserts after, or null when it is gone, stands twice, or
// the targets now include a protected block.
export function belowPosition(doc: ProseNode, targets: BlockTargets, newDocument: boolean): number | null {
  const below = currentIndices(doc, [targets.below]);
  if (!below) return null;
  if (!liveIndices(doc, targets, newDocument)) return null;
  return blockStart(doc, below[0]) + doc.child(below[0]).nodeSize;
}

// An empty paragraph at `pos` (a top-level boundary) with the caret in it: the line an insert command fills.
export function insertEmptyLine(state: EditorState, pos: number): Transaction | null {
  if (!Number.isInteger(pos) || pos < 0 || pos > state.doc.content.size || state.doc.resolve(pos).depth !== 0) return null;
  const tr = state.tr.insert(pos, state.schema.nodes.paragraph.create());
  return tr.setSelection(TextSelection.create(tr.doc, pos + 1)).scrollIntoView();
}

// ---- Ctrl/Cmd+A ----

// The whole textblock around a selection that lies inside one non-empty textblock and does not cover it yet.
export function textblockSelection(state: EditorState): Transaction | null {
  const { $from, $to } = state.selection;
  if (!$from.parent.isTextblock || !$from.sameParent($to) || $from.parent.content.size === 0) return null;
  const start = $from.start();
  const end = $from.end();
  if (state.selection.from === start && state.selection.to === end) return null;
  return state.tr.setSelection(TextSelection.create(state.doc, start, end));
}
