import type { FileKind } from "./fileKinds";

// What a view folder offers the save-as flow: producers that turn the open document of its kind into
// another format. The folder's `exports.ts` exports `producers`; the workbench's view registry lists them
// beside the views. A producer's module is a chunk of its own, fetched on the first save as that format,
// so the flow never imports a view and the entry never carries the exporters' libraries.

// The open document as a producer sees it.
export interface ExportSource {
  kind: FileKind | "untitled";
  // "" for the untitled document.
  path: string;
  // The text of a text kind as the editor holds it (Markdown, text) or the page's HTML; "" otherwise.
  text: string;
  // The native side's commands (file_to_data_uri, read_file_bytes, ...).
  invoke: <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;
}

// What a producer hands back for the flow to write: text as UTF-8, bytes as they are.
export type ExportOutput = { text: string } | { bytes: Uint8Array };

export type Produce = (source: ExportSource, target: string) => Promise<ExportOutput>;

export interface ExportProducer {
  kinds: readonly (FileKind | "untitled")[];
  // Target extensions, lower case, without the dot.
  targets: readonly string[];
  load: () => Promise<Produce>;
}

export type ExportProducers = readonly ExportProducer[];
