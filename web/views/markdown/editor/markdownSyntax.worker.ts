// The worker that reads the pieces of a long document into syntax trees (see markdownSyntax.ts).

import { answerSyntaxRequest, createSyntaxReader, type SyntaxRequest } from "./markdownSyntax";

const read = createSyntaxReader();

self.onmessage = (e: MessageEvent<SyntaxRequest>) => {
  self.postMessage(answerSyntaxRequest(read, e.data));
};
