import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, type ComponentProps } from "react";
import { createRoot, type Root } from "react-dom/client";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom draws nothing: the font test then finds no script face, as on a machine without it.
HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement["getContext"];

const answers: Record<string, unknown> = {};
const invokeCommand = vi.fn((name: string, _args?: unknown) =>
  name in answers ? Promise.resolve(answers[name]) : Promise.reject(`${name} unsupported`),
);
vi.mock("../../base/ipc", () => ({ invokeCommand: (name: string, args?: unknown) => invokeCommand(name, args) }));

const { TopBar } = await import("./TopBar");
const { DocumentShell } = await import("../../document/documentShell");
const { TitleBar } = await import("./TitleBar");
const { Splash, takeSplashTurn } = await import("./Splash");
const { BrandWordmark } = await import("./BrandWordmark");
const { NoticesDialog, resetNoticesForTests } = await import("./NoticesDialog");
const { LanguageProvider } = await import("../../document/language");
const { shownText } = await import("../../document/shownText");
const { runSkinAction, loadSkinChoice, saveUserSkins, validateSkin } = await import("../../base/skins");

let root: Root | null = null;
let host: HTMLDivElement;

function render(node: React.ReactNode) {
  root ??= createRoot(host);
  act(() => root!.render(node));
}

async function flush() {
  await act(async () => {
    await Promise.resolve();
    await Promise.resolve();
  });
}

const $ = (sel: string) => document.querySelector<HTMLElement>(sel);
const $$ = (sel: string) => Array.from(document.querySelectorAll<HTMLElement>(sel));
const click = (el: Element | null) => act(() => void (el as HTMLElement).click());
const texts = (sel: string) => $$(sel).map((e) => e.textContent);

function setNarrow(narrow: boolean) {
  window.matchMedia = ((query: string) => ({
    matches: query === "(max-width: 680px)" ? narrow : false,
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
  })) as unknown as typeof window.matchMedia;
}

beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  localStorage.clear();
  document.documentElement.removeAttribute("data-skin");
  document.documentElement.removeAttribute("style");
  invokeCommand.mockClear();
  for (const k of Object.keys(answers)) delete answers[k];
  setNarrow(false);
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.useRealTimers();
});

type BarProps = ComponentProps<typeof TopBar>;
const noop = () => {};
function barProps(over: Partial<BarProps> = {}): BarProps {
  return {
    fileLabel: "notes.md",
    onToggleSidebar: noop,
    sidebarOpen: true,
    onNew: noop,
    onOpen: noop,
    canEdit: true,
    dirty: false,
    onSave: noop,
    lang: "en",
    onSetLang: noop,
    theme: "light",
    onSetTheme: noop,
    ...over,
  };
}

