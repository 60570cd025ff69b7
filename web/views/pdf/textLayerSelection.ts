// Selecting in pdf.js text layers. The runs are absolutely placed spans with gaps between them; dragging over a
// gap would otherwise select from the layer's start. An end-of-content block, moved next to where the selection
// starts and stretched over the layer while selecting, gives the drag something to land on.

const attached = new Set<HTMLElement>();
let pressed = false;

function endOf(layer: HTMLElement): HTMLElement | null {
  return layer.querySelector<HTMLElement>(":scope .endOfContent");
}

function reset(layer: HTMLElement): void {
  const end = endOf(layer);
  if (end) {
    layer.append(end);
    end.style.width = "";
    end.style.height = "";
  }
  layer.classList.remove("selecting");
}

function resetAll(): void {
  for (const layer of attached) reset(layer);
}

const onPointerDown = () => {
  pressed = true;
};
const onPointerUp = () => {
  pressed = false;
  resetAll();
};
const onKeyUp = () => {
  if (!pressed) resetAll();
};

function onSelectionChange(): void {
  const selection = document.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) {
    resetAll();
    return;
  }
  const ranges = Array.from({ length: selection.rangeCount }, (_, i) => selection.getRangeAt(i));
  for (const layer of attached) {
    if (ranges.some((r) => r.intersectsNode(layer))) layer.classList.add("selecting");
    else reset(layer);
  }
  const start = ranges[0].startContainer;
  const anchor = start.nodeType === Node.ELEMENT_NODE ? (start as Element) : start.parentElement;
  const layer = anchor?.closest<HTMLElement>(".textLayer");
  if (!anchor || !layer || !attached.has(layer) || anchor === layer) return;
  const end = endOf(layer);
  if (!end || anchor === end || end.contains(anchor)) return;
  end.style.width = layer.style.width;
  end.style.height = layer.style.height;
  anchor.parentElement?.insertBefore(end, anchor);
}

function listen(on: boolean): void {
  const method = on ? "addEventListener" : "removeEventListener";
  document[method]("pointerdown", onPointerDown);
  document[method]("pointerup", onPointerUp);
  document[method]("keyup", onKeyUp);
  document[method]("selectionchange", onSelectionChange);
  window[method]("blur", onPointerUp);
}

// Copying from a PDF gives the text as it reads: ligatures and full-width forms pdf.js hands over become their
// plain letters.
function onCopy(e: ClipboardEvent): void {
  const text = document.getSelection()?.toString() ?? "";
  if (!e.clipboardData) return;
  e.clipboardData.setData("text/plain", text.replace(/\0/g, "").normalize("NFKC"));
  e.preventDefault();
  e.stopPropagation();
}

function onMouseDown(this: HTMLElement): void {
  this.classList.add("selecting");
}

export function attachTextLayerSelection(layer: HTMLElement): () => void {
  const end = document.createElement("div");
  end.className = "endOfContent";
  layer.append(end);
  layer.addEventListener("mousedown", onMouseDown);
  layer.addEventListener("copy", onCopy);
  if (attached.size === 0) listen(true);
  attached.add(layer);
  return () => {
    if (!attached.delete(layer)) return;
    layer.removeEventListener("mousedown", onMouseDown);
    layer.removeEventListener("copy", onCopy);
    reset(layer);
    if (attached.size === 0) {
      listen(false);
      pressed = false;
    }
  };
}

export function resetTextLayerSelection(): void {
  for (const layer of [...attached]) {
    layer.removeEventListener("mousedown", onMouseDown);
    layer.removeEventListener("copy", onCopy);
    reset(layer);
  }
  attached.clear();
  listen(false);
  pressed = false;
}
