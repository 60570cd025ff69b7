import type { SheetAnswer, SheetRequest } from "./sheetProtocol";
import { SheetWorkbook } from "./sheetWorkbook";

// The sheet view's workbook worker: it holds the library's workbook so reading, table building and writing
// never block the page.
const book = new SheetWorkbook();
// A request that arrives while the load awaits the inflater waits its turn: answers keep their order.
let queue: Promise<void> = Promise.resolve();

self.onmessage = (e: MessageEvent<SheetRequest>) => {
  const req = e.data;
  const post = (a: SheetAnswer) => {
    if (a.type === "written") (self as unknown as Worker).postMessage(a, [a.bytes.buffer as ArrayBuffer]);
    else (self as unknown as Worker).postMessage(a);
  };
  const fail = (err: unknown) => post({ type: "error", id: req.id, message: err instanceof Error ? err.message : String(err) });
  queue = queue.then(() => book.handle(req, post)).catch(fail);
};
