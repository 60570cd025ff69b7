import { afterEach, describe, expect, it, vi } from "vitest";
import { currentPlatform, isMacPlatform, isWindowsPlatform, learnPlatform, platformReady, platformSettled, usesWindowsPreview } from "./platform";

const WINDOWS_UA = ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0", "Win32"] as const;
const LINUX_UA = ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", "Linux x86_64"] as const;
const MAC_UA = ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", "MacIntel"] as const;

function webViewSays([userAgent, platform]: readonly [string, string]): void {
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue(userAgent);
  vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
}

// What the page concludes: the platform, whether it is Windows or a Mac, and whether a HEIC goes to the native decoder.
function decisions() {
  return { platform: currentPlatform(), windows: isWindowsPlatform(), mac: isMacPlatform(), heicNative: usesWindowsPreview("/p/a.heic") };
}

afterEach(async () => {
  await learnPlatform(undefined, false);
  vi.restoreAllMocks();
});

describe("the native answer decides", () => {
  it.each([
    ["linux", "Windows", WINDOWS_UA, { platform: "linux", windows: false, mac: false, heicNative: true }],
    ["win", "Linux", LINUX_UA, { platform: "windows", windows: true, mac: false, heicNative: true }],
    ["mac-arm", "Linux", LINUX_UA, { platform: "mac", windows: false, mac: true, heicNative: false }],
    ["mac-intel", "Windows", WINDOWS_UA, { platform: "mac", windows: false, mac: true, heicNative: false }],
    ["linux", "macOS", MAC_UA, { platform: "linux", windows: false, mac: false, heicNative: true }],
  ] as const)("the native side says %s, the user agent %s", async (word, _ua, ua, want) => {
    webViewSays(ua);
    const ask = vi.fn(async () => word);
    await learnPlatform(ask, true);
    expect(ask).toHaveBeenCalledWith("host_telemetry_platform");
    expect(decisions()).toEqual(want);
  });

  it.each([
    ["linux", LINUX_UA, "linux"],
    ["win", LINUX_UA, "windows"],
    ["mac-arm", WINDOWS_UA, "mac"],
  ] as const)("the start values say %s: taken without asking, settled at once", (word, ua, platform) => {
    webViewSays(ua);
    const ask = vi.fn(async () => "beos");
    void learnPlatform(ask, true, word);
    expect(platformSettled()).toBe(true);
    expect(ask).not.toHaveBeenCalled();
    expect(decisions().platform).toBe(platform);
  });

  it("a start value it does not know is asked about", async () => {
    webViewSays(WINDOWS_UA);
    const ask = vi.fn(async () => "linux");
    const done = learnPlatform(ask, true, "beos");
    expect(platformSettled()).toBe(false);
    await done;
    expect(ask).toHaveBeenCalledWith("host_telemetry_platform");
    expect(decisions().platform).toBe("linux");
  });

  it("still tests a platform text it is given", async () => {
    await learnPlatform(async () => "linux", true);
    expect(isWindowsPlatform("Win32")).toBe(true);
    expect(usesWindowsPreview("/p/a.tif", "MacIntel")).toBe(false);
    expect(isMacPlatform("MacIntel")).toBe(true);
  });
});

describe("without a native answer the user agent decides", () => {
  it("outside the app nothing is asked and nothing waits", async () => {
    webViewSays(WINDOWS_UA);
    const ask = vi.fn(async () => "linux");
    const done = learnPlatform(ask, false);
    expect(platformSettled()).toBe(true);
    await done;
    expect(ask).not.toHaveBeenCalled();
    // Outside the app the page has always taken itself for a Mac, whatever the user agent says otherwise.
    expect(decisions()).toEqual({ platform: "mac", windows: true, mac: false, heicNative: true });
  });

  it.each([
    ["fails", () => Promise.reject(new Error("no command"))],
    ["answers a word it does not know", async () => "beos"],
    ["answers no text", async () => 7],
  ])("inside the app, when the native side %s", async (_what, ask) => {
    webViewSays(WINDOWS_UA);
    await learnPlatform(ask, true);
    expect(currentPlatform(true)).toBe("windows");
    expect(isWindowsPlatform()).toBe(true);
  });
});

describe("waiting for the answer", () => {
  it("is unsettled only while the question is out, and the answer is in when the wait ends", async () => {
    webViewSays(LINUX_UA);
    let answer!: (word: string) => void;
    void learnPlatform(() => new Promise((r) => (answer = r)), true);
    expect(platformSettled()).toBe(false);
    const ready = platformReady().then(() => currentPlatform());
    answer("win");
    expect(await ready).toBe("windows");
    expect(platformSettled()).toBe(true);
  });
});
