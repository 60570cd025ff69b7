// The chrome's icons for toolbars built as plain DOM inside the editor library's own elements: each is drawn
// once by the shared icon component and copied from then on.

import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { Icon, type IconName } from "../../../../document/icons";

const drawn = new Map<IconName, string>();

export function iconElement(name: IconName): Element {
  let markup = drawn.get(name);
  if (markup === undefined) {
    const box = document.createElement("span");
    const root = createRoot(box);
    flushSync(() => root.render(<Icon name={name} />));
    markup = box.innerHTML;
    root.unmount();
    drawn.set(name, markup);
  }
  const holder = document.createElement("span");
  holder.innerHTML = markup;
  return holder.firstElementChild ?? holder;
}
