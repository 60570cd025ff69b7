// Typed characters go into the document as transactions instead of letting the browser edit the page
// first. The engine's own editing does work in proportion to the whole editable region on every key,
// which in a long document cost more than everything else a keystroke does; a transaction touches only
// the paragraph it changes. Input methods, dead keys and anything else that composes text, and keys
// typed into fields inside the document (captions, tooltips), keep the browser's way.

import { Plugin, PluginKey } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { $prose } from "@milkdown/kit/utils";

export const typedTextKey = new PluginKey("vesk-typed-text");

// ProseMirror hands on only key presses that carry a character and no Control; a key pressed while an input
// method composes can still come.
function typedCharacter(event: KeyboardEvent): string | null {
  if (event.isComposing || event.metaKey) return null;
  const text = String.fromCodePoint(event.charCode);
  return /[\r\n]/.test(text) ? null : text;
}

function typedIntoDocument(view: EditorView, event: KeyboardEvent): boolean {
  const target = event.target;
  if (!(target instanceof HTMLElement) || !view.dom.contains(target)) return false;
  return !target.closest("input, textarea, select, [contenteditable='false']");
}

// Room the caret must have from the edges of what can be seen for a typed character to need no scrolling:
// enough for the line to wrap once or twice.
export const CARET_ROOM_PX = 64;

const CLIPS = /^(?:auto|scroll|hidden|clip|overlay)$/;

// The part of the page in which the editor can be seen: the window clipped by every scrolling ancestor.
function visibleArea(view: EditorView): { top: number; bottom: number; left: number; right: number } {
  const area = { top: 0, bottom: window.innerHeight, left: 0, right: window.innerWidth };
  for (let el = (view.dom as HTMLElement).parentElement; el && el !== document.body; el = el.parentElement) {
    const style = getComputedStyle(el);
    if (!CLIPS.test(style.overflowY) && !CLIPS.test(style.overflowX)) continue;
    const box = el.getBoundingClientRect();
    area.top = Math.max(area.top, box.top);
    area.bottom = Math.min(area.bottom, box.bottom);
    area.left = Math.max(area.left, box.left);
    area.right = Math.min(area.right, box.right);
  }
  return area;
}

// Whether the caret stands well inside what can be seen. Asked before the character goes in, while the
// page's layout is still the one just painted, so the question costs no layout. Scrolling the caret into
// view after the edit asks for the edited page's layout there and then, inside the key's handling, where
// in a long document it took as long as the rest of the transaction; left alone, the layout is done once,
// with the frame.
export function caretWellInView(view: EditorView): boolean {
  try {
    const caret = view.coordsAtPos(view.state.selection.head);
    const area = visibleArea(view);
    return (
      caret.top - area.top >= CARET_ROOM_PX &&
      area.bottom - caret.bottom >= CARET_ROOM_PX &&
      caret.left >= area.left &&
      caret.right <= area.right &&
      area.bottom > area.top
    );
  } catch {
    return false;
  }
}

// Set while a typed character whose caret needs no scrolling is dispatched.
const noScrollNeeded = new WeakSet<EditorView>();

export function insertTypedText(view: EditorView, event: KeyboardEvent): boolean {
  if (!view.editable || !typedIntoDocument(view, event)) return false;
  const text = typedCharacter(event);
  if (text === null) return false;
  const { from, to } = view.state.selection;
  const typed = () => view.state.tr.insertText(text).scrollIntoView();
  const inView = from === to && caretWellInView(view);
  if (inView) noScrollNeeded.add(view);
  try {
    // Input rules and the other text handlers see the character as they would after the browser's edit.
    if (!view.someProp("handleTextInput", (handle) => handle(view, from, to, text, typed))) view.dispatch(typed());
  } finally {
    noScrollNeeded.delete(view);
  }
  return true;
}

export const typedTextPlugin = $prose(
  () =>
    new Plugin({
      key: typedTextKey,
      props: {
        handleKeyPress: insertTypedText,
        handleScrollToSelection: (view) => noScrollNeeded.has(view),
      },
    }),
);
