// While the page column scrolls, its text layers are hidden (`data-scrolling` on the scroller; pdf.css). They
// are transparent, but each near page's layer sits over a canvas and is drawn as a layer of its own, and the
// web view redrew them on every scrolled frame: about a third of a frame's time through a long file. They come
// back once the scroll has been still for `settleMs`. A reader who is selecting (a button held in the column,
// or a selection in it) keeps them: selection hit-tests and paints on them.
export const SCROLL_SETTLE_MS = 150;

export function quietTextWhileScrolling(scroller: HTMLElement, settleMs = SCROLL_SETTLE_MS): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let held = false;

  const show = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    delete scroller.dataset.scrolling;
  };
  const selecting = () => {
    const selection = scroller.ownerDocument.getSelection();
    if (!selection || selection.isCollapsed || selection.rangeCount === 0) return false;
    return selection.getRangeAt(0).intersectsNode(scroller);
  };
  const onScroll = () => {
    if (held || selecting()) return show();
    // Set once per scroll, not per event: each change restyles every text layer below the scroller.
    if (timer === null) scroller.dataset.scrolling = "";
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(show, settleMs);
  };
  const onDown = () => {
    held = true;
    show();
  };
  const onUp = () => {
    held = false;
  };
  const win = scroller.ownerDocument.defaultView;
  scroller.addEventListener("scroll", onScroll, { passive: true });
  scroller.addEventListener("pointerdown", onDown);
  win?.addEventListener("pointerup", onUp);
  win?.addEventListener("pointercancel", onUp);
  return () => {
    show();
    scroller.removeEventListener("scroll", onScroll);
    scroller.removeEventListener("pointerdown", onDown);
    win?.removeEventListener("pointerup", onUp);
    win?.removeEventListener("pointercancel", onUp);
  };
}
