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

export function insertTypedText(view: EditorView, event: KeyboardEvent): boolean {
  if (!view.editable || !typedIntoDocument(view, event)) return false;
  const text = typedCharacter(event);
  if (text === null) return false;
  const { from, to } = view.state.selection;
  const typed = () => view.state.tr.insertText(text).scrollIntoView();
  // Input rules and the other text handlers see the character as they would after the browser's edit.
  if (!view.someProp("handleTextInput", (handle) => handle(view, from, to, text, typed))) view.dispatch(typed());
  return true;
}

export const typedTextPlugin = $prose(
  () =>
    new Plugin({
      key: typedTextKey,
      props: { handleKeyPress: insertTypedText },
    }),
);
