// Slides drawn when they are needed rather than all before the deck is shown. The first slide is drawn at
// once; every other slide starts as an empty box of the slide's size in its place, so the scroll height and
// positions are right from the start. A box drawn near the visible area is drawn at once; the rest are drawn
// in order in short slices once the deck is shown, so they are all there soon after without holding up the
// first screen. Edit mode, a selection and the font audit call `drawAll`, which draws what is left at once.
// Drawn slides far from the visible area skip painting (visibility: hidden). `content-visibility` is not used:
// WebKitGTK 2.50 has been seen to keep the web process at full CPU for minutes on many blocks of a
// contenteditable editor, and the deck becomes one when edited.

export interface LazySlideOptions {
  count: number;
  // Where the renderer appends the slides it draws.
  wrapper: Element;
  size: { width: number; height: number };
  // Draws slide `index` and answers its element, which the renderer appended at the wrapper's end.
  draw(index: number): Element | null;
  // Called once per drawn slide, in its place, before anything else sees it (the fidelity passes, videos).
  drawn?(index: number, slide: Element): void;
  // A slide whose drawing threw or gave nothing: the deck is not fully shown.
  failed?(index: number, err: unknown): void;
  // The scrolling element, for what counts as near the visible area.
  root?: Element | null;
  // How long one background slice may draw before it lets the page paint and answer input.
  sliceMs?: number;
  // Settles once the slides after the first can be drawn (the renderer may still be reading them while the
  // first is shown); until then they stay boxes, and those that came near are drawn when it settles. A
  // rejection counts as the second slide failing.
  rest?: Promise<void>;
}

export interface LazySlides {
  readonly pending: number;
  // Draws slide `index` now if it is still a box; answers whether it is drawn.
  drawNow(index: number): boolean;
  // Draws every slide still missing, in order (once the others can be drawn, when they cannot yet).
  drawAll(): void;
  // Draws the missing slides in slices; resolves when none is missing, one failed, or on dispose.
  drawRest(): Promise<void>;
  dispose(): void;
}

const PENDING = "vesk-pptx-slide-pending";
// Drawn or still boxes, slides this far outside the visible area count as near it.
const NEAR = "1200px 0px";

const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

export function lazySlides(options: LazySlideOptions): LazySlides {
  const { count, wrapper, size } = options;
  const sliceMs = options.sliceMs ?? 50;
  const boxes = new Map<number, HTMLElement>();
  const slides: Element[] = [];
  const drawnIndexes = new Set<number>();
  let broken = false;
  let disposed = false;
  let drawable = !options.rest;
  let allWanted = false;
  // Boxes the observer last saw near the visible area.
  const near = new Set<number>();
  const doc = wrapper.ownerDocument;

  const observer =
    typeof IntersectionObserver !== "undefined"
      ? new IntersectionObserver(
          (entries) => {
            for (const e of entries) {
              const target = e.target as HTMLElement;
              const box = target.dataset.pptxSlidePending;
              if (box !== undefined) {
                if (e.isIntersecting) near.add(Number(box));
                else near.delete(Number(box));
                if (e.isIntersecting) drawNow(Number(box));
              } else target.style.visibility = e.isIntersecting ? "" : "hidden";
            }
          },
          { root: options.root ?? null, rootMargin: NEAR },
        )
      : null;

  const drawNow = (index: number): boolean => {
    if (drawnIndexes.has(index)) return true;
    const box = boxes.get(index);
    if (disposed || broken || (index !== 0 && (!box || !drawable))) return false;
    let slide: Element | null = null;
    try {
      slide = options.draw(index);
      if (!slide) throw new Error(`slide ${index + 1} was not drawn`);
      if (box) {
        box.replaceWith(slide);
        boxes.delete(index);
        observer?.unobserve(box);
      }
      options.drawn?.(index, slide);
      slides.push(slide);
      drawnIndexes.add(index);
    } catch (err) {
      broken = true;
      slide?.remove();
      options.failed?.(index, err);
      return false;
    }
    // Until the observer first reports it, a slide drawn in the background is taken to be out of view.
    if (index > 0 && observer) (slide as HTMLElement).style.visibility = "hidden";
    observer?.observe(slide);
    return true;
  };

  if (count > 0 && drawNow(0)) {
    for (let i = 1; i < count; i++) {
      const box = doc.createElement("div");
      box.className = PENDING;
      box.dataset.pptxSlidePending = String(i);
      box.setAttribute("data-reading-copy-ignore", "");
      box.style.width = `${size.width}px`;
      box.style.height = `${size.height}px`;
      box.style.margin = "0 auto 10px";
      box.style.background = "#fff";
      wrapper.appendChild(box);
      boxes.set(i, box);
    }
    for (const box of boxes.values()) observer?.observe(box);
  }

  const nextMissing = () => {
    let first = Infinity;
    for (const i of boxes.keys()) first = Math.min(first, i);
    return first;
  };
  const drawAll = () => {
    if (!drawable) allWanted = true;
    else while (boxes.size && !broken && !disposed) drawNow(nextMissing());
  };

  const rest = options.rest?.then(
    () => {
      drawable = true;
      if (allWanted) drawAll();
      else for (const i of [...near].sort((a, b) => a - b)) drawNow(i);
    },
    (err) => {
      if (disposed || broken || !boxes.size) return;
      broken = true;
      options.failed?.(1, err);
    },
  );

  return {
    get pending() {
      return boxes.size;
    },
    drawNow,
    drawAll,
    async drawRest() {
      if (rest) await rest;
      while (boxes.size && !broken && !disposed) {
        const start = now();
        do drawNow(nextMissing());
        while (boxes.size && !broken && !disposed && now() - start < sliceMs);
        if (boxes.size) await new Promise<void>((resolve) => setTimeout(resolve, 0));
      }
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      observer?.disconnect();
      for (const slide of slides) (slide as HTMLElement).style.visibility = "";
    },
  };
}
