import { invokeCommand } from "../base/ipc";

// A view's first read of its file, started by the open flow when the open begins, so that the read runs
// beside the shell's fingerprint of the file and the fetch of the view's module instead of after them.
// One read is held at a time, for one open: the next open drops it, and so does an open that ends without
// showing the file. The view that mounts for that open takes it once; any later mount reads afresh.

interface Held {
  open: string;
  path: string;
  read: Promise<unknown>;
  // The read's value once it has come in, so that a view's first render can start from it.
  value?: { of: unknown };
}

let held: Held | null = null;

export function holdRead(open: string, path: string, read: Promise<unknown>): void {
  // Taken or not, a failure is the view's to report, never an unhandled rejection.
  read.catch(() => {});
  const h: Held = { open, path, read };
  read.then(
    (of) => void (h.value = { of }),
    () => {},
  );
  held = h;
}

// The value of the held read of `path` when it has already come in, without taking it (a render may look
// more than once); null while it is still on its way, or when there is none.
export function heldReadValue<T>(path: string): { of: T } | null {
  if (!held || held.path !== path || !held.value) return null;
  return held.value as { of: T };
}

// The held read of `path`, once; null when there is none, so the caller reads the file itself.
export function takeHeldRead<T>(path: string): Promise<T> | null {
  if (!held || held.path !== path) return null;
  const { read } = held;
  held = null;
  return read as Promise<T>;
}

// Drops the held read, or only the one of `open` when it is given.
export function dropHeldRead(open?: string): void {
  if (!open || held?.open === open) held = null;
}

// The whole file as the byte reader answers it; what the image view shows and edits.
export function readFileBytes(path: string): Promise<ArrayBuffer> {
  return invokeCommand<ArrayBuffer>("read_file_bytes", { path });
}
