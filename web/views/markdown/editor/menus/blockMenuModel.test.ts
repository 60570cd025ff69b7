import { describe, expect, it } from "vitest";
import {
  type BlockActionId,
  blockActionMatches,
  blockMenuHotkey,
  blockMenuModel,
  blockMenuPosition,
  classifyBlockKey,
  clampMenuLeft,
  hotkeyAnchor,
  insertCommandMatches,
  isImeEnter,
  menuEnterActivates,
  menuKeyIndex,
  shouldSelectTextblock,
  withinRepeatWindow,
} from "./blockMenuModel";
import { blockActionIconName } from "./blockActionIcons";

const ALL_ACTIONS: BlockActionId[] = [
  "text", "h1", "h2", "h3", "h4", "h5", "h6", "quote", "callout", "code", "bullet", "ordered", "todo",
  "list-lift", "list-sink", "image-side-by-side", "copy", "duplicate", "move-up", "move-down", "delete",
];

const survivors = (query: string, lang = "en", platform = "Linux x86_64") => ALL_ACTIONS.filter((id) => blockActionMatches(id, query, lang, platform));

describe("block menu search", () => {
  it.each([
    ["", ALL_ACTIONS],
    ["mov", ["move-up", "move-down"]],
    ["  MOVE ", ["move-up", "move-down"]],
    ["删除", ["delete"]],
    // Delete is found by both of its keys, whatever its shortcut shows.
    ["backspace", ["delete"]],
    ["delete", ["delete"]],
    ["heading 3", ["h3"]],
    ["三级", ["h3"]],
    ["note", ["callout"]],
    ["提示框", ["callout"]],
    ["indent", ["list-sink"]],
    ["list level", ["list-lift", "list-sink"]],
    ["task", ["todo"]],
    ["numbered", ["ordered"]],
    ["gallery", ["image-side-by-side"]],
    ["ctrl+d", ["duplicate"]],
    ["zzz", []],
  ])("%j leaves %j", (query, expected) => {
    expect(survivors(query)).toEqual(expected);
  });

  it("matches the shortcut as the platform shows it", () => {
    expect(survivors("⌘d", "en", "MacIntel")).toEqual(["duplicate"]);
    expect(survivors("⌘d", "en", "Linux x86_64")).toEqual([]);
  });

  it("matches the Chinese label in Chinese", () => {
    expect(survivors("创建副本", "zh")).toEqual(["duplicate"]);
    // Keywords hold both languages, so English still finds it.
    expect(survivors("duplicate", "zh")).toEqual(["duplicate"]);
  });

  it.each([
    ["", true],
    ["tab", true],
    ["表格", true],
    ["TABLE", true],
    ["bg", false],
    ["heading", false],
  ])("an insert command (table) with query %j survives: %s", (query, expected) => {
    expect(insertCommandMatches({ id: "table", label: { en: "Table", zh: "表格" } }, query)).toBe(expected);
  });
});

describe("blockMenuModel", () => {
  it("offers all 13 conversions with the current one marked, and the shortcuts among them", () => {
    const m = blockMenuModel({ canConvert: true, currentType: "h2", selectionCount: 1, lang: "en" });
    expect(m.sections).toEqual(["convert", "structure", "content", "insert", "danger"]);
    expect(m.conversions.map((c) => c.id)).toEqual(["text", "h1", "h2", "h3", "h4", "h5", "h6", "quote", "callout", "code", "bullet", "ordered", "todo"]);
    expect(m.conversions.filter((c) => c.current).map((c) => c.id)).toEqual(["h2"]);
    expect(m.conversionShortcuts.map((c) => c.id)).toEqual(["text", "h1", "h2", "h3", "bullet", "ordered", "todo", "code"]);
    expect(m.listHierarchyActions).toEqual([]);
    expect(m.scope).toBe("Applies to 1 block");
    expect(m.structureNote).toBe("Alignment and color follow the document theme");
  });

  it.each([
    [{ canConvert: false, currentType: "image" as const, selectionCount: 1, lang: "en" }, 0, "Applies to 1 block"],
    [{ canConvert: false, currentType: "text" as const, selectionCount: 3, lang: "en" }, 0, "Applies to 3 selected blocks"],
    [{ canConvert: false, currentType: "text" as const, selectionCount: 3, lang: "zh" }, 0, "将应用于 3 个已选区块"],
    [{ canConvert: true, currentType: "text" as const, selectionCount: 1, lang: "zh" }, 13, "将应用于 1 个区块"],
  ])("%j: %i conversions, scope %j", (input, conversions, scope) => {
    const m = blockMenuModel(input);
    expect(m.conversions.length).toBe(conversions);
    expect(m.conversionShortcuts.length).toBe(conversions ? 8 : 0);
    expect(m.scope).toBe(scope);
  });

  it("gives list targets their level actions with the reasons they are refused", () => {
    const m = blockMenuModel({
      canConvert: true,
      currentType: "ordered",
      selectionCount: 2,
      lang: "en",
      listHierarchyAvailability: { lift: { enabled: false, reason: "root-level" }, sink: { enabled: true, reason: null } },
    });
    expect(m.listHierarchyActions).toEqual([
      { id: "lift", enabled: false, reason: "root-level" },
      { id: "sink", enabled: true, reason: null },
    ]);
    expect(m.structureNote).toBe("Portable Markdown list hierarchy");
    // Without availability both are offered.
    expect(blockMenuModel({ canConvert: true, currentType: "todo", selectionCount: 1, lang: "zh" }).listHierarchyActions.every((a) => a.enabled)).toBe(true);
    expect(blockMenuModel({ canConvert: true, currentType: "todo", selectionCount: 1, lang: "zh" }).structureNote).toBe("可移植的 Markdown 列表层级");
  });
});

