// The reading-copy behaviour of a rendered view: a copy inside it puts the selection's plain text and HTML
// on the clipboard. A stand-in until the page shell provides it.

export function bindReadingCopy(element: HTMLElement): () => void {
  const onCopy = (e: ClipboardEvent) => {
    const selection = element.ownerDocument.getSelection();
    if (!selection || selection.isCollapsed || !selection.rangeCount || !e.clipboardData) return;
    const range = selection.getRangeAt(0);
    if (!element.contains(range.commonAncestorContainer)) return;
    const holder = element.ownerDocument.createElement("div");
    holder.appendChild(range.cloneContents());
    e.clipboardData.setData("text/plain", selection.toString());
    e.clipboardData.setData("text/html", holder.innerHTML);
    e.preventDefault();
  };
  element.addEventListener("copy", onCopy);
  return () => element.removeEventListener("copy", onCopy);
}
