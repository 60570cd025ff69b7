import { describe, expect, it } from "vitest";
import {
  commonInsertCommands,
  detectSlashQuery,
  groupInsertCommands,
  insertCommandIcon,
  insertCommandById,
  insertCommands,
  joinMenuLabel,
  placeBrowseMenu,
  placeMenuHorizontally,
  placeMenuVertically,
  placeSlashMenu,
  rankInsertCommands,
} from "./insertCatalogue";

const ids = (query: string, lang = "en") => rankInsertCommands(query, lang).map((c) => c.id);
const H = ["h1", "h2", "h3", "h4", "h5", "h6"];
const CALLOUTS = ["callout-note", "callout-tip", "callout-important", "callout-warning", "callout-caution"];

describe("the insert catalogue", () => {
  // The command table has 26 rows (audio among the media) though its heading counts 25: all 26 are offered.
  it("holds 26 unique commands in five categories, frozen", () => {
    expect(insertCommands).toHaveLength(26);
    expect(new Set(insertCommands.map((c) => c.id)).size).toBe(26);
    expect(Object.isFrozen(insertCommands) && Object.isFrozen(insertCommands[0]) && Object.isFrozen(insertCommands[0].search.abbreviations)).toBe(true);
    expect(groupInsertCommands(insertCommands).map((g) => [g.category, g.commands.length])).toEqual([
      ["basic", 9],
      ["list", 3],
      ["media", 5],
      ["structure", 4],
      ["callout", 5],
    ]);
  });

  it("puts the common commands in their rank order", () => {
    expect(commonInsertCommands().map((c) => c.id)).toEqual(["h1", "h2", "h3", "ordered-list", "bullet-list", "task-list", "code", "quote", "callout-note", "divider"]);
  });
});

describe("ranking", () => {
  it.each<[string, string, string[]]>([
    ["", "en", insertCommands.map((c) => c.id)],
    ["/", "en", insertCommands.map((c) => c.id)],
    // ids that start with it, the "hr" abbreviation, then those that merely contain an "h"
    ["h", "en", [...H, "divider", "text", "task-list", "image", "math", "bookmark", "video", "file", ...CALLOUTS]],
    ["t", "en", ["text", "task-list", "table", ...H, "image", ...CALLOUTS, "quote", "bullet-list", "ordered-list", "columns", "math", "file"]],
    ["bg", "en", ["table"]],
    ["表", "zh", ["table", "bullet-list", "ordered-list"]],
    ["表", "en", ["table", "bullet-list", "ordered-list"]],
    ["//h2", "en", ["h2"]],
    ["  / H2 ", "en", ["h2"]],
    ["标题", "zh", H],
    ["zzz", "en", []],
  ])("%j in %s", (query, lang, expected) => {
    expect(ids(query, lang)).toEqual(expected);
  });

  it("gives 19 results for h and every command for an empty query", () => {
    expect(ids("h")).toHaveLength(19);
    expect(ids("")).toHaveLength(insertCommands.length);
  });

  it("ranks a label match in the interface's language above the other language's", () => {
    // "表格" is table's own label in Chinese (rank 2) but the other language's in English (rank 3): either way first.
    expect(ids("tab", "en")[0]).toBe("table");
    expect(ids("yin", "zh")).toEqual(["quote", "audio"]);
  });
});

describe("the slash trigger", () => {
  const at = { atEnd: true, inCode: false, composing: false };
  it.each<[string, Partial<typeof at>, ReturnType<typeof detectSlashQuery>]>([
    ["/", {}, { query: "", slashOffset: 0 }],
    ["/h2", {}, { query: "h2", slashOffset: 0 }],
    ["  /表格", {}, { query: "表格", slashOffset: 2 }],
    ["//h2", {}, { query: "/h2", slashOffset: 0 }],
    ["/a b", {}, { query: "a b", slashOffset: 0 }],
    ["a/b", {}, null],
    ["", {}, null],
    ["/h\nx", {}, null],
    ["/h2", { atEnd: false }, null],
    ["/h2", { inCode: true }, null],
    ["/h2", { composing: true }, null],
  ])("%j %j", (line, where, expected) => {
    expect(detectSlashQuery(line, { ...at, ...where })).toEqual(expected);
  });

  it("reads a 100,000-character query in one pass", () => {
    const q = "x".repeat(100_000);
    expect(detectSlashQuery(`/${q}`, at)?.query.length).toBe(100_000);
    expect(rankInsertCommands(q, "en")).toEqual([]);
    expect(detectSlashQuery(" ".repeat(100_000) + "x", at)).toBeNull();
  });
});

