import { invokeCommand, listen } from "./ipc";

// The page's close hook and guard: the shell registers them, the window close asks them. The end-of-use
// report that also runs here arrives with the usage-report service.

export type CloseAnswer = "close" | "cancel";
type QuitHook = () => Promise<CloseAnswer>;

let quitHook: QuitHook | null = null;
let closeGuard: (() => boolean) | null = null;
let closing = false;

export function setQuitHook(hook: QuitHook | null | undefined): void {
  quitHook = hook ?? null;
}

export function setCloseGuard(guard: (() => boolean) | null | undefined): void {
  closeGuard = guard ?? null;
}

// Runs a close request of the current window: asks the hook, then destroys the window unless cancelled.
export async function requestWindowClose(): Promise<CloseAnswer> {
  if (closing) {
    if (closeGuard?.()) return "cancel";
  }
  closing = true;
  try {
    const answer = quitHook ? await quitHook().catch((): CloseAnswer => "close") : "close";
    if (answer === "cancel") return "cancel";
    try {
      await invokeCommand("plugin:window|destroy");
    } catch {
      await invokeCommand("plugin:window|close").catch(() => {});
    }
    return "close";
  } finally {
    closing = false;
  }
}

// The window's own close (title-bar button of the system, Alt+F4) reaches the page as "close-requested" and
// goes through the same decision; the native side holds the close back while this page listens.
export function installCloseRequestHandler(): Promise<() => void> {
  return listen("close-requested", () => void requestWindowClose());
}
