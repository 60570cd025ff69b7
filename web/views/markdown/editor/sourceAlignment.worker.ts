// The worker that splits a loaded text and the editor's first writing of it and matches their blocks
// ahead of the first edit (see prepareAlignment in sourcePreserve.ts).

import { prepareAlignment } from "./sourcePreserve";

self.onmessage = (e: MessageEvent<{ original: string; baseline: string }>) => {
  self.postMessage(prepareAlignment(e.data.original, e.data.baseline));
};
