// List structure: dragging items inside a list (the target depth follows the pointer's x), raising and
// lowering item levels, and the typed-space shortcuts that turn an item into a heading or a task. Every
// function works on one top-level list and gives nothing when the positions it was handed no longer
// resolve as expected, so a stale gesture leaves the document alone.

import { Fragment, type Attrs, type Node as ProseNode } from "@milkdown/kit/prose/model";
import { Plugin, PluginKey, Selection, TextSelection, type EditorState, type Transaction } from "@milkdown/kit/prose/state";
import { liftListItem, sinkListItem } from "@milkdown/kit/prose/schema-list";
import { $prose } from "@milkdown/kit/utils";

export const LIST_INDENT_PX = 28;

export type ListType = "bullet" | "ordered";

export interface ListEntry {
  id: string;
  pos: number;
  node: ProseNode;
  depth: number;
  listType: ListType;
  checked: boolean | null;
  listAttrs: Attrs;
}

export interface ListSnapshot {
  listPos: number;
  list: ProseNode;
  entries: ListEntry[];
}

export interface ListDropInput {
  listPos: number;
  sourceIds: string[];
  targetId: string;
  dropAfter: boolean;
  pointerX: number;
  rootLeft: number;
  indentWidth: number;
}

export type ListDropRefusal = "invalid-geometry" | "invalid-items" | "invalid-source" | "invalid-target" | "target-inside-source" | "no-op";

export interface PlannedEntry {
  id: string;
  depth: number;
  listType: ListType;
  checked: boolean | null;
}

export type ListDropPlan =
  | {
      ok: true;
      sourceRootIds: string[];
      movedIds: string[];
      insertionIndex: number;
      depth: number;
      depthDelta: number;
      parentId: string | null;
      listType: ListType;
      checked: boolean | null;
      cue: "nested" | "same-level" | "lifted";
      plannedItems: PlannedEntry[];
    }
  | { ok: false; reason: ListDropRefusal };

const isList = (node: ProseNode | null | undefined): boolean => node?.type.name === "bullet_list" || node?.type.name === "ordered_list";
const listTypeOf = (list: ProseNode): ListType => (list.type.name === "ordered_list" ? "ordered" : "bullet");
const checkedOf = (item: ProseNode): boolean | null => (typeof item.attrs.checked === "boolean" ? item.attrs.checked : null);

// An item is simple when it starts with a paragraph and its nested lists come after its other children.
function simpleItem(item: ProseNode): boolean {
  if (!item.childCount || item.firstChild!.type.name !== "paragraph") return false;
  let sawList = false;
  for (let i = 0; i < item.childCount; i++) {
    if (isList(item.child(i))) sawList = true;
    else if (sawList) return false;
  }
  return true;
}

export function snapshotList(doc: ProseNode, listPos: number): ListSnapshot | null {
  if (listPos < 0 || listPos >= doc.content.size) return null;
  const $pos = doc.resolve(listPos);
  const list = $pos.nodeAfter;
  if ($pos.depth !== 0 || !list || !isList(list)) return null;
  const entries: ListEntry[] = [];
  // Depth-first without recursion, children pushed in reverse so they come out in document order.
  const pending: { list: ProseNode; pos: number; depth: number }[] = [{ list, pos: listPos, depth: 0 }];
  const items: { item: ProseNode; pos: number; depth: number; list: ProseNode }[] = [];
  while (pending.length || items.length) {
    if (items.length) {
      const { item, pos, depth, list: parent } = items.pop()!;
      if (item.type.name !== "list_item" || !simpleItem(item)) return null;
      entries.push({ id: `list-item:${pos}`, pos, node: item, depth, listType: listTypeOf(parent), checked: checkedOf(item), listAttrs: { ...parent.attrs } });
      const nested: { list: ProseNode; pos: number; depth: number }[] = [];
      item.forEach((child, offset) => {
        if (isList(child)) nested.push({ list: child, pos: pos + 1 + offset, depth: depth + 1 });
      });
      for (let i = nested.length - 1; i >= 0; i--) pushList(nested[i]);
      continue;
    }
    pushList(pending.pop()!);
  }
  return { listPos, list, entries };

  function pushList(l: { list: ProseNode; pos: number; depth: number }): void {
    const children: { item: ProseNode; pos: number; depth: number; list: ProseNode }[] = [];
    l.list.forEach((item, offset) => children.push({ item, pos: l.pos + 1 + offset, depth: l.depth, list: l.list }));
    for (let i = children.length - 1; i >= 0; i--) items.push(children[i]);
  }
}

