// What an element shows a reader, its drawn icons written as "[name]": the words of a label can then be
// compared whole, icons included, although the icons hold no text.
export function shownText(el: Element): string {
  let out = "";
  for (const node of Array.from(el.childNodes)) {
    if (node.nodeType === Node.TEXT_NODE) out += node.textContent ?? "";
    else if (node instanceof Element) {
      const icon = node.getAttribute("data-vesk-icon");
      out += icon !== null ? `[${icon}]` : shownText(node);
    }
  }
  return out;
}
