// Slides far from the visible area skip painting (visibility: hidden). `content-visibility` is not used:
// WebKitGTK 2.50 has been seen to keep the web process at full CPU for minutes on many blocks of a
// contenteditable editor, and the deck becomes one when edited; measured on the 200-slide deck in the app it
// saved nothing either (about 135 % CPU while scrolling with or without it).
export function hideOffscreenSlides(slides: readonly HTMLElement[], root: Element | null): () => void {
  if (typeof IntersectionObserver === "undefined" || !slides.length) return () => {};
  const observer = new IntersectionObserver(
    (entries) => {
      for (const e of entries) (e.target as HTMLElement).style.visibility = e.isIntersecting ? "" : "hidden";
    },
    { root, rootMargin: "1200px 0px" },
  );
  // Until the observer first reports, only the first slides paint.
  slides.forEach((s, i) => {
    if (i >= 2) s.style.visibility = "hidden";
    observer.observe(s);
  });
  return () => {
    observer.disconnect();
    for (const s of slides) s.style.visibility = "";
  };
}
