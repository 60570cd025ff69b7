// While the page column scrolls, its text layers are hidden (`data-scrolling` on the scroller; pdf.css). They
// are transparent, but each near page's layer sits over a canvas and is drawn as a layer of its own, and the
// web view redrew them on every scrolled frame: about a third of a frame's time through a long file. They come
// back once the scroll has been still for `settleMs` and a frame. A reader who is selecting (a button held in the column,
// or a selection in it) keeps them: selection hit-tests and paints on them; so do painted highlights.
export const SCROLL_SETTLE_MS = 150;

export function quietTextWhileScrolling(scroller: HTMLElement, settleMs = SCROLL_SETTLE_MS): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let frame: number | null = null;
  let scrolls = 0;
  let held = false;

  const show = () => {
    if (timer !== null) clearTimeout(timer);
    if (frame !== null) cancelAnimationFrame(frame);
    timer = null;
    frame = null;
    delete scroller.dataset.scrolling;
  };
  // Still means no scroll event for `settleMs` and none with the frame after it: on a machine whose frames take
  // longer than the settle time, a scroll moved each frame would otherwise show and hide every layer (each
  // change restyles all of them) at every frame.
  const settle = () => {
    const seen = scrolls;
    timer = setTimeout(() => {
      timer = null;
      frame = requestAnimationFrame(() => {
        frame = null;
        if (scrolls === seen) show();
        else settle();
      });
    }, settleMs);
  };
  const selecting = () => {
    const selection = scroller.ownerDocument.getSelection();
    if (!selection || selection.isCollapsed || selection.rangeCount === 0) return false;
    return selection.getRangeAt(0).intersectsNode(scroller);
  };
  // Highlights painted over the text (the reader's, annotations) would blink out with it.
  const highlighted = () => {
    const registry = (globalThis as { CSS?: { highlights?: { size: number } } }).CSS?.highlights;
    return (registry?.size ?? 0) > 0;
  };
  const onScroll = () => {
    if (held || selecting() || highlighted()) return show();
    scrolls++;
    if (timer !== null || frame !== null) return;
    scroller.dataset.scrolling = "";
    settle();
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
