import { beforeEach, describe, expect, it, vi } from "vitest";

const invokeCommand = vi.fn((_name: string, _args?: unknown) => Promise.resolve(null));
vi.mock("./ipc", () => ({ invokeCommand: (name: string, args?: unknown) => invokeCommand(name, args) }));

const { applyStoredThemeMode, loadThemeMode, observeThemeChanges, skinBaseColor, isSoftLightSkin, syncTitlebarTheme } = await import("./theme");

const root = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  root.removeAttribute("data-theme");
  root.removeAttribute("data-skin");
  root.removeAttribute("style");
  invokeCommand.mockClear();
});

describe("theme mode", () => {
  it.each([
    [null, "light", null],
    ["dark", "dark", "dark"],
    ["light", "light", "light"],
    ["Dark", "light", "light"],
    ["{\"mode\":\"dark\"}", "light", "light"],
  ])("stored %s starts in %s and leaves %s stored", (stored, mode, after) => {
    if (stored !== null) localStorage.setItem("nolt:theme", stored);
    expect(applyStoredThemeMode()).toBe(mode);
    expect(root.getAttribute("data-theme")).toBe(mode === "dark" ? "dark" : null);
    expect(localStorage.getItem("nolt:theme")).toBe(after);
  });

  it("reads light when storage throws", () => {
    const spy = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(loadThemeMode()).toBe("light");
    spy.mockRestore();
  });

  it("tells the native side, ignoring its failure", async () => {
    invokeCommand.mockImplementationOnce(() => Promise.reject("no window"));
    syncTitlebarTheme("dark");
    syncTitlebarTheme("light");
    await Promise.resolve();
    expect(invokeCommand.mock.calls).toEqual([
      ["set_titlebar_theme", { dark: true }],
      ["set_titlebar_theme", { dark: false }],
    ]);
  });
});

describe("views watching the theme", () => {
  it("hear changes of data-theme, data-skin and the inline style, until they stop", async () => {
    const seen = vi.fn();
    const stop = observeThemeChanges(seen);
    root.setAttribute("data-theme", "dark");
    await Promise.resolve();
    root.style.setProperty("--cs-base-l", "#f0ece2");
    await Promise.resolve();
    root.setAttribute("lang", "en");
    await Promise.resolve();
    expect(seen).toHaveBeenCalledTimes(2);
    stop();
    root.setAttribute("data-skin", "neu");
    await Promise.resolve();
    expect(seen).toHaveBeenCalledTimes(2);
  });

  it("read the soft-UI surface colour only while a skin is on", () => {
    root.style.setProperty("--neu-base", "#E0E5EC");
    expect(skinBaseColor()).toBeNull();
    root.setAttribute("data-skin", "neu");
    expect(skinBaseColor()).toEqual([0xe0, 0xe5, 0xec]);
    expect(isSoftLightSkin()).toBe(true);
    root.setAttribute("data-theme", "dark");
    expect(isSoftLightSkin()).toBe(false);
  });
});