function subtreeEnd(entries: readonly { depth: number }[], i: number): number {
  let j = i + 1;
  while (j < entries.length && entries[j].depth > entries[i].depth) j++;
  return j;
}

function validEntries(entries: readonly ListEntry[]): boolean {
  if (!entries.length || entries[0].depth !== 0) return false;
  const ids = new Set<string>();
  for (let i = 0; i < entries.length; i++) {
    const e = entries[i];
    if (typeof e.id !== "string" || ids.has(e.id)) return false;
    ids.add(e.id);
    if (!Number.isInteger(e.depth) || e.depth < 0) return false;
    if (i > 0 && e.depth > entries[i - 1].depth + 1) return false;
    if (e.listType !== "bullet" && e.listType !== "ordered") return false;
  }
  return true;
}

export function planListDrop(entries: readonly ListEntry[], input: ListDropInput): ListDropPlan {
  const { pointerX, rootLeft, indentWidth } = input;
  const fail = (reason: ListDropRefusal): ListDropPlan => ({ ok: false, reason });
  if (![pointerX, rootLeft, indentWidth].every(Number.isFinite) || !(indentWidth > 0)) return fail("invalid-geometry");
  if (!validEntries(entries)) return fail("invalid-items");
  const index = new Map(entries.map((e, i) => [e.id, i]));
  const sources: number[] = [];
  for (const id of input.sourceIds) {
    const i = index.get(id);
    if (i === undefined) return fail("invalid-source");
    if (!sources.includes(i)) sources.push(i);
  }
  if (!sources.length) return fail("invalid-source");
  sources.sort((a, b) => a - b);
  const roots: number[] = [];
  const moved = new Set<number>();
  let covered = -1;
  for (const s of sources) {
    if (s < covered) continue;
    roots.push(s);
    covered = subtreeEnd(entries, s);
    for (let k = s; k < covered; k++) moved.add(k);
  }
  const target = index.get(input.targetId);
  if (target === undefined) return fail("invalid-target");
  if (moved.has(target)) return fail("target-inside-source");

  const wanted = Math.max(0, Math.round((pointerX - rootLeft) / indentWidth));
  let point = input.dropAfter ? subtreeEnd(entries, target) : target;
  if (wanted < entries[target].depth) {
    let k = target;
    while (k > 0 && entries[k].depth > wanted) k--;
    point = input.dropAfter ? subtreeEnd(entries, k) : k;
  }
  const unmoved = entries.filter((_, i) => !moved.has(i));
  let insertionIndex = 0;
  for (let i = 0; i < point; i++) if (!moved.has(i)) insertionIndex++;
  const before = unmoved[insertionIndex - 1];
  let depth = Math.min(wanted, before ? before.depth + 1 : 0);
  let parentId: string | null = null;
  while (depth > 0) {
    let j = insertionIndex - 1;
    while (j >= 0 && unmoved[j].depth !== depth - 1) j--;
    if (j >= 0) {
      parentId = unmoved[j].id;
      break;
    }
    depth--;
  }

  const first = entries[roots[0]];
  const listType = entries[target].depth === depth ? entries[target].listType : first.listType;
  const movedEntries: PlannedEntry[] = [];
  for (const r of roots) {
    for (let k = r; k < subtreeEnd(entries, r); k++) {
      const e = entries[k];
      movedEntries.push({ id: e.id, depth: depth + (e.depth - entries[r].depth), listType: e.listType, checked: e.checked });
    }
  }
  movedEntries[0] = { ...movedEntries[0], listType, checked: first.checked };
  const plain = (e: ListEntry): PlannedEntry => ({ id: e.id, depth: e.depth, listType: e.listType, checked: e.checked });
  const plannedItems = [...unmoved.slice(0, insertionIndex).map(plain), ...movedEntries, ...unmoved.slice(insertionIndex).map(plain)];
  const same = plannedItems.every((p, i) => {
    const e = entries[i];
    return p.id === e.id && p.depth === e.depth && p.listType === e.listType && p.checked === e.checked;
  });
  if (same) return fail("no-op");

  const depthDelta = depth - first.depth;
  const rootDepths = new Set(roots.map((r) => entries[r].depth));
  const cue = rootDepths.size > 1 || depthDelta === 0 ? "same-level" : depthDelta > 0 ? "nested" : "lifted";
  return {
    ok: true,
    sourceRootIds: roots.map((r) => entries[r].id),
    movedIds: movedEntries.map((e) => e.id),
    insertionIndex,
    depth,
    depthDelta,
    parentId,
    listType,
    checked: first.checked,
    cue,
    plannedItems,
  };
}

