import type { FileKind } from "./fileKinds";

// What a view folder offers the save-as flow: producers that turn the open document of its kind into
// another format. The folder's `exports.ts` exports `producers`; the workbench's view registry lists them
// beside the views. A producer's module is a chunk of its own, fetched on the first save as that format,
// so the flow never imports a view and the entry never carries the exporters' libraries.

// What the open view holds beyond the file: a web page's current HTML, or an Office view's edited package
// (null bytes: nothing edited; `failed`: edits that found no place, so no copy may be written).
export interface ExportContent {
  text?: string | null;
  bytes?: Uint8Array | null;
  failed?: number;
}

// The open document as a producer sees it.
export interface ExportSource {
  kind: FileKind | "untitled";
  // "" for the untitled document.
  path: string;
  // Where the result goes.
  targetPath: string;
  // The text of a text kind as the editor holds it (Markdown, text); "" otherwise.
  text: string;
  // The encoding the text was read in, for text kinds.
  encoding?: string;
  // The view's own content, asked for only when a producer needs it.
  content(): Promise<ExportContent | null>;
  // The native side's commands (file_to_data_uri, read_file_bytes, ...).
  invoke: <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;
  // Progress of a long export, shown on the busy overlay.
  progress?(text: string): void;
}

// What a producer hands back: text for the flow to write as UTF-8, bytes to write as they are, a file to
// copy as it is, a file the native side already wrote, or the message of a target it cannot serve.
export type ExportOutput = { text: string } | { bytes: Uint8Array } | { copyFrom: string } | { written: true } | { refused: string };

export type Produce = (source: ExportSource, target: string) => Promise<ExportOutput>;

export interface ExportProducer {
  kinds: readonly (FileKind | "untitled")[];
  // Target extensions, lower case, without the dot.
  targets: readonly string[];
  load: () => Promise<Produce>;
}

export type ExportProducers = readonly ExportProducer[];
