import { invokeCommand } from "../../base/ipc";
import { copyReadingSelection } from "../../document/readingCopy";

export type EditAction = "undo" | "redo" | "cut" | "copy" | "paste" | "selectAll";

// The reading copy of rendered documents and the clipboard read (the shell's clipboard plugin); tests replace them.
export const editCommandDeps: {
  copyReadingSelection: () => boolean | Promise<boolean>;
  readClipboardText: () => Promise<string | null>;
} = {
  copyReadingSelection,
  readClipboardText: () => invokeCommand<string | null>("plugin:clipboard-manager|read_text"),
};

// A synthetic Control+key on the focused element, for editors that handle the keys but not the
// document's edit commands.
export function sendEditShortcut(key: string, shift = false): void {
  const active = document.activeElement;
  const target = active && active !== document.documentElement ? active : document.body;
  target.dispatchEvent(
    new KeyboardEvent("keydown", {
      key: shift ? key.toUpperCase() : key.toLowerCase(),
      code: key.length === 1 ? `Key${key.toUpperCase()}` : key,
      ctrlKey: true,
      metaKey: false,
      shiftKey: shift,
      bubbles: true,
      cancelable: true,
    }),
  );
}

function exec(command: string, value?: string): boolean {
  try {
    return document.execCommand(command, false, value);
  } catch {
    return false;
  }
}

export async function runEditCommand(action: EditAction): Promise<boolean> {
  switch (action) {
    case "undo":
      if (!exec("undo")) sendEditShortcut("z");
      return true;
    case "redo":
      if (!exec("redo")) {
        sendEditShortcut("z", true);
        sendEditShortcut("y");
      }
      return true;
    case "cut":
      if (!exec("cut")) sendEditShortcut("x");
      return true;
    case "copy":
      if (await editCommandDeps.copyReadingSelection()) return true;
      if (!exec("copy")) sendEditShortcut("c");
      return true;
    case "selectAll":
      if (!exec("selectAll")) sendEditShortcut("a");
      return true;
    case "paste": {
      let text: string | null;
      try {
        text = await editCommandDeps.readClipboardText();
      } catch {
        sendEditShortcut("v");
        return false;
      }
      if (!text) return false;
      if (!exec("insertText", text)) sendEditShortcut("v");
      return true;
    }
  }
}
