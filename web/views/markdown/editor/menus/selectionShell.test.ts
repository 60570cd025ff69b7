import { afterEach, describe, expect, it, vi } from "vitest";
import { buildSelectionShell, createToolbarReadiness, labelSelectionToolbar, type SelectionShellOptions } from "./selectionShell";
import { placeToolbarFallback } from "./selectionModel";

describe("placeToolbarFallback", () => {
  const viewport = { width: 1000, height: 800 };
  const size = { width: 200, height: 40 };
  it.each([
    ["above the caret, centred on it", { left: 500, top: 300, bottom: 320 }, { left: 0, top: 0 }, { left: 400, top: 250 }],
    ["near the top of the window: below the selection", { left: 500, top: 30, bottom: 50 }, { left: 0, top: 0 }, { left: 400, top: 60 }],
    ["near the left edge: kept 8 px in", { left: 20, top: 300, bottom: 320 }, { left: 0, top: 0 }, { left: 8, top: 250 }],
    ["near the right edge: kept 8 px in", { left: 990, top: 300, bottom: 320 }, { left: 0, top: 0 }, { left: 792, top: 250 }],
    ["at the bottom: clamped above the window's end", { left: 500, top: 2000, bottom: 2020 }, { left: 0, top: 0 }, { left: 400, top: 752 }],
    ["relative to the offset parent, rounded", { left: 500.4, top: 300.3, bottom: 320 }, { left: 100, top: 50 }, { left: 300, top: 200 }],
  ])("%s", (_name, anchor, parent, expected) => {
    expect(placeToolbarFallback(anchor, parent, size, viewport)).toEqual(expected);
  });
});

describe("createToolbarReadiness", () => {
  function harness(eligible = true) {
    const frames: (() => void)[] = [];
    const states: boolean[] = [];
    let ok = eligible;
    const r = createToolbarReadiness(
      () => ok,
      (on) => states.push(on),
      { request: (fn) => frames.push(fn), cancel: (id) => (frames[id - 1] = () => {}) },
    );
    const flush = () => frames.splice(0).forEach((f) => f());
    return { r, states, flush, setEligible: (v: boolean) => (ok = v) };
  }

  it("a selection change becomes ready on the next frame, not at once", () => {
    const h = harness();
    h.r.selectionChanged();
    expect(h.states).toEqual([false]);
    h.flush();
    expect(h.states).toEqual([false, true]);
  });

  it("a pointer press keeps it not ready, also through selection changes, until release", () => {
    const h = harness();
    h.r.pointerDown();
    h.r.selectionChanged();
    h.flush();
    expect(h.states).toEqual([false]);
    h.r.pointerUp();
    h.flush();
    expect(h.states).toEqual([false, true]);
  });

  it("dismiss cancels a pending frame; an ineligible selection never becomes ready", () => {
    const h = harness();
    h.r.keyboardSelection();
    h.r.dismiss();
    h.flush();
    expect(h.states).toEqual([false]);
    h.setEligible(false);
    h.r.selectionChanged();
    h.flush();
    expect(h.states).toEqual([false]);
  });

  it("after dispose nothing changes", () => {
    const h = harness();
    h.r.selectionChanged();
    h.r.dispose();
    h.flush();
    h.r.selectionChanged();
    expect(h.states).toEqual([false]);
  });
});

