import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type SyntheticEvent } from "react";
import { useLiveZoom, type LiveZoom } from "../../document/liveZoom";
import { WheelAccumulator } from "./wheelZoom";
import { deepZoomDraw, displayedSize, isSized, metricsOf, usesDeepZoom, viewportOf, VIEW_PADDING, type ImageMetrics, type ImageMode, type Size } from "./sizing";

export interface ZoomableImageProps {
  src: string;
  alt: string;
  // "anonymous" where the picture comes from another origin (the asset scheme) and is drawn into a canvas
  // that is read back.
  crossOrigin?: "anonymous";
  // "async" lets the engine decode the picture off the page's thread: an edit's 24-megapixel result would
  // otherwise be decoded inside the next paint, holding the page (and its save button) for about a second.
  decoding?: "async";
  zoom?: number;
  // Where given, the zoom is followed and stepped through it, and `zoom` and `onZoomBy` are not used.
  liveZoom?: LiveZoom;
  mode?: ImageMode;
  devicePixelRatio?: number;
  // Leave it out where the view knows nothing of resolutions: the picture then fills the viewport.
  sourceDpi?: number | null;
  maxZoom?: number;
  onZoomBy?: (delta: number) => void;
  onMetrics?: (metrics: ImageMetrics) => void;
  onLoad?: (event: SyntheticEvent<HTMLImageElement>) => void;
  onError?: (event: SyntheticEvent<HTMLImageElement>) => void;
}

// A cached picture may be complete before React attaches its load handler; this many frames are polled.
const POLL_FRAMES = 180;

interface Anchor {
  fx: number;
  fy: number;
  clientX: number;
  clientY: number;
}