describe("menuKeyIndex", () => {
  it.each([
    // [current, key, count, shift, expected]
    [0, "ArrowDown", 0, false, -1],
    [2, "Home", 5, false, 0],
    [2, "End", 5, false, 4],
    [1, "ArrowDown", 5, false, 2],
    [1, "ArrowRight", 5, false, 2],
    [1, "Tab", 5, false, 2],
    [4, "ArrowDown", 5, false, 0],
    [4, "Tab", 5, false, -1],
    [0, "ArrowUp", 5, false, 4],
    [0, "ArrowLeft", 5, false, 4],
    [0, "Tab", 5, true, -1],
    [3, "Tab", 5, true, 2],
    [-1, "ArrowDown", 5, false, 0],
    [-1, "ArrowUp", 5, false, 4],
    [-1, "Tab", 5, true, 4],
    [9, "ArrowDown", 5, false, 0],
    [0, "ArrowDown", 1, false, 0],
    [0, "Tab", 1, false, -1],
  ])("from %i, %s in %i items (shift %s) goes to %i", (current, key, count, shift, expected) => {
    expect(menuKeyIndex(current, key, count, shift)).toBe(expected);
  });

  it.each([
    [{ key: "Enter", imeEnter: false, hasTarget: true }, true],
    [{ key: "Enter", imeEnter: true, hasTarget: true }, false],
    [{ key: "Enter", imeEnter: false, hasTarget: false }, false],
    [{ key: " ", imeEnter: false, hasTarget: true }, false],
  ])("menuEnterActivates(%j) is %s", (input, expected) => {
    expect(menuEnterActivates(input)).toBe(expected);
  });

  it.each([
    [{ isComposing: true }, 1000, null, true],
    [{ keyCode: 229 }, 1000, null, true],
    [{}, 1000, 960, true],
    [{}, 1000, 950, true],
    [{}, 1000, 949, false],
    [{}, 1000, null, false],
  ])("an Enter %j at %i after a composition ending at %s is the composition's: %s", (event, now, end, expected) => {
    expect(isImeEnter(event, now, end)).toBe(expected);
  });

  it.each([
    [null, 1000, false],
    [Number.NaN, 1000, false],
    [1000, 1000, true],
    [1000, 1800, true],
    [1000, 1801, false],
    [2000, 1000, false],
  ])("withinRepeatWindow(%s, %i) is %s", (last, now, expected) => {
    expect(withinRepeatWindow(last, now)).toBe(expected);
  });
});

const keys = (over: Partial<Parameters<typeof blockMenuHotkey>[0]>) => ({ key: "x", ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...over });

