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