// List attributes carried over from pasted HTML may be texts; the schema wants booleans and numbers.
function normaliseListAttrs(attrs: Attrs): Attrs {
  const out: Record<string, unknown> = { ...attrs };
  for (const key of ["spread", "checked"]) {
    if (out[key] === "true") out[key] = true;
    else if (out[key] === "false") out[key] = false;
  }
  if (typeof out.order === "string" && /^\d+$/.test(out.order)) out.order = Number(out.order);
  return out;
}

interface TreeItem {
  planned: PlannedEntry;
  entry: ListEntry;
  children: TreeItem[];
}

function buildLists(state: EditorState, items: TreeItem[]): ProseNode[] {
  const { nodes } = state.schema;
  const out: ProseNode[] = [];
  let i = 0;
  while (i < items.length) {
    const type = items[i].planned.listType;
    let j = i;
    while (j < items.length && items[j].planned.listType === type) j++;
    const group = items.slice(i, j);
    const keepsType = group[0].entry.listType === type;
    const listNode = type === "ordered" ? nodes.ordered_list : nodes.bullet_list;
    const children = group.map((t) => {
      const own: ProseNode[] = [];
      t.entry.node.forEach((child) => {
        if (!isList(child)) own.push(child);
      });
      const attrs = { ...t.entry.node.attrs, listType: type, checked: t.planned.checked };
      const item = t.entry.node.type.createChecked(attrs, [...own, ...buildLists(state, t.children)]);
      return item;
    });
    out.push(listNode.createChecked(keepsType ? normaliseListAttrs(group[0].entry.listAttrs) : null, children));
    i = j;
  }
  return out;
}

export function applyListDrop(state: EditorState, input: ListDropInput): Transaction | null {
  const snapshot = snapshotList(state.doc, input.listPos);
  if (!snapshot) return null;
  const plan = planListDrop(snapshot.entries, input);
  if (!plan.ok) return null;
  const byId = new Map(snapshot.entries.map((e) => [e.id, e]));
  const roots: TreeItem[] = [];
  const stack: TreeItem[] = [];
  for (const planned of plan.plannedItems) {
    if (planned.depth > stack.length) return null;
    const item: TreeItem = { planned, entry: byId.get(planned.id)!, children: [] };
    stack.length = planned.depth;
    (planned.depth ? stack[planned.depth - 1].children : roots).push(item);
    stack.push(item);
  }
  try {
    const lists = buildLists(state, roots);
    const tr = state.tr.replaceWith(snapshot.listPos, snapshot.listPos + snapshot.list.nodeSize, Fragment.from(lists));
    // The moved block starts at insertionIndex in document order.
    let seen = 0;
    let caret = -1;
    tr.doc.nodesBetween(snapshot.listPos, snapshot.listPos + Fragment.from(lists).size, (node, pos) => {
      if (caret >= 0) return false;
      if (node.type.name !== "list_item") return true;
      if (seen++ === plan.insertionIndex) caret = pos + 1 + node.firstChild!.nodeSize - 1;
      return caret < 0;
    });
    if (caret >= 0) tr.setSelection(TextSelection.create(tr.doc, caret));
    return tr.setMeta("veskListDrag", { depth: plan.depth, cue: plan.cue, sourceCount: plan.movedIds.length }).scrollIntoView();
  } catch {
    return null;
  }
}

// ---- list levels ----

export type LevelRefusal = "missing-item" | "mixed-depth" | "mixed-list" | "non-contiguous" | "root-level" | "no-previous-sibling";

export interface ListLevelAvailability {
  lift: { enabled: boolean; reason: LevelRefusal | null };
  sink: { enabled: boolean; reason: LevelRefusal | null };
}

