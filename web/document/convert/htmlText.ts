// HTML to plain text for exports. The HTML is parsed into an inert document (DOMParser runs no script,
// loads no image and fires no handler) and is never put into a live element.

const DROPPED = "script, style, svg, noscript, link, canvas, template";
const LINE_ENDERS = "p, div, br, li, h1, h2, h3, h4, h5, h6, tr, blockquote, pre";

function finish(text: string): string {
  return text.replace(/[ \t]+\n/g, "\n").replace(/\n{3,}/g, "\n\n").trim() + "\n";
}

export function htmlToText(html: string): string {
  if (typeof DOMParser === "undefined") {
    return html.replace(/<[^>]*>/g, " ").replace(/\s+/g, " ").trim() + "\n";
  }
  const doc = new DOMParser().parseFromString(html, "text/html");
  doc.querySelectorAll(DROPPED).forEach((el) => el.remove());
  // The line breaks between a table's own tags are layout of the source, not text: left in, they would split
  // every row into one line a cell.
  doc.querySelectorAll("table, thead, tbody, tfoot, tr").forEach((el) => {
    for (const node of [...el.childNodes]) if (node.nodeType === 3 && !node.textContent?.trim()) node.remove();
  });
  doc.querySelectorAll("td, th").forEach((el) => el.append("\t"));
  doc.querySelectorAll(LINE_ENDERS).forEach((el) => el.append("\n"));
  return finish(doc.body?.textContent ?? "");
}
