// The selection toolbar: the editor library's six-button formatting toolbar rebuilt in place into the
// product's toolbar (block type, alignment, marks, link, colours, more), and the readiness that decides when
// it may show. Built as plain DOM because it lives inside the library's own toolbar element.

import type { ConversionTarget } from "../blockTypes";
import type { FormatCommand, FormatState } from "../marks";
import type { AlignmentValue } from "../alignment";
import type { ColorToken } from "../../format/colorTokens";
import { iconElement } from "./iconMarkup";
import { ALIGNMENT_LABELS, colorName, colorTokens, SELECTION_TYPES, type SelectionTypeModel, typeLabel } from "./selectionModel";

export const LIBRARY_ACTIONS = ["bold", "italic", "strikethrough", "inline-code", "inline-formula", "link"] as const;
export type LibraryAction = (typeof LIBRARY_ACTIONS)[number];

const LIBRARY_LABELS: Record<LibraryAction, [string, string]> = {
  bold: ["Bold", "加粗"],
  italic: ["Italic", "斜体"],
  strikethrough: ["Strikethrough", "删除线"],
  "inline-code": ["Inline code", "行内代码"],
  "inline-formula": ["Inline formula", "行内公式"],
  link: ["Link", "链接"],
};

export interface ShellAlignmentState {
  current: "left" | "center" | "right" | "mixed";
  enabled: boolean;
  canIndent: boolean;
  canOutdent: boolean;
}

export interface SelectionShellOptions {
  lang: string;
  getTypeModel?: () => SelectionTypeModel;
  getFormatState?: () => FormatState;
  getAlignmentState?: () => ShellAlignmentState;
  onConvert: (type: ConversionTarget) => boolean;
  onFormat: (command: FormatCommand) => boolean;
  onAlign: (value: AlignmentValue) => boolean;
  onLink: (address: string) => boolean;
  onMenuOpen?: () => void;
}

export interface SelectionShell {
  refresh(): void;
  closeMenus(refocus?: boolean): void;
  dispose(): void;
}

const pick = (lang: string, en: string, zh: string) => (lang === "en" ? en : zh);
const SHELL_ATTR = "data-vesk-selection-shell";
const SUBMENU_WIDTH = 202;

function libraryToolbar(host: HTMLElement): HTMLElement | null {
  return host.querySelector(".milkdown-toolbar") ?? host.ownerDocument.querySelector(".milkdown-toolbar");
}

function libraryButtons(toolbar: HTMLElement): HTMLButtonElement[] {
  return Array.from(toolbar.children).filter((c): c is HTMLButtonElement => c instanceof HTMLButtonElement && c.classList.contains("toolbar-item"));
}

function label(el: HTMLElement, text: string): void {
  el.setAttribute("aria-label", text);
  el.title = text;
}

function button(className: string, text: string): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = className;
  label(b, text);
  // The editor keeps its selection while a toolbar button is pressed.
  b.addEventListener("mousedown", (e) => e.preventDefault());
  return b;
}

function span(className: string, text = ""): HTMLSpanElement {
  const s = document.createElement("span");
  s.className = className;
  s.textContent = text;
  return s;
}

function divider(): HTMLSpanElement {
  const d = span("vesk-selection-divider");
  d.setAttribute("aria-hidden", "true");
  return d;
}

/** The alignment drawing: four strokes of 13, 9, 13 and 7 units, set left, centred or right. */
export function alignmentIcon(align: "left" | "center" | "right"): SVGSVGElement {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 16 16");
  svg.setAttribute("width", "1em");
  svg.setAttribute("height", "1em");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("fill", "none");
  svg.setAttribute("stroke", "currentColor");
  svg.setAttribute("stroke-width", "1.5");
  svg.setAttribute("stroke-linecap", "round");
  svg.setAttribute("data-alignment-icon", align);
  [13, 9, 13, 7].forEach((length, i) => {
    const x = align === "left" ? 2 : align === "center" ? (16 - length) / 2 : 14 - length;
    const y = 3 + i * 3;
    const line = document.createElementNS(ns, "path");
    line.setAttribute("d", `M${x} ${y}h${length}`);
    svg.appendChild(line);
  });
  return svg;
}

