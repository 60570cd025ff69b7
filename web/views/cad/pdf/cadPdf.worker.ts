// Builds the PDF of a drawing, or its text boxes, one request per worker.
import { fetchFont, runCadPdf, type CadPdfRequest } from "./cadPdf";

self.onmessage = async (event: MessageEvent<CadPdfRequest>) => {
  try {
    const answer = await runCadPdf(event.data, fetchFont(event.data.fontUrl));
    if ("pdf" in answer) (self as unknown as Worker).postMessage(answer, [answer.pdf]);
    else self.postMessage(answer);
  } catch (error) {
    self.postMessage({ error: error instanceof Error ? error.message : String(error) });
  }
};