describe("block hotkeys and keyboard block commands", () => {
  it.each([
    [keys({ key: "/", ctrlKey: true }), "primary"],
    [keys({ key: "/", metaKey: true }), "primary"],
    // A keyboard layout where the slash key gives another character.
    [keys({ key: "-", code: "Slash", ctrlKey: true }), "primary"],
    [keys({ key: "/", ctrlKey: true, shiftKey: true }), null],
    [keys({ key: "/", ctrlKey: true, altKey: true }), null],
    [keys({ key: "M", altKey: true, shiftKey: true }), "accessible-fallback"],
    [keys({ key: "Í", code: "KeyM", altKey: true, shiftKey: true }), "accessible-fallback"],
    [keys({ key: "M", altKey: true, shiftKey: true, ctrlKey: true }), null],
    [keys({ key: "/", ctrlKey: true, composing: true }), null],
    [keys({ key: "/", ctrlKey: true, inCodeEditor: true }), null],
    [keys({ key: "/" }), null],
  ])("%j opens the menu as %s", (facts, expected) => {
    expect(blockMenuHotkey(facts)).toBe(expected);
  });

  it.each([
    [keys({ key: "d", ctrlKey: true }), true, "duplicate"],
    [keys({ key: "d", metaKey: true }), true, "duplicate"],
    [keys({ key: "d", ctrlKey: true }), false, null],
    [keys({ key: "D", ctrlKey: true, shiftKey: true }), true, null],
    [keys({ key: "d", ctrlKey: true, altKey: true }), true, null],
    [keys({ key: "ArrowUp", ctrlKey: true, shiftKey: true }), true, "move-up"],
    [keys({ key: "ArrowDown", metaKey: true, shiftKey: true }), true, "move-down"],
    [keys({ key: "ArrowDown", ctrlKey: true }), true, null],
    [keys({ key: "ArrowDown", shiftKey: true }), true, null],
    [keys({ key: "ArrowUp", ctrlKey: true, shiftKey: true }), false, null],
  ])("%j (collapsed %s) is %s", (facts, collapsed, expected) => {
    expect(classifyBlockKey(facts, collapsed)).toBe(expected);
  });

  const a = { ...keys({ key: "a", ctrlKey: true }), blockSelection: false, inOneTextblock: true, textblockSize: 12, coversTextblock: false };
  it.each([
    [a, true],
    [{ ...a, ctrlKey: false, metaKey: true }, true],
    [{ ...a, coversTextblock: true }, false],
    [{ ...a, textblockSize: 0 }, false],
    [{ ...a, inOneTextblock: false }, false],
    [{ ...a, blockSelection: true }, false],
    [{ ...a, shiftKey: true }, false],
    [{ ...a, altKey: true }, false],
    [{ ...a, composing: true }, false],
    [{ ...a, key: "b" }, false],
  ])("Ctrl+A with %j selects the textblock: %s", (facts, expected) => {
    expect(shouldSelectTextblock(facts)).toBe(expected);
  });
});

describe("block menu placement", () => {
  const win = { width: 1200, height: 800 };
  it.each([
    [{ right: 100, top: 200 }, { left: 107, top: 196 }],
    // Near the right and bottom edges the usual menu size is kept inside.
    [{ right: 1190, top: 790 }, { left: 950, top: 370 }],
    // Never closer than 10 px to the top left.
    [{ right: -50, top: 0 }, { left: 10, top: 10 }],
  ])("an anchor %j puts the menu at %j", (anchor, expected) => {
    expect(blockMenuPosition(anchor, win)).toEqual(expected);
  });

  it("puts a tiny window's menu at the margin", () => {
    expect(blockMenuPosition({ right: 100, top: 100 }, { width: 200, height: 300 })).toEqual({ left: 10, top: 10 });
  });

  it.each([
    [{ left: 300, top: 40 }, { right: 292, top: 40 }],
    [{ left: 12, top: 40 }, { right: 10, top: 40 }],
  ])("a hotkey anchor for a block at %j is %j", (block, expected) => {
    expect(hotkeyAnchor(block)).toEqual(expected);
  });

  it.each([
    [{ viewportLeft: 0, viewportRight: 1000, anchorLeft: 300, menuWidth: 200 }, 300],
    [{ viewportLeft: 0, viewportRight: 1000, anchorLeft: 900, menuWidth: 200 }, 792],
    [{ viewportLeft: 0, viewportRight: 1000, anchorLeft: -40, menuWidth: 200 }, 8],
    // The bounds cross: the left edge wins.
    [{ viewportLeft: 0, viewportRight: 150, anchorLeft: 60, menuWidth: 200 }, 8],
    [{ viewportLeft: 100, viewportRight: 600, anchorLeft: 0, menuWidth: 100, padding: 20 }, 120],
  ])("clampMenuLeft(%j) is %i", (input, expected) => {
    expect(clampMenuLeft(input)).toBe(expected);
  });
});

describe("block action icons", () => {
  it.each([
    ["bullet", "list"],
    ["ordered", "list"],
    ["todo", "list"],
    ["h4", "h4"],
    ["move-down", "move-down"],
    ["callout", "callout"],
    ["unknown-id", "text"],
    ["text", "text"],
  ])("%s is drawn as %s", (id, name) => {
    expect(blockActionIconName(id)).toBe(name);
  });
});
