// Word documents to HTML and plain text with mammoth. No DOM: runs in the conversion worker.

import mammoth from "mammoth";
export { docxPage } from "./docxPage";

const STYLE_MAP = [
  "p[style-name='Title'] => h1.docx-title:fresh",
  "p[style-name='Subtitle'] => p.docx-subtitle:fresh",
  "p[style-name='Quote'] => blockquote:fresh",
  "r[style-name='Strong'] => strong",
  "r[style-name='Emphasis'] => em",
];

function input(bytes: Uint8Array) {
  const arrayBuffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  // The browser build reads `arrayBuffer`, the Node build (tests) `buffer`.
  return { arrayBuffer, buffer: bytes } as unknown as { arrayBuffer: ArrayBuffer };
}

// The converted body alone, before it is put into a page.
export async function docxBodyHtml(bytes: Uint8Array): Promise<string> {
  const result = await mammoth.convertToHtml(input(bytes), { styleMap: STYLE_MAP, ignoreEmptyParagraphs: false });
  return result.value;
}

export async function docxToText(bytes: Uint8Array): Promise<string> {
  const result = await mammoth.extractRawText(input(bytes));
  return result.value.trim() + "\n";
}