describe("buildSelectionShell", () => {
  let host: HTMLElement;
  afterEach(() => host?.remove());

  function libraryToolbar(buttons: number): HTMLElement {
    host = document.createElement("div");
    const toolbar = document.createElement("div");
    toolbar.className = "milkdown-toolbar";
    for (let i = 0; i < buttons; i++) {
      const b = document.createElement("button");
      b.className = "toolbar-item";
      toolbar.append(b);
      if (i === 2) toolbar.append(Object.assign(document.createElement("div"), { className: "divider" }));
    }
    host.append(toolbar);
    document.body.append(host);
    return toolbar;
  }

  const options = (over: Partial<SelectionShellOptions> = {}): SelectionShellOptions => ({
    lang: "en",
    onConvert: () => true,
    onFormat: () => true,
    onAlign: () => true,
    onLink: () => true,
    getFormatState: () => ({ enabled: true, underline: false, textColor: "red", backgroundColor: "mixed" }),
    getAlignmentState: () => ({ current: "center", enabled: true, canIndent: false, canOutdent: false }),
    ...over,
  });

  it.each([5, 7])("is not built over %i library buttons, and labels them by position", (n) => {
    const toolbar = libraryToolbar(n);
    expect(buildSelectionShell(host, options())).toBeNull();
    expect(toolbar.hasAttribute("data-vesk-selection-shell")).toBe(false);
    expect(labelSelectionToolbar(host, "en")).toBe(Math.min(n, 6));
    expect(toolbar.getAttribute("aria-label")).toBe("Text formatting");
    expect(toolbar.querySelector("button")!.title).toBe("Bold");
  });

  it("is built once", () => {
    libraryToolbar(6);
    expect(buildSelectionShell(host, options())).not.toBeNull();
    expect(buildSelectionShell(host, options())).toBeNull();
  });

  it("shows the colour state and keeps the colour menu open after a swatch", () => {
    const toolbar = libraryToolbar(6);
    const onFormat = vi.fn(() => true);
    buildSelectionShell(host, options({ onFormat }));
    const colour = toolbar.querySelector(".vesk-selection-color-button") as HTMLButtonElement;
    expect(colour.getAttribute("aria-label")).toBe("Text and background color: Red / Mixed");
    expect(colour.classList.contains("active")).toBe(true);
    colour.click();
    const menu = toolbar.querySelector(".vesk-selection-color-menu") as HTMLElement;
    expect(menu.hidden).toBe(false);
    expect(menu.querySelectorAll('[data-format-kind="text-color"]')).toHaveLength(8);
    expect(menu.querySelectorAll('[data-format-kind="background-color"]')).toHaveLength(16);
    expect(menu.querySelector('[data-format-kind="text-color"][data-color-token="red"]')!.getAttribute("aria-checked")).toBe("true");
    // A mixed colour marks no swatch.
    expect(menu.querySelectorAll('[data-format-kind="background-color"][aria-checked="true"]')).toHaveLength(0);
    (menu.querySelector('[data-format-kind="background-color"][data-color-token="default"]') as HTMLButtonElement).click();
    expect(onFormat).toHaveBeenCalledWith({ id: "background-color", token: null });
    expect(menu.hidden).toBe(false);
  });

  it("a refused link keeps the panel open; Escape closes it and refocuses the link button", () => {
    const toolbar = libraryToolbar(6);
    buildSelectionShell(host, options({ onLink: () => false }));
    const link = toolbar.querySelector(".vesk-selection-link-button") as HTMLButtonElement;
    link.click();
    const panel = toolbar.querySelector(".vesk-selection-link-panel") as HTMLFormElement;
    const confirm = panel.querySelector("button[type=submit]") as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    const input = panel.querySelector("input")!;
    input.value = "javascript:alert(1)";
    input.dispatchEvent(new Event("input"));
    expect(confirm.disabled).toBe(false);
    panel.requestSubmit(confirm);
    expect(panel.hidden).toBe(false);
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(panel.hidden).toBe(true);
    expect(document.activeElement).toBe(link);
  });

  it("draws the alignment icon for the current alignment", () => {
    const toolbar = libraryToolbar(6);
    buildSelectionShell(host, options());
    const paths = Array.from(toolbar.querySelectorAll(".vesk-selection-alignment-button path")).map((p) => p.getAttribute("d"));
    expect(paths).toEqual(["M1.5 3h13", "M3.5 6h9", "M1.5 9h13", "M4.5 12h7"]);
    expect(toolbar.querySelector(".vesk-selection-alignment-button")!.getAttribute("aria-label")).toBe("Alignment: Center align");
  });

  it("moves through a menu's enabled items with the keys, wrapping, and Escape closes it back to its button", () => {
    const toolbar = libraryToolbar(6);
    buildSelectionShell(host, options({ getTypeModel: () => ({ kind: "single", currentType: "h1", blockCount: 1, canConvert: true, label: "Heading 1", reason: null }) }));
    const typeButton = toolbar.querySelector(".vesk-selection-type-button") as HTMLButtonElement;
    typeButton.click();
    const menu = toolbar.querySelector(".vesk-selection-type-menu") as HTMLElement;
    const items = Array.from(menu.querySelectorAll<HTMLButtonElement>(":scope > button"));
    // The current type is disabled and skipped.
    expect(items.map((b) => b.getAttribute("data-block-type") ?? b.getAttribute("data-block-type-group"))).toEqual([
      "text", "h1", "h2", "h3", "other-headings", "ordered", "bullet", "todo", "code", "quote", "callout",
    ]);
    expect(items[1].disabled).toBe(true);
    items[0].focus();
    const key = (k: string, shiftKey = false) => (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent("keydown", { key: k, shiftKey, bubbles: true }));
    key("ArrowDown");
    expect(document.activeElement).toBe(items[2]);
    key("ArrowUp");
    key("ArrowUp");
    expect(document.activeElement).toBe(items[10]);
    key("Home");
    expect(document.activeElement).toBe(items[0]);
    key("Tab", true);
    expect(document.activeElement).toBe(items[10]);
    key("Escape");
    expect(menu.hidden).toBe(true);
    expect(document.activeElement).toBe(typeButton);
  });

  it("opening the other headings places the submenu on the side with room", () => {
    const toolbar = libraryToolbar(6);
    buildSelectionShell(host, options({ getTypeModel: () => ({ kind: "single", currentType: "h5", blockCount: 1, canConvert: true, label: "Heading 5", reason: null }) }));
    (toolbar.querySelector(".vesk-selection-type-button") as HTMLButtonElement).click();
    const other = toolbar.querySelector('[data-block-type-group="other-headings"]') as HTMLButtonElement;
    expect(other.classList.contains("is-current")).toBe(true);
    other.click();
    const sub = toolbar.querySelector(".vesk-selection-type-menu__other") as HTMLElement;
    expect(sub.hidden).toBe(false);
    // jsdom lays nothing out: the menu's right edge is 0, well inside the window.
    expect(sub.getAttribute("data-placement")).toBe("right");
    other.click();
    expect(sub.hidden).toBe(true);
  });
});