/** Accessibility labels of the library toolbar; the number of labelled buttons. */
export function labelSelectionToolbar(host: HTMLElement, lang: string): number {
  const toolbar = libraryToolbar(host);
  if (!toolbar) return 0;
  const shell = toolbar.getAttribute(SHELL_ATTR) === "true";
  toolbar.setAttribute("role", "toolbar");
  toolbar.setAttribute("aria-label", shell ? pick(lang, "Selection tools", "选区工具") : pick(lang, "Text formatting", "文本格式"));
  let n = 0;
  toolbar.querySelectorAll<HTMLButtonElement>("button.toolbar-item").forEach((b, i) => {
    const action = b.getAttribute("data-selection-action") as LibraryAction | null;
    const names = action ? LIBRARY_LABELS[action] : LIBRARY_LABELS[LIBRARY_ACTIONS[i]];
    if (!names) return;
    label(b, pick(lang, names[0], names[1]));
    n++;
  });
  return n;
}

type MenuId = "type" | "alignment" | "color" | "more" | "link";

export function buildSelectionShell(host: HTMLElement, options: SelectionShellOptions): SelectionShell | null {
  const toolbar = libraryToolbar(host);
  if (!toolbar || toolbar.getAttribute(SHELL_ATTR) === "true") return null;
  const lib = libraryButtons(toolbar);
  if (lib.length !== 6) return null;
  const { lang } = options;
  const t = (en: string, zh: string) => pick(lang, en, zh);
  const byAction = {} as Record<LibraryAction, HTMLButtonElement>;
  toolbar.setAttribute(SHELL_ATTR, "true");
  lib.forEach((b, i) => {
    const action = LIBRARY_ACTIONS[i];
    byAction[action] = b;
    b.setAttribute("data-selection-action", action);
    label(b, t(...LIBRARY_LABELS[action]));
  });

  // ---- buttons ----
  const typeButton = button("vesk-selection-type-button", t("Block type", "区块类型"));
  typeButton.setAttribute("aria-haspopup", "menu");
  const typeGlyph = span("vesk-selection-type-button__glyph", "T");
  typeButton.append(typeGlyph, iconElement("caretDown"));

  const alignButton = button("vesk-selection-alignment-button", t("Alignment", "缩进与对齐"));
  alignButton.setAttribute("aria-haspopup", "menu");

  const underlineButton = button("vesk-selection-underline-button", t("Underline", "下划线"));
  underlineButton.append(span("vesk-selection-underline-button__glyph", "U"));
  underlineButton.setAttribute("aria-pressed", "false");

  const linkButton = button("vesk-selection-link-button", t("Link", "链接"));
  linkButton.setAttribute("aria-haspopup", "dialog");
  linkButton.append(iconElement("openOut"));

  const colorButton = button("vesk-selection-color-button", t("Text and background color", "文字与背景颜色"));
  colorButton.setAttribute("data-always-visible", "true");
  colorButton.setAttribute("aria-haspopup", "menu");
  colorButton.append(span("vesk-selection-color-button__glyph", "A"));

  const moreButton = button("vesk-selection-more-button", t("More selection actions", "更多选区操作"));
  moreButton.setAttribute("aria-haspopup", "menu");
  moreButton.append(iconElement("more"));

  // ---- menus ----
  const menu = (className: string, ariaLabel: string): HTMLDivElement => {
    const m = document.createElement("div");
    m.className = `vesk-selection-menu ${className}`;
    m.setAttribute("role", "menu");
    m.setAttribute("aria-label", ariaLabel);
    m.hidden = true;
    return m;
  };
  const typeMenu = menu("vesk-selection-type-menu", t("Convert block type", "转换区块类型"));
  const reasonLine = span("vesk-selection-type-menu__reason");
  reasonLine.setAttribute("role", "status");
  reasonLine.hidden = true;
  typeMenu.append(reasonLine);
  const typeItems = new Map<ConversionTarget, HTMLButtonElement>();
  const typeItem = (type: ConversionTarget): HTMLButtonElement => {
    const b = button("vesk-selection-type-menu__item", typeLabel(type, lang));
    b.setAttribute("role", "menuitem");
    b.setAttribute("data-block-type", type);
    const strong = document.createElement("strong");
    strong.textContent = typeLabel(type, lang);
    b.append(span("vesk-selection-type-menu__glyph", SELECTION_TYPES[type].glyph), strong);
    b.addEventListener("click", () => {
      if (b.disabled) return;
      if (options.onConvert(type)) closeMenus(false);
    });
    typeItems.set(type, b);
    return b;
  };
  const otherItem = button("vesk-selection-type-menu__item", t("Other headings", "其他标题"));
  otherItem.setAttribute("role", "menuitem");
  otherItem.setAttribute("data-block-type-group", "other-headings");
  otherItem.setAttribute("aria-haspopup", "menu");
  const otherStrong = document.createElement("strong");
  otherStrong.textContent = t("Other headings", "其他标题");
  otherItem.append(span("vesk-selection-type-menu__glyph", "H4"), otherStrong, iconElement("caretRight"));
  const otherMenu = menu("vesk-selection-type-menu__other", t("Other headings", "其他标题"));
  otherMenu.append(typeItem("h4"), typeItem("h5"), typeItem("h6"));
  typeMenu.append(typeItem("text"), typeItem("h1"), typeItem("h2"), typeItem("h3"), otherItem);
  for (const type of ["ordered", "bullet", "todo", "code", "quote", "callout"] as const) typeMenu.append(typeItem(type));
  typeMenu.append(otherMenu);
  otherItem.addEventListener("click", () => {
    if (otherItem.disabled) return;
    if (!otherMenu.hidden) {
      otherMenu.hidden = true;
      otherItem.setAttribute("aria-expanded", "false");
      return;
    }
    const right = typeMenu.getBoundingClientRect().right;
    otherMenu.setAttribute("data-placement", right + SUBMENU_WIDTH > window.innerWidth ? "left" : "right");
    otherMenu.hidden = false;
    otherItem.setAttribute("aria-expanded", "true");
    focusFirst(otherMenu);
  });

  const alignMenu = menu("vesk-selection-alignment-menu", t("Alignment", "缩进与对齐"));
  const alignItems = new Map<"left" | "center" | "right", HTMLButtonElement>();
  for (const a of ["left", "center", "right"] as const) {
    const b = button("vesk-selection-alignment-menu__item", t(ALIGNMENT_LABELS[a][0], ALIGNMENT_LABELS[a][1]));
    b.setAttribute("role", "menuitemradio");
    b.setAttribute("data-alignment", a);
    const mark = span("vesk-selection-alignment-menu__check");
    mark.append(iconElement("check"));
    b.append(alignmentIcon(a), span("vesk-selection-alignment-menu__label", t(ALIGNMENT_LABELS[a][0], ALIGNMENT_LABELS[a][1])), mark);
    b.addEventListener("click", () => !b.disabled && options.onAlign(a) && closeMenus(false));
    alignItems.set(a, b);
    alignMenu.append(b);
  }
  alignMenu.append(divider());
  const indentItem = (value: "increase-indent" | "decrease-indent", en: string, zh: string): HTMLButtonElement => {
    const b = button("vesk-selection-alignment-menu__item", t(en, zh));
    b.setAttribute("role", "menuitem");
    b.setAttribute("data-alignment", value);
    b.append(iconElement(value === "increase-indent" ? "arrowRight" : "back"), span("vesk-selection-alignment-menu__label", t(en, zh)));
    b.addEventListener("click", () => !b.disabled && options.onAlign(value) && closeMenus(false));
    alignMenu.append(b);
    return b;
  };
  const indentButton = indentItem("increase-indent", "Increase indent", "增加缩进");
  const outdentButton = indentItem("decrease-indent", "Decrease indent", "减少缩进");

  const colorMenu = menu("vesk-selection-color-menu", t("Text and background color", "文字与背景颜色"));
  const swatches: { kind: "text-color" | "background-color"; token: ColorToken | null; el: HTMLButtonElement }[] = [];
  for (const kind of ["text-color", "background-color"] as const) {
    const section = document.createElement("div");
    section.className = "vesk-selection-color-menu__section";
    const title = kind === "text-color" ? t("Text color", "字体颜色") : t("Background color", "背景颜色");
    section.append(span("vesk-selection-color-menu__title", title));
    const grid = document.createElement("div");
    grid.className = "vesk-selection-color-menu__grid";
    const swatch = (token: ColorToken | null, color: string | null) => {
      const name = token ? colorName(token, lang) : t("Default", "默认");
      const b = button(`vesk-selection-color-menu__swatch${token ? "" : " is-reset"}`, `${title}: ${name}`);
      b.setAttribute("role", "menuitemradio");
      b.setAttribute("data-format-kind", kind);
      b.setAttribute("data-color-token", token ?? "default");
      if (color) b.style.setProperty("--vesk-swatch-color", color);
      b.append(span("vesk-selection-color-menu__glyph", "A"));
      b.addEventListener("click", () => {
        if (b.disabled) return;
        options.onFormat({ id: kind, token });
        refresh();
      });
      swatches.push({ kind, token, el: b });
      grid.append(b);
    };
    swatch(null, null);
    for (const { token, color } of colorTokens(kind)) swatch(token, color);
    section.append(grid);
    colorMenu.append(section);
  }
  const restoreItem = button("vesk-selection-color-menu__restore", t("Restore default", "恢复默认"));
  restoreItem.setAttribute("role", "menuitem");
  restoreItem.setAttribute("data-format-kind", "restore-default");
  restoreItem.textContent = t("Restore default", "恢复默认");
  restoreItem.addEventListener("click", () => {
    if (restoreItem.disabled) return;
    options.onFormat({ id: "restore-colors" });
    refresh();
  });
  colorMenu.append(restoreItem);

  const moreMenu = menu("vesk-selection-more-menu", t("More", "更多"));
  const formulaItem = button("vesk-selection-more-menu__item", t("Inline formula", "行内公式"));
  formulaItem.setAttribute("role", "menuitem");
  formulaItem.setAttribute("data-selection-action", "inline-formula");
  formulaItem.append(span("vesk-selection-more-menu__icon", "fx"), span("", t("Inline formula", "行内公式")));
  formulaItem.addEventListener("click", () => {
    const lib = byAction["inline-formula"];
    lib.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, cancelable: true, button: 0, isPrimary: true, pointerType: "mouse" }));
    closeMenus(true);
  });
  const clearItem = button("vesk-selection-more-menu__item is-clear", t("Clear formatting", "清除格式"));
  clearItem.setAttribute("role", "menuitem");
  clearItem.setAttribute("data-selection-action", "clear-format");
  clearItem.append(span("vesk-selection-more-menu__icon", "A\u0338"), span("", t("Clear formatting", "清除格式")));
  clearItem.addEventListener("click", () => {
    options.onFormat({ id: "clear-format" });
    closeMenus(true);
  });
  moreMenu.append(formulaItem, clearItem);

  // ---- link panel ----
  const linkPanel = document.createElement("form");
  linkPanel.className = "vesk-selection-link-panel";
  linkPanel.setAttribute("role", "dialog");
  linkPanel.setAttribute("aria-label", t("Link", "链接"));
  linkPanel.hidden = true;
  const linkInput = document.createElement("input");
  linkInput.type = "url";
  linkInput.placeholder = t("Paste or enter a link", "粘贴或输入链接");
  linkInput.setAttribute("aria-label", linkInput.placeholder);
  const confirm = document.createElement("button");
  confirm.type = "submit";
  confirm.className = "vesk-selection-link-panel__confirm";
  confirm.textContent = t("Confirm", "确认");
  confirm.disabled = true;
  linkPanel.append(linkInput, confirm);
  linkInput.addEventListener("input", () => {
    confirm.disabled = linkInput.value.trim() === "";
  });
  linkPanel.addEventListener("submit", (e) => {
    e.preventDefault();
    const text = linkInput.value.trim();
    if (!text) return;
    if (options.onLink(text)) {
      linkInput.value = "";
      confirm.disabled = true;
      closeMenus(false);
    }
  });
  linkPanel.addEventListener("keydown", (e) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    closeMenus(false);
    linkButton.focus();
  });
  linkPanel.addEventListener("pointerdown", (e) => e.stopPropagation());
  linkPanel.addEventListener("mousedown", (e) => e.stopPropagation());

  // ---- order ----
  toolbar.append(
    typeButton,
    divider(),
    alignButton,
    divider(),
    byAction.bold,
    byAction.strikethrough,
    byAction.italic,
    underlineButton,
    linkButton,
    byAction["inline-code"],
    colorButton,
    divider(),
    moreButton,
    byAction["inline-formula"],
    byAction.link,
    typeMenu,
    alignMenu,
    colorMenu,
    moreMenu,
    linkPanel,
  );
  byAction["inline-formula"].hidden = true;
  byAction.link.hidden = true;
  toolbar.setAttribute("data-selection-compact", "false");

  // ---- menus open and close ----
  const menus: Record<MenuId, { el: HTMLElement; button: HTMLButtonElement }> = {
    type: { el: typeMenu, button: typeButton },
    alignment: { el: alignMenu, button: alignButton },
    color: { el: colorMenu, button: colorButton },
    more: { el: moreMenu, button: moreButton },
    link: { el: linkPanel, button: linkButton },
  };
  let openMenu: MenuId | null = null;
  let remembered: HTMLButtonElement | null = null;
  let frame = 0;

  const visibleButtons = (root: HTMLElement) =>
    Array.from(root.querySelectorAll<HTMLButtonElement>("button")).filter((b) => !b.disabled && !b.closest("[hidden]"));
  function focusFirst(root: HTMLElement) {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => visibleButtons(root)[0]?.focus());
  }

  function closeMenus(refocus = false) {
    cancelAnimationFrame(frame);
    for (const { el, button: b } of Object.values(menus)) {
      el.hidden = true;
      b.setAttribute("aria-expanded", "false");
    }
    otherMenu.hidden = true;
    otherItem.setAttribute("aria-expanded", "false");
    openMenu = null;
    if (refocus) remembered?.focus();
  }

  const toggle = (id: MenuId) => {
    if (openMenu === id) return closeMenus(false);
    closeMenus(false);
    options.onMenuOpen?.();
    refresh();
    openMenu = id;
    remembered = menus[id].button;
    menus[id].el.hidden = false;
    menus[id].button.setAttribute("aria-expanded", "true");
    if (id === "link") requestAnimationFrame(() => linkInput.focus());
    else focusFirst(menus[id].el);
  };
  typeButton.addEventListener("click", () => toggle("type"));
  alignButton.addEventListener("click", () => !alignButton.disabled && toggle("alignment"));
  colorButton.addEventListener("click", () => !colorButton.disabled && toggle("color"));
  moreButton.addEventListener("click", () => toggle("more"));
  linkButton.addEventListener("click", () => !linkButton.disabled && toggle("link"));
  underlineButton.addEventListener("click", () => {
    if (!underlineButton.disabled && options.onFormat({ id: "underline" })) closeMenus(false);
  });

  const onMenuKey = (e: KeyboardEvent) => {
    const root = e.currentTarget as HTMLElement;
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      closeMenus(true);
      return;
    }
    const items = visibleButtons(root).filter((b) => b.closest(".vesk-selection-menu") === (b.closest(".vesk-selection-type-menu__other") ?? root));
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    let next: number | null = null;
    if (e.key === "ArrowDown" || e.key === "ArrowRight" || (e.key === "Tab" && !e.shiftKey)) next = (at + 1) % items.length;
    else if (e.key === "ArrowUp" || e.key === "ArrowLeft" || (e.key === "Tab" && e.shiftKey)) next = (at - 1 + items.length) % items.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = items.length - 1;
    if (next === null) return;
    e.preventDefault();
    e.stopPropagation();
    items[next].focus();
  };
  for (const m of [typeMenu, alignMenu, colorMenu, moreMenu]) m.addEventListener("keydown", onMenuKey);
  otherMenu.addEventListener("keydown", (e) => {
    onMenuKey(e);
  });

  const onOutside = (e: Event) => {
    if (openMenu && e.target instanceof Node && !toolbar.contains(e.target)) closeMenus(false);
  };
  const onResize = () => {
    closeMenus(false);
    refresh();
  };
  document.addEventListener("pointerdown", onOutside, true);
  window.addEventListener("resize", onResize);

  // ---- refresh ----
  function refresh() {
    const model = options.getTypeModel?.() ?? null;
    const current = model?.currentType ?? null;
    typeGlyph.textContent = current ? SELECTION_TYPES[current].glyph : "T";
    const modelLabel = model?.label ?? typeLabel("text", lang);
    typeButton.setAttribute("aria-label", `${t("Block type", "区块类型")}: ${modelLabel}`);
    typeButton.title = model?.reason ?? modelLabel;
    reasonLine.textContent = model?.reason ?? "";
    reasonLine.hidden = !model?.reason;
    const canConvert = !!model?.canConvert;
    for (const [type, b] of typeItems) {
      const isCurrent = type === current;
      b.disabled = !canConvert || isCurrent;
      b.classList.toggle("is-current", isCurrent);
      if (isCurrent) b.setAttribute("aria-current", "true");
      else b.removeAttribute("aria-current");
    }
    otherItem.disabled = !canConvert;
    const otherCurrent = current === "h4" || current === "h5" || current === "h6";
    otherItem.classList.toggle("is-current", otherCurrent);
    if (otherCurrent) otherItem.setAttribute("aria-current", "true");
    else otherItem.removeAttribute("aria-current");

    const align = options.getAlignmentState?.() ?? { current: "left", enabled: false, canIndent: false, canOutdent: false };
    alignButton.disabled = !align.enabled;
    alignButton.setAttribute("aria-label", `${t("Alignment", "缩进与对齐")}: ${t(ALIGNMENT_LABELS[align.current][0], ALIGNMENT_LABELS[align.current][1])}`);
    alignButton.replaceChildren(alignmentIcon(align.current === "mixed" ? "left" : align.current));
    for (const [a, b] of alignItems) {
      b.disabled = !align.enabled;
      b.setAttribute("aria-checked", String(a === align.current));
      b.classList.toggle("is-current", a === align.current);
    }
    indentButton.disabled = !align.canIndent;
    outdentButton.disabled = !align.canOutdent;

    const format = options.getFormatState?.() ?? { enabled: false, underline: false, textColor: null, backgroundColor: null };
    underlineButton.disabled = !format.enabled;
    linkButton.disabled = !format.enabled;
    underlineButton.classList.toggle("active", format.underline);
    underlineButton.setAttribute("aria-pressed", String(format.underline));
    colorButton.disabled = !format.enabled;
    colorButton.classList.toggle("active", !!format.textColor || !!format.backgroundColor);
    const tokenColor = (value: ColorToken | "mixed" | null, kind: "text-color" | "background-color", fallback: string) =>
      value && value !== "mixed" ? (colorTokens(kind).find((c) => c.token === value)?.color ?? fallback) : fallback;
    colorButton.style.setProperty("--vesk-selection-text-color", tokenColor(format.textColor, "text-color", "currentColor"));
    colorButton.style.setProperty("--vesk-selection-background-color", tokenColor(format.backgroundColor, "background-color", "transparent"));
    const describe = (value: ColorToken | "mixed" | null) => (value === "mixed" ? t("Mixed", "多种颜色") : value ? colorName(value, lang) : t("Default", "默认"));
    colorButton.setAttribute("aria-label", `${t("Text and background color", "文字与背景颜色")}: ${describe(format.textColor)} / ${describe(format.backgroundColor)}`);
    for (const s of swatches) {
      const value = s.kind === "text-color" ? format.textColor : format.backgroundColor;
      s.el.disabled = !format.enabled;
      const on = value !== "mixed" && (value ?? null) === s.token;
      s.el.setAttribute("aria-checked", String(on));
      s.el.classList.toggle("is-current", on);
    }
    restoreItem.disabled = !format.enabled;

    formulaItem.classList.toggle("active", byAction["inline-formula"].classList.contains("active"));
  }

  refresh();
  return {
    refresh,
    closeMenus,
    dispose() {
      closeMenus(false);
      document.removeEventListener("pointerdown", onOutside, true);
      window.removeEventListener("resize", onResize);
      for (const m of [typeMenu, alignMenu, colorMenu, moreMenu]) m.removeEventListener("keydown", onMenuKey);
    },
  };
}