describe("menu placement", () => {
  const base = { viewportTop: 8, viewportBottom: 692, preferredMenuHeight: 430, fixedChromeHeight: 78, maxGroupHeight: 352 };
  it.each<[string, { anchorTop: number; anchorBottom: number }, ReturnType<typeof placeMenuVertically>]>([
    ["room below", { anchorTop: 100, anchorBottom: 120 }, { placement: "below", top: 128, groupMaxHeight: 352 }],
    // 120 px above the bottom of a 700 px host: above the line
    ["caret near the bottom", { anchorTop: 560, anchorBottom: 580 }, { placement: "above", top: 122, groupMaxHeight: 352 }],
    // neither side fits: the larger side, the group shrunk to it, the top never above the viewport
    ["neither side fits, more above", { anchorTop: 400, anchorBottom: 420 }, { placement: "above", top: 8, groupMaxHeight: 306 }],
    ["neither side fits, more below", { anchorTop: 300, anchorBottom: 320 }, { placement: "below", top: 328, groupMaxHeight: 286 }],
  ])("%s", (_name, anchor, expected) => {
    expect(placeMenuVertically({ ...base, ...anchor })).toEqual(expected);
  });

  it("keeps a 32 px group and the top inside a tiny viewport", () => {
    const p = placeMenuVertically({ ...base, viewportTop: 100, viewportBottom: 160, anchorTop: 120, anchorBottom: 140 });
    expect(p.groupMaxHeight).toBe(32);
    expect(p.top).toBe(100);
  });

  it.each<[number, number, number]>([
    // anchor left, menu width, left
    [100, 300, 100],
    [900, 300, 692],
    [-50, 300, 8],
    [100, 2000, 8],
  ])("horizontal: anchor %d, width %d → %d", (anchorLeft, menuWidth, left) => {
    expect(placeMenuHorizontally({ viewportLeft: 0, viewportRight: 1000, anchorLeft, menuWidth })).toBe(left);
  });

  const host = { left: 0, top: 0, right: 800, bottom: 700, width: 800 };
  it("opens the slash menu above a caret 120 px above the host's bottom, never above the host top + 8", () => {
    const p = placeSlashMenu(host, { left: 40, top: 560, bottom: 580 }, 1000);
    expect(p.placement).toBe("above");
    expect(p.top).toBeGreaterThanOrEqual(8);
    expect(p.width).toBe(344);
    const low = placeSlashMenu({ ...host, top: 300, bottom: 500 }, { left: 40, top: 420, bottom: 440 }, 1000);
    expect(low.top).toBeGreaterThanOrEqual(308);
  });

  it.each<[number, number, number]>([
    // host width, caret left, expected width and left
    [800, 700, 344],
    [200, 0, 232],
    [300, 0, 284],
  ])("slash menu width for a %d px host", (width, caretLeft, expected) => {
    const p = placeSlashMenu({ left: 0, top: 0, right: width, bottom: 700, width }, { left: caretLeft, top: 10, bottom: 30 }, 1000);
    expect(p.width).toBe(expected);
    expect(p.left).toBe(Math.round(Math.max(8, Math.min(width - expected - 8, caretLeft))));
  });

  it("widens the add-block menu to 420 px and keeps it in the host", () => {
    const p = placeBrowseMenu(host, { left: 760, top: 50, bottom: 74 }, 1000);
    expect(p).toMatchObject({ width: 420, left: 372, placement: "below", top: 82, groupMaxHeight: 418 });
  });
});

describe("the framework's block-edit menu", () => {
  it.each<[string, string[], string]>([
    ["Heading 2", ["二级标题", "erjibiaoti", "ejbt", "heading2", "title2", "h2"], "Heading 2⁣二级标题⁣erjibiaoti⁣ejbt⁣heading2⁣title2⁣h2"],
    [" Code ", ["code", "CODE", " ", "pre"], "Code⁣pre"],
    ["Text", [], "Text"],
  ])("joins %j and its aliases", (first, aliases, joined) => {
    expect(joinMenuLabel(first, aliases)).toBe(joined);
  });

  it("draws the glyph escaped, smaller when it is long", () => {
    const code = insertCommandIcon(insertCommandById("code")!);
    expect(code).toContain("&lt;/&gt;");
    expect(code).toContain('font-size="7"');
    expect(insertCommandIcon(insertCommandById("h1")!)).toContain('font-size="9"');
    expect(code).toMatch(/width="20" height="20" viewBox="0 0 24 24"/);
    const svg = new DOMParser().parseFromString(code, "image/svg+xml");
    expect(svg.querySelector("text")?.textContent).toBe("</>");
  });
});
