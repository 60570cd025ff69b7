import type { SheetAnswer, SheetRequest } from "./sheetProtocol";

type Pending = { resolve: (a: SheetAnswer) => void; reject: (e: Error) => void; onPreview?: (a: SheetAnswer) => void };
type WithoutId<T> = T extends unknown ? Omit<T, "id"> : never;

// Requests to the workbook worker, answered in order; "load" answers twice (the bounded first read, then
// the whole workbook).
export class SheetClient {
  private worker: Worker;
  private next = 1;
  private pending = new Map<number, Pending>();

  constructor() {
    this.worker = new Worker(new URL("./sheet.worker.ts", import.meta.url), { type: "module" });
    this.worker.onmessage = (e: MessageEvent<SheetAnswer>) => {
      const a = e.data;
      const p = this.pending.get(a.id);
      if (!p) return;
      if (a.type === "preview") {
        p.onPreview?.(a);
        return;
      }
      this.pending.delete(a.id);
      if (a.type === "error") p.reject(new Error(a.message));
      else p.resolve(a);
    };
    this.worker.onerror = (e) => {
      const err = new Error(e.message || "sheet worker failed");
      for (const p of this.pending.values()) p.reject(err);
      this.pending.clear();
    };
  }

  // `transfer`: buffers handed to the worker rather than copied (the page keeps no use of them).
  request<T extends SheetAnswer["type"]>(req: WithoutId<SheetRequest>, onPreview?: (a: Extract<SheetAnswer, { type: "preview" }>) => void, transfer: Transferable[] = []): Promise<Extract<SheetAnswer, { type: T }>> {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (a: SheetAnswer) => void, reject, onPreview: onPreview as Pending["onPreview"] });
      this.worker.postMessage({ ...req, id }, transfer);
    });
  }

  dispose(): void {
    this.worker.terminate();
    for (const p of this.pending.values()) p.reject(new Error("sheet view closed"));
    this.pending.clear();
  }
}
