// Word and workbook conversions off the page's thread; byte results go back transferred.
import { runOperation, type Operation } from "./operations";

self.onmessage = async (e: MessageEvent<{ op: Operation; input: string | Uint8Array }>) => {
  const post = (self as unknown as Worker).postMessage.bind(self);
  try {
    const result = await runOperation(e.data.op, e.data.input as never);
    if (result instanceof Uint8Array) post({ result }, [result.buffer]);
    else post({ result });
  } catch (err) {
    post({ error: typeof err === "string" ? err : err instanceof Error ? err.message : String(err) });
  }
};
