import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../base/debugLog", () => ({ debugLog: vi.fn() }));
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { registerStrings } from "../../base/i18n";
import { LanguageProvider } from "../../document/language";
import { UPDATES_STRINGS } from "./strings";
import { UpdateBanner } from "./UpdateBanner";
import { resetKeptUpdateHandle, type DownloadEvent, type OfferedUpdate, type Updater } from "./updateFlow";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
registerStrings(UPDATES_STRINGS);

const offer: OfferedUpdate = { version: "0.9.27", currentVersion: "0.9.26" };

// A native updater whose download waits until the test lets it go, reporting a 1000-byte archive.
function fakeUpdater(over: Partial<Updater> = {}) {
  let release: (() => void) | null = null;
  let fail: ((e: Error) => void) | null = null;
  let emit: ((e: DownloadEvent) => void) | null = null;
  const u = {
    check: vi.fn(async () => offer as OfferedUpdate | null),
    download: vi.fn(
      (_u: OfferedUpdate, onEvent: (e: DownloadEvent) => void) =>
        new Promise<void>((resolve, reject) => {
          emit = onEvent;
          onEvent({ event: "Started", contentLength: 1000 });
          release = resolve;
          fail = reject;
        }),
    ),
    install: vi.fn(async () => {}),
    close: vi.fn(async () => {}),
    restart: vi.fn(async () => {}),
    systemProxies: vi.fn(async () => [] as unknown),
    sleep: vi.fn(async () => {}),
    ...over,
  };
  return {
    u,
    progress: (n: number) => emit?.({ event: "Progress", chunkLength: n }),
    finish: () => {
      emit?.({ event: "Finished" });
      release?.();
    },
    fail: (m: string) => fail?.(new Error(m)),
  };
}

let root: Root | null = null;
let host: HTMLDivElement;
beforeEach(() => {
  vi.useFakeTimers();
  resetKeptUpdateHandle();
  host = document.createElement("div");
  document.body.appendChild(host);
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  host.remove();
  vi.useRealTimers();
});

async function flush() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}
async function mount(updater: Updater, openSite = vi.fn()) {
  root = createRoot(host);
  act(() =>
    root!.render(
      <LanguageProvider lang="en">
        <UpdateBanner updater={updater} inApp openSite={openSite} />
      </LanguageProvider>,
    ),
  );
  await flush();
  return openSite;
}
const banner = () => host.querySelector("[data-vesk-update-banner]");
const button = (text: string) => Array.from(host.querySelectorAll("button")).find((b) => b.textContent?.startsWith(text));

describe("the update notice", () => {
  it("appears once the background download is done and installs on the click", async () => {
    const f = fakeUpdater();
    await mount(f.u);
    expect(banner()).toBeNull();
    act(() => f.finish());
    await flush();
    expect(banner()?.textContent).toContain("Update v0.9.27 is ready");
    expect(f.u.download).toHaveBeenCalledTimes(1);
    act(() => button("Restart to update")!.click());
    await flush();
    expect(f.u.download).toHaveBeenCalledTimes(1);
    expect(f.u.install).toHaveBeenCalledTimes(1);
    expect(f.u.restart).toHaveBeenCalledTimes(1);
  });

  it("shows the progress of a download it starts, and keeps a failed one quiet", async () => {
    const f = fakeUpdater();
    await mount(f.u);
    act(() => f.fail("zip archive damaged"));
    await flush();
    // The background download failed: the notice shows the offer and fetches it again.
    expect(f.u.download).toHaveBeenCalledTimes(2);
    expect(banner()?.textContent).toContain("Update v0.9.27 · downloading …");
    act(() => f.progress(420));
    expect(banner()?.textContent).toContain("· downloading 42%");
    act(() => f.fail("connection reset"));
    await flush();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    act(() => f.fail("connection reset"));
    await flush();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    act(() => f.fail("connection reset"));
    await flush();
    expect(banner()?.textContent).not.toContain("downloading");
    expect(banner()?.textContent).not.toContain("couldn't");
    const before = vi.mocked(f.u.download).mock.calls.length;
    act(() => button("Restart to update")!.click());
    await flush();
    expect(f.u.download).toHaveBeenCalledTimes(before + 1);
    expect(button("Updating…")?.disabled).toBe(true);
    act(() => f.finish());
    await flush();
    expect(f.u.install).toHaveBeenCalledTimes(1);
  });

  it("shows an install failure by its class, offers the site, and Later hides the notice", async () => {
    const f = fakeUpdater({ install: vi.fn(async () => Promise.reject(new Error("folder not writable"))) });
    const openSite = await mount(f.u);
    act(() => f.finish());
    await flush();
    act(() => button("Restart to update")!.click());
    await flush();
    expect(banner()?.textContent).toContain("Update couldn't be installed");
    const cls = Array.from(host.querySelectorAll("[title]")).find((e) => e.textContent === "UPD-INSTALL");
    expect(cls?.getAttribute("title")).toBe("UPD-INSTALL: folder not writable");
    act(() => button("Open website")!.click());
    expect(openSite).toHaveBeenCalledTimes(1);
    act(() => button("Later")!.click());
    expect(banner()).toBeNull();
  });
});

describe("the menu's check", () => {
  it.each([
    ["no update", async () => null, "You're on the latest", true],
    ["a failing check", async () => Promise.reject(new Error("whatever broke")), "Couldn't reach the update server", false],
  ])("with %s shows its status", async (_what, check, text, hidesItself) => {
    const f = fakeUpdater({ check: vi.fn(check as () => Promise<OfferedUpdate | null>) });
    const openSite = await mount(f.u);
    expect(banner()).toBeNull();
    act(() => window.dispatchEvent(new CustomEvent("nolt:check-update")));
    expect(banner()?.textContent).toContain("Checking for updates…");
    await flush();
    expect(banner()?.textContent).toContain(text);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4000);
    });
    expect(banner() === null).toBe(hidesItself);
    if (!hidesItself) {
      act(() => button("Open website")!.click());
      expect(openSite).toHaveBeenCalledTimes(1);
      expect(banner()).toBeNull();
    }
  });

  it("offers the update the check found, one handle for one version", async () => {
    const f = fakeUpdater({ check: vi.fn(async () => null as OfferedUpdate | null) });
    await mount(f.u);
    vi.mocked(f.u.check).mockImplementation(async () => offer);
    act(() => window.dispatchEvent(new CustomEvent("nolt:check-update")));
    await flush();
    expect(banner()?.textContent).toContain("Update v0.9.27");
    act(() => window.dispatchEvent(new CustomEvent("nolt:check-update")));
    await flush();
    expect(f.u.download).toHaveBeenCalledTimes(1);
  });
});