function sourceIndexes(snapshot: ListSnapshot | null, ids: readonly string[]): number[] | null {
  if (!snapshot || !ids.length) return null;
  const index = new Map(snapshot.entries.map((e, i) => [e.id, i]));
  const out: number[] = [];
  for (const id of ids) {
    const i = index.get(id);
    if (i === undefined) return null;
    if (!out.includes(i)) out.push(i);
  }
  return out.sort((a, b) => a - b);
}

export function listLevelAvailability(snapshot: ListSnapshot | null, sourceIds: readonly string[]): ListLevelAvailability {
  const both = (reason: LevelRefusal): ListLevelAvailability => ({ lift: { enabled: false, reason }, sink: { enabled: false, reason } });
  const sources = sourceIndexes(snapshot, sourceIds);
  if (!sources) return both("missing-item");
  const entries = snapshot!.entries;
  const first = entries[sources[0]];
  for (let k = 1; k < sources.length; k++) {
    const e = entries[sources[k]];
    if (e.depth !== first.depth) return both("mixed-depth");
    if (e.listType !== first.listType) return both("mixed-list");
    if (sources[k] !== subtreeEnd(entries, sources[k - 1])) return both("non-contiguous");
  }
  let j = sources[0] - 1;
  while (j >= 0 && entries[j].depth > first.depth) j--;
  const hasSibling = j >= 0 && entries[j].depth === first.depth && !sources.includes(j);
  return {
    lift: first.depth === 0 ? { enabled: false, reason: "root-level" } : { enabled: true, reason: null },
    sink: hasSibling ? { enabled: true, reason: null } : { enabled: false, reason: "no-previous-sibling" },
  };
}

export function changeListLevel(state: EditorState, request: { listPos: number; sourceIds: string[]; action: "lift" | "sink" }): Transaction | null {
  const snapshot = snapshotList(state.doc, request.listPos);
  const availability = listLevelAvailability(snapshot, request.sourceIds);
  if (!availability[request.action].enabled) return null;
  const sources = sourceIndexes(snapshot, request.sourceIds)!;
  const first = snapshot!.entries[sources[0]];
  const last = snapshot!.entries[sources[sources.length - 1]];
  const itemType = state.schema.nodes.list_item;
  // The library's commands act on the selection; the selection made for them is no step of its own.
  const selected = state.apply(
    state.tr.setSelection(TextSelection.create(state.doc, first.pos + 2, last.pos + 1 + last.node.firstChild!.nodeSize - 1)).setMeta("addToHistory", false),
  );
  let made: Transaction | null = null;
  const command = request.action === "lift" ? liftListItem(itemType) : sinkListItem(itemType);
  command(selected, (tr) => {
    made = tr;
  });
  if (!made) return null;
  const result = state.tr;
  for (const step of (made as Transaction).steps) {
    if (result.maybeStep(step).failed) return null;
  }
  try {
    result.setSelection(Selection.fromJSON(result.doc, (made as Transaction).selection.toJSON()));
  } catch {
    // The library's caret is only a convenience.
  }
  return result.setMeta("veskListHierarchy", { action: request.action, count: sources.length });
}

// ---- typed-space shortcuts ----

function textBeforeCaret(state: EditorState): string | null {
  const { selection } = state;
  if (!selection.empty || !(selection instanceof TextSelection)) return null;
  const $from = selection.$from;
  if ($from.parent.type.name !== "paragraph") return null;
  return $from.parent.textBetween(0, $from.parentOffset, undefined, "\ufffc");
}

