// Builds a Word document off the page's thread; the bytes go back transferred.

import { markdownToDocx } from "./markdownToDocx";

self.onmessage = async (e: MessageEvent<{ markdown: string }>) => {
  try {
    const bytes = await markdownToDocx(e.data.markdown);
    (self as unknown as Worker).postMessage({ bytes }, [bytes.buffer]);
  } catch (err) {
    (self as unknown as Worker).postMessage({ error: err instanceof Error ? err.message : String(err) });
  }
};
