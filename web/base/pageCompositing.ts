// Views that draw with WebGL ask for their page to be composited through GL while they are shown. On a
// machine without a GPU the application paints pages straight into the window instead (scrolled frames in
// about half the time, pages shown sooner), but WebGL frames then reach the screen about half as fast, so
// those views switch it back while they live. Where pages always composite, the command changes nothing.
import { invokeCommand } from "./ipc";

// Going from one 3D view to the next (or a view mounting again) keeps compositing on in between: each switch
// makes WebKit build or drop the page's layers and draw it whole again.
export const RELEASE_DELAY_MS = 1000;

let holds = 0;
let composited = false;
let releaseTimer: ReturnType<typeof setTimeout> | null = null;

function ask(on: boolean) {
  if (composited === on) return;
  composited = on;
  void invokeCommand("set_page_compositing", { composited: on }).catch(() => {});
}

// Composited from now until the returned release (called again: nothing) and no other hold is left. A
// component holds it while mounted with useEffect(() => holdPageCompositing(), []).
export function holdPageCompositing(): () => void {
  holds++;
  if (releaseTimer) {
    clearTimeout(releaseTimer);
    releaseTimer = null;
  }
  ask(true);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    if (--holds > 0) return;
    releaseTimer = setTimeout(() => {
      releaseTimer = null;
      if (holds === 0) ask(false);
    }, RELEASE_DELAY_MS);
  };
}
