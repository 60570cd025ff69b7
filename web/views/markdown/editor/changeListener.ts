// Document changes reach the value flow at most once per 200 ms after the last change. Transactions
// kept out of history (the editor's own caret placement, position restore) do not count, unless tagged
// "vesk:publish" (image inlining, which changes the saved text).
// This replaces the framework's listener, which also serialises the whole document when the editor is
// created: for a large document that costs seconds and nothing reads it.

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { Plugin, PluginKey } from "@milkdown/kit/prose/state";
import { $prose } from "@milkdown/kit/utils";

export const CHANGE_DEBOUNCE_MS = 200;

export interface ChangeListener {
  plugin: ReturnType<typeof $prose>;
  // The caller has just handled this document itself: a pending delivery of it is dropped.
  flushed(doc: ProseNode): void;
}

export function createChangeListener(onChange: (doc: ProseNode) => void, delayMs = CHANGE_DEBOUNCE_MS): ChangeListener {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let reported: ProseNode | null = null;
  let latest: ProseNode | null = null;
  const fire = () => {
    timer = undefined;
    const doc = latest;
    latest = null;
    if (!doc || (reported && reported.eq(doc))) return;
    reported = doc;
    onChange(doc);
  };
  const plugin = $prose(
    () =>
      new Plugin({
        key: new PluginKey("vesk-change-listener"),
        state: {
          init: (_config, state) => {
            reported = state.doc;
            return null;
          },
          apply: (tr, value) => {
            if (!(tr.docChanged || tr.storedMarksSet)) return value;
            // Kept out of history but changing what is saved (pasted local images made part of the document).
            if (tr.getMeta("addToHistory") === false && !tr.getMeta("vesk:publish")) return value;
            latest = tr.doc;
            clearTimeout(timer);
            timer = undefined;
            return value;
          },
        },
        // The wait starts once the change is drawn: a change that takes seconds to draw (a paste of
        // megabytes) otherwise found its wait long over and serialised the document before the frame
        // that shows it.
        view: () => ({
          update: () => {
            if (latest && timer === undefined) timer = setTimeout(fire, delayMs);
          },
          destroy: () => {
            clearTimeout(timer);
            timer = undefined;
          },
        }),
      }),
  );
  return {
    plugin,
    flushed(doc) {
      clearTimeout(timer);
      timer = undefined;
      latest = null;
      reported = doc;
    },
  };
}
