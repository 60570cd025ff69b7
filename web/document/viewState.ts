// Per-path view settings kept in page memory for the most recently used paths, so that a document
// opened again during this run comes back as it was left.

export interface DocumentViewState {
  scrollRatio: number;
  zoom: number;
  htmlEditing: boolean;
  htmlSourceMode: boolean;
  officeEditing: boolean;
  reactSourceMode: boolean;
  slideIndex: number;
}

export const VIEW_STATE_LIMIT = 60;

const DEFAULTS: DocumentViewState = {
  scrollRatio: 0,
  zoom: 1,
  htmlEditing: false,
  htmlSourceMode: false,
  officeEditing: false,
  reactSourceMode: false,
  slideIndex: -1,
};

const store = new Map<string, DocumentViewState>();

export function readViewState(path: string): DocumentViewState {
  const hit = path ? store.get(path) : undefined;
  if (!hit) return { ...DEFAULTS };
  store.delete(path);
  store.set(path, hit);
  return { ...hit };
}

export function writeViewState(path: string, patch: Partial<DocumentViewState>): void {
  if (!path) return;
  const next = { ...(store.get(path) ?? DEFAULTS), ...patch };
  store.delete(path);
  store.set(path, next);
  while (store.size > VIEW_STATE_LIMIT) {
    const oldest = store.keys().next().value as string;
    store.delete(oldest);
  }
}

export function clearViewStates(): void {
  store.clear();
}

interface ScrollBox {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

export function scrollRatioOf(box: ScrollBox): number {
  const range = box.scrollHeight - box.clientHeight;
  if (!(range > 0)) return 0;
  return Math.min(1, Math.max(0, box.scrollTop / range));
}

export function scrollTopFor(box: Pick<ScrollBox, "scrollHeight" | "clientHeight">, ratio: number): number {
  const range = box.scrollHeight - box.clientHeight;
  if (!(range > 0)) return 0;
  return Math.round(range * ratio);
}
