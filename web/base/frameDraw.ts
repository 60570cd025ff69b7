// A big model's draw costs a good part of a second without a GPU, and loading asks for it several times
// (resize, fit, the controls' change): every request before the next frame is served by one draw. `drawNow`
// draws at once (fitting, a capture that reads the canvas right after) and drops the pending one; `cancel`
// drops it on teardown.
export function frameDraw(draw: () => void): { draw: () => void; drawNow: () => void; cancel: () => void } {
  let frame = 0;
  const drawNow = () => {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    draw();
  };
  return {
    draw: () => {
      if (!frame) frame = requestAnimationFrame(drawNow);
    },
    drawNow,
    cancel: () => {
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
    },
  };
}
