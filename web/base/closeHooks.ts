import { invokeCommand, listen } from "./ipc";

// The window's close: the shell's close hook and guard decide, the usage reports' end-of-use report gets at
// most 800 ms, then the window is destroyed. A page that hangs cannot hold the window: the native side
// destroys it when the close request is not taken within a few seconds.

export type CloseAnswer = "close" | "cancel";
type QuitHook = () => Promise<CloseAnswer>;

export const END_OF_USE_WAIT_MS = 800;

let quitHook: QuitHook | null = null;
let closeGuard: (() => boolean) | null = null;
let endOfUse: (() => Promise<void>) | null = null;
let closing = false;
let detachRequests: (() => void) | null = null;

export function setQuitHook(hook: QuitHook | null | undefined): void {
  quitHook = hook ?? null;
}

export function setCloseGuard(guard: (() => boolean) | null | undefined): void {
  closeGuard = guard ?? null;
}

// The usage reports' end-of-use report, sent once the close is decided.
export function setEndOfUseReport(report: (() => Promise<void>) | null | undefined): void {
  endOfUse = report ?? null;
}

async function destroyWindow(): Promise<void> {
  try {
    await invokeCommand("plugin:window|destroy");
  } catch (error) {
    // Without our handler the native side closes the window the ordinary way.
    console.warn("[telemetry] destroy 失败，解绑后回退 close():", error);
    detachRequests?.();
    detachRequests = null;
    await invokeCommand("plugin:window|close").catch(() => {});
  }
}

// Runs a close request of the current window: asks the hook, sends the end-of-use report, then destroys the
// window unless cancelled. A further request while the user still decides is ignored; at any other moment of
// a running close it closes the window at once.
export async function requestWindowClose(): Promise<CloseAnswer> {
  if (closing) {
    if (closeGuard?.()) return "cancel";
    await destroyWindow();
    return "close";
  }
  closing = true;
  try {
    try {
      const answer = quitHook ? await quitHook().catch((): CloseAnswer => "close") : "close";
      if (answer === "cancel") return "cancel";
      const report = endOfUse;
      if (report) {
        let timer: ReturnType<typeof setTimeout> | undefined;
        await Promise.race([
          report(),
          new Promise<void>((resolve) => {
            timer = setTimeout(resolve, END_OF_USE_WAIT_MS);
          }),
        ]).finally(() => clearTimeout(timer));
      }
    } catch (error) {
      console.warn("[telemetry] quit 上报失败（不影响关窗）:", error);
    }
    await destroyWindow();
    return "close";
  } finally {
    closing = false;
  }
}

// The window's own close (title-bar button of the system, Alt+F4) reaches the page as "close-requested" and
// goes through the same decision; the native side holds the close back while this page listens.
export async function installCloseRequestHandler(): Promise<() => void> {
  const stop = await listen("close-requested", () => void requestWindowClose());
  detachRequests = stop;
  return () => {
    if (detachRequests === stop) detachRequests = null;
    stop();
  };
}