// Memoised, so that a view re-rendering for the metrics this reports does not render it a second time.
export const ZoomableImage = memo(function ZoomableImage(props: ZoomableImageProps) {
  const { src, alt, crossOrigin, decoding, liveZoom, mode = "fit", sourceDpi, maxZoom = 3, onMetrics, onLoad, onError } = props;
  const zoom = useLiveZoom(liveZoom, props.zoom ?? 1);
  const onZoomBy = liveZoom ? liveZoom.stepBy : props.onZoomBy;
  const ratio = props.devicePixelRatio ?? (typeof window !== "undefined" ? window.devicePixelRatio : 1) ?? 1;
  const containerRef = useRef<HTMLDivElement>(null);
  const imgRef = useRef<HTMLImageElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [natural, setNatural] = useState<Size>({ width: 0, height: 0 });
  const [client, setClient] = useState<Size>({ width: 0, height: 0 });
  const [pannable, setPannable] = useState(false);
  const [dragging, setDragging] = useState(false);

  const takeNatural = useCallback((img: HTMLImageElement) => {
    if (img.naturalWidth > 0) setNatural((n) => (n.width === img.naturalWidth && n.height === img.naturalHeight ? n : { width: img.naturalWidth, height: img.naturalHeight }));
  }, []);

  useLayoutEffect(() => {
    setNatural({ width: 0, height: 0 });
    let frames = 0;
    let handle = 0;
    const poll = () => {
      const img = imgRef.current;
      if (img?.complete && img.naturalWidth > 0) return takeNatural(img);
      if (++frames < POLL_FRAMES) handle = requestAnimationFrame(poll);
    };
    handle = requestAnimationFrame(poll);
    return () => cancelAnimationFrame(handle);
  }, [src, takeNatural]);

  const measure = useCallback(() => {
    const c = containerRef.current;
    if (c) setClient((old) => (old.width === c.clientWidth && old.height === c.clientHeight ? old : { width: c.clientWidth, height: c.clientHeight }));
  }, []);

  useLayoutEffect(() => {
    measure();
    const c = containerRef.current;
    if (!c || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(c);
    return () => ro.disconnect();
  }, [measure]);

  const input = useMemo(() => ({ natural, client, zoom, mode, ratio, sourceDpi }), [natural, client, zoom, mode, ratio, sourceDpi]);
  const displayed = useMemo(() => displayedSize(input), [input]);
  const sized = isSized(input, displayed);
  const deep = usesDeepZoom(input, displayed);
  const viewport = viewportOf(client);

  useEffect(() => {
    if (natural.width > 0 && displayed.width > 0) onMetrics?.(metricsOf(natural, displayed, ratio));
  }, [natural, displayed, ratio, onMetrics]);

  // Wheel zoom: the listener is registered by hand because React's is passive and could not keep the page
  // from scrolling.
  const wheel = useRef(new WheelAccumulator());
  const anchor = useRef<Anchor | null>(null);
  const latest = useRef({ zoom, maxZoom, onZoomBy });
  latest.current = { zoom, maxZoom, onZoomBy };
  const hasZoomBy = onZoomBy !== undefined;
  useEffect(() => {
    const c = containerRef.current;
    if (!c || !hasZoomBy) return;
    const onWheel = (e: WheelEvent) => {
      const { zoom: z, maxZoom: max, onZoomBy: zoomBy } = latest.current;
      const decision = wheel.current.feed(e, z, max, c.clientHeight);
      if (decision.kind === "ignore") return;
      e.preventDefault();
      if (decision.kind === "absorb") return;
      if (decision.kind === "limit") {
        anchor.current = null;
        return;
      }
      const painted = (boxRef.current ?? imgRef.current)?.getBoundingClientRect();
      anchor.current =
        painted && painted.width > 0 && painted.height > 0
          ? { fx: (e.clientX - painted.left) / painted.width, fy: (e.clientY - painted.top) / painted.height, clientX: e.clientX, clientY: e.clientY }
          : null;
      zoomBy?.(decision.delta);
    };
    c.addEventListener("wheel", onWheel, { passive: false });
    return () => c.removeEventListener("wheel", onWheel);
  }, [hasZoomBy]);

  // Keeps the image point under the pointer where it was once the new zoom has been laid out.
  const lastZoom = useRef(zoom);
  useLayoutEffect(() => {
    if (lastZoom.current === zoom) return;
    lastZoom.current = zoom;
    const a = anchor.current;
    const c = containerRef.current;
    const painted = (boxRef.current ?? imgRef.current)?.getBoundingClientRect();
    anchor.current = null;
    if (!a || !c || !painted) return;
    c.scrollLeft += painted.left + a.fx * painted.width - a.clientX;
    c.scrollTop += painted.top + a.fy * painted.height - a.clientY;
  });

  useLayoutEffect(() => {
    const c = containerRef.current;
    if (!c) return;
    const next = c.scrollWidth - c.clientWidth > 1 || c.scrollHeight - c.clientHeight > 1;
    if (next !== pannable) setPannable(next);
  });

  const drag = useRef<{ id: number; x: number; y: number; left: number; top: number } | null>(null);
  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    const c = containerRef.current;
    if (!c || !pannable || e.button !== 0) return;
    e.preventDefault();
    try {
      c.setPointerCapture(e.pointerId);
    } catch {
      /* capture is a nicety */
    }
    drag.current = { id: e.pointerId, x: e.clientX, y: e.clientY, left: c.scrollLeft, top: c.scrollTop };
    setDragging(true);
  };
  const onPointerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    const c = containerRef.current;
    if (!d || !c || d.id !== e.pointerId) return;
    c.scrollLeft = d.left - (e.clientX - d.x);
    c.scrollTop = d.top - (e.clientY - d.y);
  };
  const endDrag = (e: React.PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    drag.current = null;
    setDragging(false);
    try {
      containerRef.current?.releasePointerCapture(e.pointerId);
    } catch {
      /* already released */
    }
  };

  // Deep zoom: only the visible rectangle of the picture is drawn, into a canvas the size of the viewport.
  // A wheel step lays out the new size, moves the scroll position to keep the pointer's point, and so also
  // fires a scroll event; the draw that event asks for finds the same rectangle and is skipped, so a step
  // draws once. What was drawn is keyed by the canvas element and the picture, since both can be replaced.
  const drawn = useRef<{ canvas: HTMLCanvasElement; key: string } | null>(null);
  const redraw = useCallback(() => {
    const c = containerRef.current;
    const box = boxRef.current;
    const canvas = canvasRef.current;
    const img = imgRef.current;
    if (!c || !box || !canvas || !img || natural.width <= 0) return;
    const cr = c.getBoundingClientRect();
    const clientBox = { left: cr.left + c.clientLeft, top: cr.top + c.clientTop, width: c.clientWidth, height: c.clientHeight };
    const br = box.getBoundingClientRect();
    const plan = deepZoomDraw(clientBox, { left: br.left, top: br.top, width: br.width, height: br.height }, natural, ratio);
    if (!plan) {
      canvas.style.display = "none";
      drawn.current = null;
      return;
    }
    const { place, backing, source: s } = plan;
    const key = [img.currentSrc || img.src, place.left, place.top, place.width, place.height, backing.width, backing.height, s.left, s.top, s.width, s.height, plan.smooth].join(" ");
    if (drawn.current?.canvas === canvas && drawn.current.key === key) return;
    canvas.style.display = "block";
    canvas.style.left = `${place.left}px`;
    canvas.style.top = `${place.top}px`;
    canvas.style.width = `${place.width}px`;
    canvas.style.height = `${place.height}px`;
    if (canvas.width !== backing.width) canvas.width = backing.width;
    if (canvas.height !== backing.height) canvas.height = backing.height;
    // In memory rather than accelerated: each step draws a small part of a huge picture, which an accelerated
    // canvas drew several times slower here (and smoothed ten times slower) in the frame's rendering.
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    if (!ctx) return;
    ctx.imageSmoothingEnabled = plan.smooth;
    ctx.imageSmoothingQuality = "high";
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(img, s.left, s.top, s.width, s.height, 0, 0, canvas.width, canvas.height);
    drawn.current = { canvas, key };
  }, [natural, ratio]);

  // Drawn at once when the size or the viewport changed, so the frame that shows the new size shows its picture.
  useLayoutEffect(() => {
    if (deep) redraw();
  }, [deep, redraw, displayed.width, displayed.height, client]);

  // Scrolling and resizing draw at most once a frame, with what is laid out by then.
  const latestRedraw = useRef(redraw);
  latestRedraw.current = redraw;
  useEffect(() => {
    if (!deep) return;
    const c = containerRef.current;
    let frame = 0;
    const schedule = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        latestRedraw.current();
      });
    };
    c?.addEventListener("scroll", schedule, { passive: true });
    window.addEventListener("resize", schedule);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      c?.removeEventListener("scroll", schedule);
      window.removeEventListener("resize", schedule);
    };
  }, [deep]);

  const overflowX = sized && displayed.width > viewport.width;
  const overflowY = sized && displayed.height > viewport.height;
  const startAligned = sized ? null : zoom > 1;
  const containerStyle: CSSProperties = {
    position: "relative",
    width: "100%",
    height: "100%",
    overflow: "auto",
    boxSizing: "border-box",
    padding: VIEW_PADDING,
    display: "flex",
    justifyContent: (sized ? overflowX : startAligned) ? "flex-start" : "center",
    alignItems: (sized ? overflowY : startAligned) ? "flex-start" : "center",
    cursor: dragging ? "grabbing" : pannable ? "grab" : undefined,
    touchAction: pannable ? "none" : undefined,
  };
  const imgStyle: CSSProperties = sized
    ? { width: displayed.width, height: displayed.height, flex: "none", maxWidth: "none", maxHeight: "none" }
    : { width: `${Math.round(zoom * 100)}%`, height: `${Math.round(zoom * 100)}%`, objectFit: "contain", flex: "none" };
  imgStyle.borderRadius = mode === "fit" ? 8 : 0;
  if (deep) imgStyle.display = "none";

  return (
    <div
      ref={containerRef}
      style={containerStyle}
      data-image-scroll-container={pannable ? "single" : undefined}
      data-image-pannable={pannable ? "true" : undefined}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endDrag}
      onPointerCancel={endDrag}
    >
      <img
        ref={imgRef}
        crossOrigin={crossOrigin}
        decoding={decoding}
        src={src}
        alt={alt}
        data-image-mode={mode}
        draggable={!pannable}
        style={imgStyle}
        onLoad={(e) => {
          takeNatural(e.currentTarget);
          measure();
          onLoad?.(e);
        }}
        onError={onError}
      />
      {deep && (
        <div ref={boxRef} data-image-deep-zoom="true" style={{ position: "relative", flex: "none", width: displayed.width, height: displayed.height }}>
          <canvas ref={canvasRef} style={{ position: "absolute", display: "none" }} />
        </div>
      )}
    </div>
  );
});