// ---- readiness ----

export interface ToolbarReadiness {
  pointerDown(): void;
  pointerUp(): void;
  selectionChanged(): void;
  keyboardSelection(): void;
  dismiss(): void;
  dispose(): void;
}

export interface FrameFunctions {
  request(fn: () => void): number;
  cancel(id: number): void;
}

/**
 * The toolbar is ready only once the selection has settled: never during a pointer press, and a frame after
 * a selection change, a release or a keyboard selection, when nothing intervened and the selection is eligible.
 */
export function createToolbarReadiness(
  isEligible: () => boolean,
  setReady: (ready: boolean) => void,
  frames: FrameFunctions = { request: (fn) => requestAnimationFrame(fn), cancel: (id) => cancelAnimationFrame(id) },
): ToolbarReadiness {
  let pressing = false;
  let pending: number | null = null;
  let gone = false;
  let ready: boolean | null = null;
  const set = (on: boolean) => {
    if (gone || ready === on) return;
    ready = on;
    setReady(on);
  };
  const cancel = () => {
    if (pending !== null) frames.cancel(pending);
    pending = null;
  };
  const schedule = () => {
    if (gone) return;
    cancel();
    set(false);
    pending = frames.request(() => {
      pending = null;
      if (!gone && !pressing) set(isEligible());
    });
  };
  return {
    pointerDown() {
      cancel();
      pressing = true;
      set(false);
    },
    pointerUp() {
      pressing = false;
      schedule();
    },
    selectionChanged() {
      if (pressing) {
        set(false);
        return;
      }
      schedule();
    },
    keyboardSelection() {
      if (!pressing) schedule();
    },
    dismiss() {
      cancel();
      pressing = false;
      set(false);
    },
    dispose() {
      cancel();
      gone = true;
    },
  };
}
