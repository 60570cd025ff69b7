// The slides of an HTML presentation and which one is shown, for decks of any make (reveal.js, remark,
// hand-written sections); and moving a deck's frame to a slide, through its address fragment or, for decks
// that ignore it, one step at a time.

const SLIDE_SELECTOR = 'section, .slide, [class*="slide"], [data-slide], [class*="reveal"] section';
const NESTED_SELECTOR = "section, .slide";
const SHOWN_CLASSES = ["active", "present", "current", "is-active", "is-current", "selected", "shown"];
const MAX_STEPS = 200;

export function slideElements(doc: Document): Element[] {
  return Array.from(doc.querySelectorAll(SLIDE_SELECTOR)).filter((el) => !el.querySelector(NESTED_SELECTOR));
}

export function currentSlideIndex(doc: Document): number {
  const slides = slideElements(doc);
  if (slides.length < 2) return -1;
  return slides.findIndex((el) => SHOWN_CLASSES.some((c) => el.classList.contains(c)));
}

function fragmentIndex(win: Window): number {
  let hash = "";
  try {
    hash = win.location.hash;
  } catch {
    return -1;
  }
  const text = hash.replace(/^#\/?/, "").trim();
  return /^(0|[1-9]\d*)$/.test(text) ? Number(text) : -1;
}

export function frameSlideIndex(win: Window): number {
  let shown = -1;
  try {
    shown = currentSlideIndex(win.document);
  } catch {
    /* a frame of another origin */
  }
  return shown >= 0 ? shown : fragmentIndex(win);
}

export function goToSlide(win: Window, index: number, step: (direction: 1 | -1) => void): boolean {
  if (index <= 0) return true;
  try {
    win.location.hash = "#" + index;
    win.dispatchEvent(new HashChangeEvent("hashchange"));
  } catch {
    /* another origin: stepping still works */
  }
  let shown = frameSlideIndex(win);
  if (shown === index) return true;
  if (shown < 0) return false;
  const direction = index > shown ? 1 : -1;
  const steps = Math.min(Math.abs(index - shown), MAX_STEPS);
  for (let i = 0; i < steps; i++) step(direction);
  shown = frameSlideIndex(win);
  return shown === index;
}
