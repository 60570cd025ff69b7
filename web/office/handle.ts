import type { ViewContext } from "../document/viewContract";

type MaybePromise<T> = T | Promise<T>;

// The Word and presentation views' edits written into the package: its bytes, the bytes they started from,
// and how many changes found their place.
export interface OfficeCommit {
  bytes: Uint8Array;
  baseBytes: Uint8Array;
  applied: number;
  failed: number;
}

// What the Office views offer the save flow (Word and presentation: commitEdits; workbook: the two byte
// getters); every view confirms the bytes that were written with acceptSavedBytes.
export interface OfficeViewHandle {
  commitEdits?(rebaseline?: boolean): MaybePromise<OfficeCommit | null>;
  getXlsxBytes?(ext: string, rebaseline?: boolean): MaybePromise<Uint8Array | null>;
  getOriginalBytes?(): MaybePromise<Uint8Array | null>;
  acceptSavedBytes?(bytes: Uint8Array): MaybePromise<boolean>;
}

// What every Office view takes from the shell: the file, a restored draft's bytes if any, edit mode, zoom and
// generation, readiness, and the save flow's link (its handle once mounted, null when it goes).
export interface OfficeViewProps {
  path: string;
  // Package bytes already held (a restored draft); the file is read otherwise.
  sourceBytes?: Uint8Array | null;
  editing?: boolean;
  onDirty?: () => void;
  zoom?: number;
  generation?: number;
  onReady?: () => void;
  onReadyError?: (message: string) => void;
  handleRef?: (handle: OfficeViewHandle | null) => void;
}

// The shell's context as an Office view's props; `kind` names the view's drafts in the save flow.
export function officeViewProps(c: ViewContext, kind: "docx" | "pptx" | "sheet"): OfficeViewProps {
  return {
    path: c.path,
    sourceBytes: c.save?.officeSource(c.path, kind)?.bytes ?? null,
    editing: c.editing,
    onDirty: c.save?.onOfficeDirty,
    zoom: c.zoom,
    generation: c.generation,
    onReady: c.onReady,
    onReadyError: c.onReadyError,
    // The save flow takes any handle until each view's handle has a type of its own there.
    handleRef: c.save?.officeHandle as OfficeViewProps["handleRef"],
  };
}