describe("TopBar", () => {
  it("keeps its controls visible with alwaysShow, else only while the pointer is over it", () => {
    render(<TopBar {...barProps({ alwaysShow: true })} />);
    expect($("[data-vesk-topbar]")!.dataset.veskControls).toBe("shown");
    render(<TopBar {...barProps()} />);
    const bar = $("[data-vesk-topbar]")!;
    expect(bar.dataset.veskControls).toBe("hidden");
    vi.spyOn(bar, "getBoundingClientRect").mockReturnValue({ left: 0, top: 0, right: 800, bottom: 42 } as DOMRect);
    act(() => void window.dispatchEvent(new MouseEvent("pointermove", { clientX: 100, clientY: 20 })));
    expect(bar.dataset.veskControls).toBe("shown");
    act(() => void window.dispatchEvent(new MouseEvent("pointermove", { clientX: 100, clientY: 60 })));
    expect(bar.dataset.veskControls).toBe("hidden");
    act(() => void window.dispatchEvent(new MouseEvent("pointermove", { clientX: 100, clientY: 20 })));
    act(() => void window.dispatchEvent(new Event("blur")));
    expect(bar.dataset.veskControls).toBe("hidden");
  });

  it.each([
    ["a failed save", { savePhase: "failed" }],
    ["a save in progress", { savePhase: "saving" }],
    ["a failed draft protection", { draftProtectionPhase: "failed" }],
  ])("stays visible during %s", (_what, over) => {
    render(<TopBar {...barProps(over)} />);
    expect($("[data-vesk-topbar]")!.dataset.veskControls).toBe("shown");
  });

  it("names the file and shows the save state of unsaved changes", () => {
    const Indicator = vi.fn((p: { phase: string }) => <span data-indicator={p.phase} />);
    render(<TopBar {...barProps({ dirty: true, savePhase: "modified", SaveStateIndicator: Indicator })} />);
    expect($("[data-vesk-file-identity]")!.getAttribute("aria-label")).toBe("Current file: notes.md");
    expect(shownText($("[data-vesk-action=save]")!)).toBe("[dot] Save");
    expect($("[data-indicator]")!.dataset.indicator).toBe("modified");
  });

  it.each([false, true])("follows wheel steps of the live zoom without a new render from its owner (narrow: %s)", async (narrow) => {
    const shell = new DocumentShell({ invoke: (async () => "fp") as never, platform: () => "linux" });
    await shell.openDocument("/pics/big.png");
    setNarrow(narrow);
    render(<TopBar {...barProps({ showZoom: true, zoom: shell.getState().zoom, liveZoom: shell.liveZoom })} />);
    if (narrow) click($("[data-vesk-action=more]"));
    const level = () => (narrow ? shownText($(".vesk-topbar__more-zoom")!) : $("[data-vesk-action=zoom-reset]")!.textContent);
    expect(level()).toContain("100%");
    act(() => [0.1, 0.1, 0.1].forEach((d) => shell.liveZoom.stepBy(d)));
    expect(level()).toContain("130%");
    act(() => shell.zoomReset());
    expect(level()).toContain("100%");
  });

  it("puts settings and zoom in the bar when wide, behind ⋯ when narrow", () => {
    const zoom = { showZoom: true, zoom: 1.5, showClose: true, saveAsMenu: [{ label: "Word", ext: "docx" }] };
    render(<TopBar {...barProps(zoom)} />);
    expect($("[data-vesk-action=settings]")).not.toBeNull();
    expect($("[data-vesk-action=zoom-reset]")!.textContent).toBe("150%");
    expect($("[data-vesk-action=more]")).toBeNull();

    act(() => root?.unmount());
    root = null;
    setNarrow(true);
    render(<TopBar {...barProps(zoom)} />);
    for (const a of ["settings", "zoom-reset", "save-as", "close"]) expect($(`[data-vesk-action=${a}]`)).toBeNull();
    click($("[data-vesk-action=more]"));
    const menu = $(".vesk-topbar__more-menu")!;
    expect(shownText(menu.querySelector(".vesk-topbar__more-zoom")!)).toBe("[minus]150%[plus]");
    expect(texts(".vesk-topbar__more-menu [role=menuitem]")).toEqual(["Save as…", "Close", "Settings"]);
    click($$(".vesk-topbar__more-menu [role=menuitem]")[2]);
    expect($(".vesk-topbar__more-menu")).toBeNull();
    expect($(".vesk-topbar__settings-menu")).not.toBeNull();
  });

  it("offers the file actions behind ⋯ when a document with history is open", () => {
    const onRefresh = vi.fn();
    render(<TopBar {...barProps({ showClose: true, onRefresh, onVersions: noop })} />);
    click($("[data-vesk-action=more]"));
    expect(texts(".vesk-topbar__more-files button")).toEqual(["Refresh from disk", "Version history"]);
    click($(".vesk-topbar__more-files button"));
    expect(onRefresh).toHaveBeenCalledOnce();
    expect($(".vesk-topbar__more-menu")).toBeNull();
  });

  it("opens the save-as menu on app:open-saveas and hands the chosen format over", () => {
    const onSaveAsFormat = vi.fn();
    render(<TopBar {...barProps({ saveAsMenu: [{ label: "Word", ext: "docx" }, { label: "A copy", ext: "__copy__" }], onSaveAsFormat })} />);
    act(() => void window.dispatchEvent(new Event("app:open-saveas")));
    expect(texts(".vesk-topbar__save-as-menu [role=menuitem]")).toEqual(["Word  ·  .docx", "A copy"]);
    click($(".vesk-topbar__save-as-menu [role=menuitem]"));
    expect(onSaveAsFormat).toHaveBeenCalledWith("docx");
    expect($(".vesk-topbar__save-as-menu")).toBeNull();
  });

  it("runs the settings menu: language, theme, update check, notices, default apps, version", async () => {
    answers["plugin:app|version"] = "0.9.26";
    const onSetTheme = vi.fn();
    const onSetLang = vi.fn();
    const sent: string[] = [];
    const names = ["nolt:check-update", "nolt:openNotices", "vesk:default-open"];
    const listener = (e: Event) => sent.push(e.type + ((e as CustomEvent).detail ? JSON.stringify((e as CustomEvent).detail) : ""));
    names.forEach((n) => window.addEventListener(n, listener));
    render(<TopBar {...barProps({ onSetTheme, onSetLang, hasNativeMenu: false })} />);
    await flush();
    const open = () => click($("[data-vesk-action=settings]"));
    open();
    click($("[data-vesk-theme=dark]"));
    click($("[data-vesk-lang=zh]"));
    expect(onSetTheme).toHaveBeenCalledWith("dark");
    expect(onSetLang).toHaveBeenCalledWith("zh");
    expect($("[data-vesk-version]")!.textContent).toBe("v0.9.26");
    for (const label of ["Check", "View", "Default apps…"]) {
      if (!$(".vesk-topbar__settings-menu")) open();
      click($$(".vesk-topbar__settings-menu button").find((b) => b.textContent === label)!);
    }
    expect(sent).toEqual(["nolt:check-update", "nolt:openNotices", 'vesk:default-open{"reason":"settings"}']);
    names.forEach((n) => window.removeEventListener(n, listener));
  });

  it("leaves the version out when the shell cannot tell it, and closes menus on Escape", async () => {
    render(<TopBar {...barProps()} />);
    await flush();
    click($("[data-vesk-action=settings]"));
    expect($("[data-vesk-version]")).toBeNull();
    expect($$(".vesk-topbar__settings-menu button").some((b) => b.textContent === "Check")).toBe(false);
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect($(".vesk-topbar__settings-menu")).toBeNull();
  });
});

