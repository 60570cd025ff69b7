import type { ShellState } from "../document/documentShell";
import type { EditableText } from "./saveAdapter";
import type { TextDraftKind } from "./textDrafts";

// Documents whose text is the shell's editor text (plain text, code, Markdown): what their save adapters
// read of the shell and set in it.

export function editorTextOf(s: ShellState, kind: TextDraftKind): EditableText {
  return { kind, content: s.editorText, base: s.baselineText, dirty: s.editorText !== s.savedText };
}

export function editorTextWritten(content: string): Partial<ShellState> {
  return { baselineText: content, savedText: content };
}

export function editorTextFromDisk(disk: string): Partial<ShellState> {
  return { editorText: disk, savedText: disk, baselineText: disk };
}
