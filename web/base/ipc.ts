// The page's road to the native side: commands over the command scheme, events evaluated into the page,
// and per-call channels carried as events keyed by channel id.

const COMMAND_BASE = "vesk-ipc://localhost/";

export type CommandArgs = Record<string, unknown>;

export interface NativeEvent<T = unknown> {
  event: string;
  payload: T;
}

type Handler = (event: NativeEvent) => void;

const listeners = new Map<string, Set<Handler>>();

// The native side calls window.__VESK_IPC__.event(name, payload) in every web view it addresses.
function installBridge(): void {
  const w = window as unknown as { __VESK_IPC__?: { event: (name: string, payload: unknown) => void } };
  if (w.__VESK_IPC__) return;
  w.__VESK_IPC__ = {
    event(name: string, payload: unknown) {
      const set = listeners.get(name);
      if (!set) return;
      for (const h of [...set]) {
        try {
          h({ event: name, payload });
        } catch (err) {
          console.error(`listener of ${name} failed`, err);
        }
      }
    },
  };
}
if (typeof window !== "undefined") installBridge();

function isBytes(v: unknown): v is Uint8Array | ArrayBuffer {
  return v instanceof Uint8Array || v instanceof ArrayBuffer;
}

// Arguments with byte values travel with each byte value replaced by {"$blob":[offset,length]} in the JSON.
// One byte value is the body as it is, with the JSON percent-encoded in the type's `args` parameter: the
// bytes are not copied on the page's side. Several (or a JSON too long for a header) go as one framed
// body: u32 little-endian JSON length, the JSON, then the bytes.
const MAX_ARGS_IN_TYPE = 16 * 1024;

export function encodeArgs(args: CommandArgs | Uint8Array | ArrayBuffer | undefined): {
  body: BodyInit;
  contentType: string;
} {
  if (args === undefined) return { body: "{}", contentType: "application/json" };
  if (isBytes(args)) {
    return { body: args instanceof Uint8Array ? toArrayBuffer(args) : args, contentType: "application/octet-stream" };
  }
  const blobs: Uint8Array[] = [];
  let offset = 0;
  const json = JSON.stringify(args, (_key, value: unknown) => {
    if (value && typeof value === "object" && (value as { __channel?: unknown }).__channel !== undefined) {
      return (value as { __channel: unknown }).__channel;
    }
    if (isBytes(value)) {
      const bytes = value instanceof Uint8Array ? value : new Uint8Array(value);
      blobs.push(bytes);
      const ref = { $blob: [offset, bytes.byteLength] };
      offset += bytes.byteLength;
      return ref;
    }
    return value;
  });
  if (blobs.length === 0) return { body: json, contentType: "application/json" };
  if (blobs.length === 1) {
    const args = encodeURIComponent(json);
    if (args.length <= MAX_ARGS_IN_TYPE) return { body: blobs[0] as Uint8Array<ArrayBuffer>, contentType: `application/vnd.vesk.blobs; args=${args}` };
  }
  const jsonBytes = new TextEncoder().encode(json);
  const out = new Uint8Array(4 + jsonBytes.byteLength + offset);
  new DataView(out.buffer).setUint32(0, jsonBytes.byteLength, true);
  out.set(jsonBytes, 4);
  let at = 4 + jsonBytes.byteLength;
  for (const b of blobs) {
    out.set(b, at);
    at += b.byteLength;
  }
  return { body: out.buffer, contentType: "application/vnd.vesk.args" };
}

function toArrayBuffer(u: Uint8Array): ArrayBuffer {
  if (u.byteOffset === 0 && u.byteLength === u.buffer.byteLength && u.buffer instanceof ArrayBuffer) return u.buffer;
  return u.slice().buffer as ArrayBuffer;
}

// Resolves with the command's JSON result, or an ArrayBuffer for raw byte answers; rejects with the
// command's error text (a string).
export async function invokeCommand<T = unknown>(name: string, args?: CommandArgs | Uint8Array | ArrayBuffer): Promise<T> {
  const { body, contentType } = encodeArgs(args);
  let res: Response;
  try {
    res = await fetch(COMMAND_BASE + encodeURIComponent(name), {
      method: "POST",
      body,
      headers: { "Content-Type": contentType },
      cache: "no-store",
    });
  } catch (err) {
    throw String(err instanceof Error ? err.message : err);
  }
  const type = res.headers.get("Content-Type") ?? "";
  if (!res.ok) throw await res.text();
  if (type.startsWith("application/octet-stream")) return (await res.arrayBuffer()) as T;
  const text = await res.text();
  return (text === "" ? null : JSON.parse(text)) as T;
}

export const invoke = invokeCommand;

// Subscribes to a native event; resolves with the function that ends the subscription.
export async function listen<T = unknown>(event: string, handler: (e: NativeEvent<T>) => void): Promise<() => void> {
  installBridge();
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const h = handler as Handler;
  const first = set.size === 0;
  set.add(h);
  // The native side learns which events this page waits for; some (a close request) change what it does.
  if (first && insideApp()) void invokeCommand("plugin:event|listen", { event }).catch(() => {});
  return () => {
    const current = listeners.get(event);
    if (!current?.delete(h) || current.size > 0) return;
    if (insideApp()) void invokeCommand("plugin:event|unlisten", { event }).catch(() => {});
  };
}

// Sends a page event to every window, or to one.
export function emit(event: string, payload?: unknown): Promise<void> {
  return invokeCommand("plugin:event|emit", { event, payload: payload ?? null });
}
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invokeCommand("plugin:event|emit_to", { target, event, payload: payload ?? null });
}

let nextChannel = 1;

// An ordered per-call message channel: passed as a command argument, the native side sends messages on it
// while the call runs; they arrive in order.
export class CommandChannel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};
  private unlisten: (() => void) | null = null;
  private expected = 0;
  private pending = new Map<number, T>();

  constructor() {
    this.id = nextChannel++;
    void listen<{ index: number; message: T }>(`__channel:${this.id}`, (e) => {
      this.pending.set(e.payload.index, e.payload.message);
      while (this.pending.has(this.expected)) {
        const m = this.pending.get(this.expected) as T;
        this.pending.delete(this.expected);
        this.expected += 1;
        this.onmessage(m);
      }
    }).then((u) => {
      this.unlisten = u;
    });
  }

  close(): void {
    this.unlisten?.();
  }

  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }
}

// Whether the page runs inside the application (and not, say, in a test or a plain browser).
export function insideApp(): boolean {
  return typeof location !== "undefined" && location.protocol === "vesk:";
}