describe("TitleBar", () => {
  it("drives the window through the shell", async () => {
    answers["plugin:window|is_maximized"] = true;
    answers["plugin:window|minimize"] = null;
    answers["plugin:window|toggle_maximize"] = null;
    answers["plugin:window|destroy"] = null;
    render(
      <LanguageProvider lang="en">
        <TitleBar />
      </LanguageProvider>,
    );
    await flush();
    const max = $("[data-vesk-window=maximize]")!;
    expect([shownText(max), max.title]).toEqual(["[restore]", "Restore"]);
    click($("[data-vesk-window=minimize]"));
    click(max);
    click($("[data-vesk-window=close]"));
    await flush();
    const ops = invokeCommand.mock.calls.map((c) => c[0]).filter((n) => n !== "plugin:window|is_maximized");
    expect(ops).toEqual(["plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|destroy"]);
  });

  it("shows its edit buttons only while hovered, and they keep the focus", () => {
    render(<TitleBar />);
    const edit = $("[data-vesk-titlebar-edit]")!;
    expect(edit.style.pointerEvents).toBe("none");
    act(() => void $("[data-vesk-titlebar]")!.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
    expect(edit.style.pointerEvents).toBe("auto");
    const down = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
    $("[data-vesk-edit=copy]")!.dispatchEvent(down);
    expect(down.defaultPrevented).toBe(true);
  });

  it("moves the window when its drag region is dragged, and maximises on a double click", () => {
    render(<TitleBar />);
    const ops = () => invokeCommand.mock.calls.map((c) => c[0]).filter((n) => n !== "plugin:window|is_maximized");
    const mouse = (el: Element, type: string, init: MouseEventInit = {}) =>
      el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init }));
    const bar = $("[data-vesk-titlebar]")!;

    mouse(bar, "mousedown", { detail: 1, screenX: 100, screenY: 10, buttons: 1 });
    mouse(bar, "mousemove", { screenX: 101, screenY: 11, buttons: 1 });
    expect(ops()).toEqual([]);
    mouse(bar, "mousemove", { screenX: 102, screenY: 11, buttons: 1 });
    mouse(bar, "mousemove", { screenX: 140, screenY: 30, buttons: 1 });
    expect(ops()).toEqual(["plugin:window|start_dragging"]);

    // A click without travel, a press elsewhere, and a move with the button up start nothing.
    mouse(bar, "mousedown", { detail: 1, screenX: 100, screenY: 10, buttons: 1 });
    mouse(bar, "mouseup", { screenX: 100, screenY: 10 });
    mouse(bar, "mousemove", { screenX: 150, screenY: 50, buttons: 1 });
    mouse($("[data-vesk-window=close]")!, "mousedown", { detail: 1, screenX: 0, screenY: 0, buttons: 1 });
    mouse(bar, "mousemove", { screenX: 150, screenY: 50, buttons: 1 });
    mouse(bar, "mousedown", { detail: 1, screenX: 100, screenY: 10, buttons: 1 });
    mouse(bar, "mousemove", { screenX: 150, screenY: 50, buttons: 0 });
    mouse(bar, "mousemove", { screenX: 150, screenY: 50, buttons: 1 });
    expect(ops()).toEqual(["plugin:window|start_dragging"]);

    mouse(bar, "mousedown", { detail: 2, buttons: 1 });
    expect(ops()).toEqual(["plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"]);
  });
});