export function headingFromListMarker(state: EditorState): Transaction | null {
  const before = textBeforeCaret(state);
  if (before === null || !/^#{1,6}$/.test(before)) return null;
  const $from = state.selection.$from;
  // doc > list > item > paragraph: the item lies in a top-level list.
  if ($from.depth !== 3 || $from.node(2).type.name !== "list_item" || !isList($from.node(1))) return null;
  const heading = state.schema.nodes.heading;
  if (!heading) return null;
  const list = $from.node(1);
  const listPos = $from.before(1);
  const itemIndex = $from.index(1);
  const item = $from.node(2);
  const paragraphIndex = $from.index(2);
  const level = before.length;
  try {
    // The list splits around the item; the item's blocks stand on their own, the typed one as the heading.
    const blocks: ProseNode[] = [];
    item.forEach((child, _offset, i) => {
      blocks.push(i === paragraphIndex ? heading.createChecked({ level }, child.content.cut(before.length)) : child);
    });
    const parts: ProseNode[] = [];
    const items: ProseNode[] = [];
    list.forEach((child) => items.push(child));
    if (itemIndex > 0) parts.push(list.type.createChecked(list.attrs, items.slice(0, itemIndex)));
    const headingIndex = parts.length + paragraphIndex;
    parts.push(...blocks);
    if (itemIndex + 1 < items.length) {
      const attrs = list.type.name === "ordered_list" ? { ...list.attrs, order: Number(list.attrs.order ?? 1) + itemIndex + 1 } : list.attrs;
      parts.push(list.type.createChecked(attrs, items.slice(itemIndex + 1)));
    }
    const tr = state.tr.replaceWith(listPos, listPos + list.nodeSize, parts);
    let at = listPos;
    for (let i = 0; i < headingIndex; i++) at += parts[i].nodeSize;
    return tr.setSelection(TextSelection.create(tr.doc, at + 1)).scrollIntoView();
  } catch {
    return null;
  }
}

export function taskFromListMarker(state: EditorState): Transaction | null {
  const before = textBeforeCaret(state);
  if (before !== "[ ]" && before !== "[x]" && before !== "[X]") return null;
  const $from = state.selection.$from;
  if ($from.depth < 2) return null;
  const item = $from.node(-1);
  if (item.type.name !== "list_item" || $from.index(-1) !== 0 || checkedOf(item) !== null || !("checked" in item.attrs)) return null;
  const start = $from.start();
  const tr = state.tr.delete(start, $from.pos);
  tr.setNodeMarkup($from.before(-1), undefined, { ...item.attrs, checked: before !== "[ ]" });
  return tr.setSelection(TextSelection.create(tr.doc, start));
}

export const listShortcutsKey = new PluginKey("vesk-list-shortcuts");

export const listShortcutsPlugin = $prose(
  () =>
    new Plugin({
      key: listShortcutsKey,
      props: {
        handleTextInput(view, from, to, text) {
          if (text !== " " || from !== to || view.composing) return false;
          const tr = headingFromListMarker(view.state) ?? taskFromListMarker(view.state);
          if (!tr) return false;
          view.dispatch(tr);
          return true;
        },
      },
    }),
);

// ---- folded heading sections ----

// `indexes` are the top-level indexes of a heading's section (the heading and the blocks it folds).
export function moveHeadingSection(doc: ProseNode, indexes: readonly number[], headingPos: number, direction: "up" | "down"): number | null {
  const blocks: ProseNode[] = [];
  doc.forEach((node) => blocks.push(node));
  let at = 0;
  let headingIndex = -1;
  for (let i = 0; i < blocks.length; i++) {
    if (at === headingPos) headingIndex = i;
    at += blocks[i].nodeSize;
  }
  const heading = blocks[headingIndex];
  if (!heading || heading.type.name !== "heading") return null;
  const sectionEnd = (i: number): number => {
    const level = blocks[i].attrs.level;
    let j = i + 1;
    while (j < blocks.length && !(blocks[j].type.name === "heading" && blocks[j].attrs.level <= level)) j++;
    return j;
  };
  const end = sectionEnd(headingIndex);
  if (indexes.length !== end - headingIndex || indexes.some((x, k) => x !== headingIndex + k)) return null;
  const level = heading.attrs.level;
  if (direction === "up") {
    for (let j = headingIndex - 1; j >= 0; j--) {
      const b = blocks[j];
      if (b.type.name !== "heading" || b.attrs.level > level) continue;
      return b.attrs.level === level ? j : null;
    }
    return null;
  }
  const next = blocks[end];
  if (!next || next.type.name !== "heading" || next.attrs.level !== level) return null;
  return headingIndex + (sectionEnd(end) - end);
}

// ---- runs of sibling items, or of an item's extra paragraphs ----

export type ListSelection = { kind: "items"; positions: number[] } | { kind: "line"; from: number; to: number };

export interface ListRun {
  container: ProseNode;
  containerPos: number;
  first: number;
  last: number;
  from: number;
  to: number;
  nodes: ProseNode[];
}

function resolveRun(doc: ProseNode, selection: ListSelection): ListRun | null {
  const starts = selection.kind === "items" ? [...selection.positions].sort((a, b) => a - b) : [selection.from - 1];
  if (!starts.length) return null;
  let run: ListRun | null = null;
  for (const pos of starts) {
    if (!Number.isInteger(pos) || pos < 0 || pos >= doc.content.size) return null;
    const $pos = doc.resolve(pos);
    const node = $pos.nodeAfter;
    if ($pos.depth < 1 || !node) return null;
    const container = $pos.parent;
    if (selection.kind === "items" ? !isList(container) || node.type.name !== "list_item" : container.type.name !== "list_item" || node.type.name !== "paragraph") return null;
    const index = $pos.index();
    if (!run) {
      run = { container, containerPos: $pos.before(), first: index, last: index, from: pos, to: pos + node.nodeSize, nodes: [node] };
    } else {
      if ($pos.before() !== run.containerPos || index !== run.last + 1) return null;
      run.last = index;
      run.to = pos + node.nodeSize;
      run.nodes.push(node);
    }
  }
  if (selection.kind === "line" && (run!.first === 0 || run!.nodes[0].content.size !== selection.to - selection.from)) return null;
  return run;
}

export function canMoveListRun(state: EditorState, selection: ListSelection, direction: "up" | "down"): boolean {
  const run = resolveRun(state.doc, selection);
  if (!run) return false;
  if (direction === "down") return run.last < run.container.childCount - 1;
  // An extra paragraph may not move above the item's first one.
  return selection.kind === "line" ? run.first - 1 > 0 : run.first > 0;
}

export function copyListRun(state: EditorState, selection: ListSelection): ProseNode[] | null {
  const run = resolveRun(state.doc, selection);
  if (!run) return null;
  if (selection.kind === "line") return run.nodes;
  const attrs = run.container.type.name === "ordered_list" ? { ...run.container.attrs, order: Number(run.container.attrs.order ?? 1) + run.first } : run.container.attrs;
  return [run.container.type.create(attrs, run.nodes)];
}

function emptyDocumentParagraph(tr: Transaction): void {
  if (tr.doc.childCount === 0) tr.insert(0, tr.doc.type.schema.nodes.paragraph.create());
}

function caretNear(tr: Transaction, pos: number, bias: -1 | 1): Transaction {
  const at = Math.max(0, Math.min(pos, tr.doc.content.size));
  return tr.setSelection(Selection.near(tr.doc.resolve(at), bias)).scrollIntoView();
}

export function listRunAction(state: EditorState, selection: ListSelection, action: "delete" | "duplicate" | "move-up" | "move-down"): Transaction | null {
  const run = resolveRun(state.doc, selection);
  if (!run) return null;
  const tr = state.tr;
  const { container, containerPos } = run;
  switch (action) {
    case "delete": {
      if (run.first === 0 && run.last === container.childCount - 1) {
        tr.delete(containerPos, containerPos + container.nodeSize);
        emptyDocumentParagraph(tr);
        return caretNear(tr, containerPos, -1);
      }
      const endedContainer = run.last === container.childCount - 1;
      tr.delete(run.from, run.to);
      return caretNear(tr, run.from, endedContainer ? -1 : 1);
    }
    case "duplicate":
      tr.insert(run.to, run.nodes);
      return caretNear(tr, run.to + 1, 1);
    case "move-up": {
      if (!canMoveListRun(state, selection, "up")) return null;
      const before = container.child(run.first - 1);
      const start = run.from - before.nodeSize;
      tr.replaceWith(start, run.to, [...run.nodes, before]);
      return caretNear(tr, start + 1, 1);
    }
    case "move-down": {
      if (!canMoveListRun(state, selection, "down")) return null;
      const after = container.child(run.last + 1);
      tr.replaceWith(run.from, run.to + after.nodeSize, [after, ...run.nodes]);
      return caretNear(tr, run.from + after.nodeSize + 1, 1);
    }
  }
  return null;
}

export function moveListItemsOut(state: EditorState, positions: number[], target: number): Transaction | null {
  const run = resolveRun(state.doc, { kind: "items", positions });
  if (!run || !Number.isInteger(target) || target < 0 || target > state.doc.content.size) return null;
  if (target > run.from && target < run.to) return null;
  const $target = state.doc.resolve(target);
  const intoList = $target.depth > 0 && isList($target.parent);
  if ($target.depth !== 0 && !intoList) return null;
  if (intoList && $target.before() === run.containerPos) return null;
  const { container, containerPos } = run;
  const tr = state.tr;
  try {
    if (run.first === 0 && run.last === container.childCount - 1) tr.delete(containerPos, containerPos + container.nodeSize);
    else tr.delete(run.from, run.to);
    const at = tr.mapping.map(target);
    let firstItem: number;
    if (intoList) {
      // The item's own list-type attribute decides its marker when written: it follows its new list.
      const listType = listTypeOf($target.parent);
      tr.insert(at, run.nodes.map((n) => n.type.create({ ...n.attrs, listType }, n.content, n.marks)));
      firstItem = at;
    } else {
      const $at = tr.doc.resolve(at);
      if ($at.nodeBefore?.type === container.type) {
        firstItem = at - 1;
        tr.insert(firstItem, run.nodes);
      } else if ($at.nodeAfter?.type === container.type) {
        firstItem = at + 1;
        tr.insert(firstItem, run.nodes);
      } else {
        const attrs = container.type.name === "ordered_list" ? { ...container.attrs, order: 1 } : container.attrs;
        tr.insert(at, container.type.createChecked(attrs, run.nodes));
        firstItem = at + 1;
      }
    }
    emptyDocumentParagraph(tr);
    const item = tr.doc.nodeAt(firstItem);
    if (item?.type.name === "list_item") tr.setSelection(TextSelection.create(tr.doc, firstItem + 1 + item.firstChild!.nodeSize - 1));
    return tr.scrollIntoView();
  } catch {
    return null;
  }
}

// ---- the caret after a task toggle ----

// Turning an item into a task or back redraws the item, and the engine's caret can land elsewhere for a
// frame or two; the caret is put back where the change left it until the redraw has settled.
export const taskCaretKey = new PluginKey<number | null>("vesk-task-caret");
const FORGET = "vesk-task-caret-forget";

function taskKindAtCaret(state: EditorState): boolean | null {
  const $head = state.selection.$head;
  for (let d = $head.depth; d > 0; d--) {
    const node = $head.node(d);
    if (node.type.name === "list_item") return checkedOf(node) !== null;
  }
  return null;
}

export const taskCaretPlugin = $prose(
  () =>
    new Plugin<number | null>({
      key: taskCaretKey,
      state: {
        init: () => null,
        apply(tr, remembered, oldState, newState) {
          if (tr.getMeta(FORGET)) return null;
          if (!tr.docChanged) return remembered;
          if (newState.selection.empty) {
            const before = taskKindAtCaret(oldState);
            const after = taskKindAtCaret(newState);
            if (before !== null && after !== null && before !== after) return newState.selection.head;
          }
          return remembered === null ? null : newState.selection.head;
        },
      },
      filterTransaction(tr, state) {
        const remembered = taskCaretKey.getState(state);
        if (remembered == null || tr.docChanged || !tr.selectionSet || tr.getMeta(FORGET) || tr.getMeta(taskCaretKey)) return true;
        return tr.selection.head === remembered;
      },
      view(view) {
        let frame = 0;
        let scheduled: number | null = null;
        let destroyed = false;
        const restore = () => {
          const pos = taskCaretKey.getState(view.state);
          if (destroyed || pos == null || pos > view.state.doc.content.size) return;
          if (view.state.selection.head !== pos || !view.state.selection.empty) {
            view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)).setMeta(taskCaretKey, true));
          }
        };
        return {
          update() {
            const pos = taskCaretKey.getState(view.state);
            if (pos == null || scheduled === pos) return;
            scheduled = pos;
            cancelAnimationFrame(frame);
            void Promise.resolve()
              .then(() => undefined)
              .then(restore);
            frame = requestAnimationFrame(() => {
              restore();
              frame = requestAnimationFrame(() => {
                restore();
                scheduled = null;
                if (!destroyed) view.dispatch(view.state.tr.setMeta(FORGET, true));
              });
            });
          },
          destroy() {
            destroyed = true;
            cancelAnimationFrame(frame);
          },
        };
      },
    }),
);