describe("Splash", () => {
  it.each([
    ["no input ends it at 5 s", () => {}, 5000],
    ["a key press ends it 380 ms later", () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" })), 380],
    ["a click ends it 380 ms later", () => $(".vesk-splash")!.click(), 380],
  ])("%s", (_what, input, at) => {
    vi.useFakeTimers();
    const onDone = vi.fn();
    render(<Splash onDone={onDone} />);
    act(() => input());
    act(() => void vi.advanceTimersByTime(at - 1));
    expect(onDone).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    expect(onDone).toHaveBeenCalledOnce();
    act(() => void vi.advanceTimersByTime(10000));
    expect(onDone).toHaveBeenCalledOnce();
  });

  it("fades from 4.2 s, hurries when told, and calls the newest onDone", () => {
    vi.useFakeTimers();
    const first = vi.fn();
    const second = vi.fn();
    render(<Splash onDone={first} />);
    act(() => void vi.advanceTimersByTime(4200));
    expect($(".vesk-splash")!.style.opacity).toBe("0");
    act(() => root?.unmount());
    root = null;
    render(<Splash onDone={first} />);
    render(<Splash onDone={second} hurry />);
    act(() => void vi.advanceTimersByTime(380));
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
  });

  it.each([
    ["nothing stored", null, true],
    ["not a number", "soon", true],
    ["a time 8 hours and 1 ms ago", String(1_000_000_000 - 28_800_001), true],
    ["a time exactly 8 hours ago", String(1_000_000_000 - 28_800_000), false],
    ["a time an hour ago", String(1_000_000_000 - 3_600_000), false],
  ])("is due at start with %s", (_what, stored, due) => {
    if (stored !== null) localStorage.setItem("nolt.lastSplash", stored);
    expect(takeSplashTurn(1_000_000_000)).toBe(due);
    expect(localStorage.getItem("nolt.lastSplash")).toBe(due ? "1000000000" : stored);
  });

  it("shows when storage cannot be read", () => {
    const spy = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(takeSplashTurn()).toBe(true);
    spy.mockRestore();
  });

  it("shows the vector wordmark when the script face is missing", () => {
    render(<BrandWordmark />);
    expect($("svg[role=img]")!.getAttribute("aria-label")).toBe("Vesk");
  });
});

describe("NoticesDialog", () => {
  const data = {
    generated: "2025-01-01",
    count: 3,
    tally: { MIT: 2, "Apache-2.0": 1 },
    dualLicenseChoice: {},
    components: [
      { name: "react", version: "19.0.0", license: "MIT", homepage: "https://react.dev/", text: "MIT License\nreact" },
      { name: "dompurify", version: "3.0.0", license: "Apache-2.0", homepage: "", text: "Apache", notice: "NOTICE text" },
      { name: "katex", version: "0.16.0", license: "mit", homepage: "", text: "katex licence" },
    ],
  };
  let fetchMock: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    resetNoticesForTests();
    fetchMock = vi.fn(() => Promise.resolve(new Response(JSON.stringify(data), { status: 200 })));
    vi.stubGlobal("fetch", fetchMock);
  });
  afterEach(() => vi.unstubAllGlobals());

  const open = async () => {
    act(() => void window.dispatchEvent(new Event("nolt:openNotices")));
    await flush();
  };

  it("lists, searches and opens one component at a time", async () => {
    render(<NoticesDialog />);
    expect($("[data-vesk-notices]")).toBeNull();
    await open();
    expect(fetchMock).toHaveBeenCalledWith("./third-party-notices.json");
    expect($$("[data-vesk-notice]")).toHaveLength(3);
    const search = $("[data-vesk-notices] input")! as HTMLInputElement;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(search, "  MiT ");
      search.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect($$("[data-vesk-notice]").map((e) => e.dataset.veskNotice)).toEqual(["react", "katex"]);
    expect($("[data-vesk-notices-count]")!.textContent).toBe("2 / 3 个组件");
    click($("[data-vesk-notice=react] button"));
    expect($("[data-vesk-notice=react]")!.textContent).toContain("https://react.dev/");
    click($("[data-vesk-notice=katex] button"));
    expect($("[data-vesk-notice=react] pre")).toBeNull();
    expect($("[data-vesk-notice=katex] pre")!.textContent).toBe("katex licence");
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect($("[data-vesk-notices]")).toBeNull();
    await open();
    expect(fetchMock).toHaveBeenCalledOnce();
  });

  it("says so when loading fails, and does not try again", async () => {
    fetchMock.mockImplementation(() => Promise.resolve(new Response("", { status: 404 })));
    render(<NoticesDialog />);
    await open();
    expect($("[data-vesk-notices]")!.textContent).toContain("许可信息加载失败");
    act(() => void $("[data-vesk-notices]")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect($("[data-vesk-notices]")).toBeNull();
    await open();
    expect(fetchMock).toHaveBeenCalledOnce();
  });
});

describe("skins in the interface", () => {
  const skin = { name: "Sand", light: { base: "#f0ece2", accent: "#0066ff" }, dark: { base: "#1a1a1a", accent: "#4d88ff" } };

  it("tells the user when the agent changed the skin, and lets them undo it for 8 s", () => {
    vi.useFakeTimers();
    render(<TopBar {...barProps()} />);
    act(() => void runSkinAction({ action: "apply", skin }));
    expect($(".vesk-toast")!.textContent).toBe("Skin changed to “Sand”Undo");
    click($(".vesk-toast button"));
    expect($(".vesk-toast")).toBeNull();
    expect(loadSkinChoice().skin).toBe("default");
    act(() => void runSkinAction({ action: "use", id: "neu" }));
    expect($(".vesk-toast")!.textContent).toContain("Soft UI");
    act(() => void vi.advanceTimersByTime(8000));
    expect($(".vesk-toast")).toBeNull();
  });

  it("chooses skins and accents in the appearance dialog", () => {
    const v = validateSkin(skin);
    if (!v.ok) throw new Error("bad fixture");
    saveUserSkins([{ id: "custom:sand", ...v.skin }]);
    render(<TopBar {...barProps()} />);
    click($("[data-vesk-action=settings]"));
    click($("[data-vesk-action=appearance]"));
    const dialog = $(".vesk-appearance")!;
    expect(document.activeElement!.textContent).toBe("Done");
    expect(dialog.querySelector("[data-vesk-accent]")).toBeNull();
    click($("[data-vesk-skin-card=neu]"));
    expect(document.documentElement.getAttribute("data-skin")).toBe("neu");
    click($("[data-vesk-accent=violet]"));
    expect(document.documentElement.style.getPropertyValue("--skin-accent-l")).toBe("#6247e0");
    click($("[data-vesk-user-skin] [role=radio]"));
    expect(loadSkinChoice().skin).toBe("custom:sand");
    const remove = $("[data-vesk-user-skin] button[aria-label='Remove skin Sand']")!;
    click(remove);
    expect(remove.dataset.armed).toBe("1");
    click(remove);
    expect($("[data-vesk-user-skin]")).toBeNull();
    expect(loadSkinChoice().skin).toBe("default");
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect($(".vesk-appearance")).toBeNull();
  });
});
