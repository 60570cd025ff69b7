import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  accentColors,
  applySkin,
  applyStoredSkin,
  canUndoSkinChange,
  contrastRatio,
  deleteUserSkin,
  lightenAccent,
  loadSkinChoice,
  loadUserSkins,
  mixColor,
  runSkinAction,
  saveUserSkins,
  setSkinChoice,
  skinDisplayName,
  undoSkinChange,
  validateSkin,
  type SkinChangeDetail,
  type UserSkin,
} from "./skins";

const root = document.documentElement;

const goodInput = {
  name: "x",
  light: { base: "#ffffff", accent: "#0066ff" },
  dark: { base: "#1a1a1a", accent: "#4d88ff" },
};

function userSkin(id: string, name: string): UserSkin {
  const v = validateSkin({ ...goodInput, name });
  if (!v.ok) throw new Error(v.errors.join("\n"));
  return { id, ...v.skin };
}

function errorsOf(value: unknown): string[] {
  const v = validateSkin(value);
  return v.ok ? [] : v.errors;
}

beforeEach(() => {
  localStorage.clear();
  root.removeAttribute("data-skin");
  root.removeAttribute("style");
});

describe("validateSkin", () => {
  it("fills in the defaults of a minimal skin", () => {
    expect(validateSkin(goodInput)).toEqual({
      ok: true,
      skin: {
        name: "x",
        light: { base: "#ffffff", shadow: "#bfbfbf", highlight: "#ffffff", accent: "#0066ff" },
        dark: { base: "#1a1a1a", shadow: "#121212", highlight: "#2a2a2a", accent: "#4d88ff" },
        radius: 26,
        depth: 1,
      },
    });
  });

  it("rounds radius and depth, lower-cases colours and trims the name", () => {
    const v = validateSkin({ ...goodInput, name: "  Sand  ", radius: 12.6, depth: 1.234, light: { base: "#FFFFFF", accent: "#0066FF" } });
    expect(v.ok && v.skin).toMatchObject({ name: "Sand", radius: 13, depth: 1.25, light: { base: "#ffffff", accent: "#0066ff" } });
  });

  it.each([
    ["not an object", [1], ["皮肤必须是一个 JSON 对象"]],
    ["null", null, ["皮肤必须是一个 JSON 对象"]],
    ["an unknown key", { ...goodInput, font: "x" }, ['不认识的字段 "font"（只能写 name / light / dark / radius / depth）']],
    ["a bad name", { ...goodInput, name: "<b>" }, ["name 要 1–24 个字，不能带 < > 或控制字符"]],
    ["a 25-character name", { ...goodInput, name: "a".repeat(25) }, ["name 要 1–24 个字，不能带 < > 或控制字符"]],
    ["a control character", { ...goodInput, name: "a\u0007" }, ["name 要 1–24 个字，不能带 < > 或控制字符"]],
    ["radius out of range", { ...goodInput, radius: 41 }, ["radius 要是 0–40 之间的数字"]],
    ["depth not a number", { ...goodInput, depth: "1" }, ["depth 要是 0–2 之间的数字"]],
    ["a missing palette", { name: "x", light: goodInput.light }, ["缺少 dark（亮色和暗色各要一套：{ base, accent, shadow?, highlight? }）"]],
    [
      "an unknown palette key",
      { ...goodInput, dark: { ...goodInput.dark, glow: "#ffffff" } },
      ['dark 里不认识的字段 "glow"（只能写 base / shadow / highlight / accent）'],
    ],
    ["a short colour", { ...goodInput, light: { base: "#fff", accent: "#0066ff" } }, ["light.base 要写成 #RRGGBB"]],
    [
      "a light base too dark for the text",
      { ...goodInput, light: { base: "#777777", accent: "#000000" } },
      ["light.base #777777 和正文字 #2b2b2b 的对比度只有 3.2，至少要 4.5（亮色底要更亮）"],
    ],
    [
      "a dark base too light for the text",
      { ...goodInput, dark: { base: "#777777", accent: "#ffffff" } },
      ["dark.base #777777 和正文字 #c9c9c9 的对比度只有 2.7，至少要 4.5（暗色底要更暗）"],
    ],
    ["a faint accent", { ...goodInput, light: { base: "#ffffff", accent: "#eeeeee" } }, ["light.accent #eeeeee 和底色的对比度只有 1.2，至少要 3"]],
    ["a shadow lighter than the base", { ...goodInput, light: { ...goodInput.light, shadow: "#ffffff" } }, ["light.shadow 要比 base 暗"]],
    ["a highlight darker than the base", { ...goodInput, dark: { ...goodInput.dark, highlight: "#000000" } }, ["dark.highlight 不能比 base 暗"]],
  ])("refuses %s", (_what, value, errors) => {
    expect(errorsOf(value)).toEqual(errors);
  });

  it("reports every problem at once, in order", () => {
    expect(errorsOf({ name: "", radius: -1, light: 3, dark: { base: "#zzzzzz", accent: "red" } })).toEqual([
      "name 要 1–24 个字，不能带 < > 或控制字符",
      "radius 要是 0–40 之间的数字",
      "缺少 light（亮色和暗色各要一套：{ base, accent, shadow?, highlight? }）",
      "dark.base 要写成 #RRGGBB",
      "dark.accent 要写成 #RRGGBB",
    ]);
  });
});

describe("colours", () => {
  it("follows WCAG contrast and the accent lightening rule", () => {
    expect(contrastRatio("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrastRatio("#ffffff", "#000000")).toBeCloseTo(21, 5);
    expect(lightenAccent("#336699")).toBe("#6c91b6");
    expect(mixColor("#000000", "#ffffff", 0.5)).toBe("#808080");
  });

  it("takes the accent of a preset, of a custom colour, or blue for anything else", () => {
    expect(accentColors({ accent: "teal", custom: "#000000" })).toEqual({ light: "#0b8a9c", dark: "#3cc4d6" });
    expect(accentColors({ accent: "custom", custom: "#336699" })).toEqual({ light: "#336699", dark: "#6c91b6" });
    expect(accentColors({ accent: "pink" as never, custom: "#000000" })).toEqual({ light: "#0066ff", dark: "#4d88ff" });
  });
});

describe("stored choice", () => {
  it.each([
    ["nothing stored", {}, { skin: "default", accent: "blue", custom: "#0066ff" }],
    ["valid values", { "nolt:skin": "neu", "nolt:skin-accent": "custom", "nolt:skin-accent-custom": "#ABCDEF" }, { skin: "neu", accent: "custom", custom: "#ABCDEF" }],
    ["hand-edited values", { "nolt:skin": "glass", "nolt:skin-accent": "pink", "nolt:skin-accent-custom": "blue" }, { skin: "default", accent: "blue", custom: "#0066ff" }],
    ["a user skin that is gone", { "nolt:skin": "custom:abc" }, { skin: "default", accent: "blue", custom: "#0066ff" }],
  ])("reads %s", (_what, stored, want) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    expect(loadSkinChoice()).toEqual(want);
  });

  it("starts with the default skin and replaces a stored value that is not valid", () => {
    localStorage.setItem("nolt:skin", "custom:gone");
    localStorage.setItem("nolt:skin-accent", "v0-purple");
    applyStoredSkin();
    expect(root.hasAttribute("data-skin")).toBe(false);
    expect(localStorage.getItem("nolt:skin")).toBe("default");
    expect(localStorage.getItem("nolt:skin-accent")).toBe("blue");
    expect(localStorage.getItem("nolt:skin-accent-custom")).toBe("#0066ff");
  });

  it("leaves valid stored values alone and writes nothing when nothing is stored", () => {
    applyStoredSkin();
    expect(localStorage.length).toBe(0);
    localStorage.setItem("nolt:skin", "neu");
    localStorage.setItem("nolt:skin-accent-custom", "#ABCDEF");
    applyStoredSkin();
    expect(localStorage.getItem("nolt:skin-accent-custom")).toBe("#ABCDEF");
    expect(root.getAttribute("data-skin")).toBe("neu");
  });

  it("drops invalid user skins on read and keeps at most 12", () => {
    const valid = Array.from({ length: 14 }, (_, i) => userSkin(`custom:s${i}`, `s${i}`));
    const raw = [{ ...valid[0], id: "custom:UPPER" }, { ...valid[1], radius: 99 }, { name: "no id" }, ...valid.slice(2)];
    localStorage.setItem("nolt:custom-skins", JSON.stringify(raw));
    expect(loadUserSkins().map((s) => s.id)).toEqual(valid.slice(2, 14).map((s) => s.id));
    localStorage.setItem("nolt:custom-skins", "{oops");
    expect(loadUserSkins()).toEqual([]);
  });

  it("replaces a stored list of user skins that holds bad entries at start, keeping the good ones", () => {
    const good = userSkin("custom:good", "Good");
    const cases: [string, string, UserSkin[]][] = [
      ["unparsable", "{oops", []],
      ["not a list", JSON.stringify({ skins: [good] }), []],
      ["a bad entry", JSON.stringify([{ ...good, id: "custom:bad", light: { base: "#000000", accent: "#000000" } }, good]), [good]],
    ];
    for (const [what, raw, want] of cases) {
      localStorage.setItem("nolt:custom-skins", raw);
      localStorage.setItem("nolt:skin", "custom:good");
      applyStoredSkin();
      expect(JSON.parse(localStorage.getItem("nolt:custom-skins")!), what).toEqual(want);
      expect(localStorage.getItem("nolt:skin"), what).toBe(want.length ? "custom:good" : "default");
    }
    const clean = JSON.stringify([good]);
    localStorage.setItem("nolt:custom-skins", clean);
    applyStoredSkin();
    expect(localStorage.getItem("nolt:custom-skins")).toBe(clean);
  });
});

describe("applySkin", () => {
  it("sets the neu skin with the chosen accent, and clears everything for default", () => {
    applySkin({ skin: "neu", accent: "custom", custom: "#336699" });
    expect(root.getAttribute("data-skin")).toBe("neu");
    expect(root.style.getPropertyValue("--skin-accent-l")).toBe("#336699");
    expect(root.style.getPropertyValue("--skin-accent-d")).toBe("#6c91b6");
    applySkin({ skin: "default", accent: "custom", custom: "#336699" });
    expect(root.hasAttribute("data-skin")).toBe(false);
    expect(root.getAttribute("style") ?? "").toBe("");
  });

  it("gives a user skin its variables, not the accent choice", () => {
    const sand = userSkin("custom:sand", "Sand");
    saveUserSkins([{ ...sand, light: { ...sand.light, base: "#f0ece2" }, radius: 13, depth: 0.5 }]);
    applySkin({ skin: "custom:sand", accent: "red", custom: "#000000" });
    expect(root.getAttribute("data-skin")).toBe("neu");
    expect(root.style.getPropertyValue("--cs-base-l")).toBe("#f0ece2");
    expect(root.style.getPropertyValue("--cs-sd-d")).toBe("#121212");
    expect(root.style.getPropertyValue("--cs-radius")).toBe("13px");
    expect(root.style.getPropertyValue("--cs-depth")).toBe("0.5");
    expect(root.style.getPropertyValue("--skin-accent-l")).toBe("#0066ff");
    applySkin({ skin: "neu", accent: "red", custom: "#000000" });
    expect(root.style.getPropertyValue("--cs-base-l")).toBe("");
    expect(root.style.getPropertyValue("--skin-accent-l")).toBe("#d92d20");
  });
});

describe("changes, undo and deletion", () => {
  let events: SkinChangeDetail[] = [];
  const record = (e: Event) => events.push((e as CustomEvent<SkinChangeDetail>).detail);
  beforeEach(() => {
    events = [];
    window.addEventListener("vesk-skin-change", record);
  });
  afterEach(() => window.removeEventListener("vesk-skin-change", record));

  it("stores, applies and announces a change, remembering the previous choice", () => {
    expect(canUndoSkinChange()).toBe(false);
    setSkinChoice({ skin: "neu", accent: "green", custom: "#0066ff" }, "user");
    expect(root.getAttribute("data-skin")).toBe("neu");
    expect(localStorage.getItem("nolt:skin-accent")).toBe("green");
    expect(JSON.parse(localStorage.getItem("nolt:skin-prev")!)).toEqual({ skin: "default", accent: "blue", custom: "#0066ff" });
    expect(events).toEqual([{ by: "user", prefs: { skin: "neu", accent: "green", custom: "#0066ff" } }]);
  });

  it("undoes back and forth", () => {
    setSkinChoice({ skin: "neu", accent: "red", custom: "#0066ff" }, "user");
    expect(undoSkinChange("user")).toBe(true);
    expect(loadSkinChoice().skin).toBe("default");
    expect(undoSkinChange("user")).toBe(true);
    expect(loadSkinChoice()).toEqual({ skin: "neu", accent: "red", custom: "#0066ff" });
  });

  it.each([
    ["nothing", null, false],
    ["garbage", "{", false],
    ["no skin text", JSON.stringify({ accent: "red" }), false],
  ])("has nothing to undo with %s stored", (_what, prev, want) => {
    if (prev !== null) localStorage.setItem("nolt:skin-prev", prev);
    expect(undoSkinChange("user")).toBe(want);
  });

  it("undoes to the default when the previous skin is gone, keeping valid parts", () => {
    localStorage.setItem("nolt:skin-accent", "teal");
    localStorage.setItem("nolt:skin-prev", JSON.stringify({ skin: "custom:gone", accent: "nope", custom: "#123456" }));
    expect(undoSkinChange("agent")).toBe(true);
    expect(loadSkinChoice()).toEqual({ skin: "default", accent: "teal", custom: "#123456" });
  });

  it("switches to the default first when the skin in use is deleted", () => {
    saveUserSkins([userSkin("custom:a", "A"), userSkin("custom:b", "B")]);
    setSkinChoice({ skin: "custom:a", accent: "blue", custom: "#0066ff" }, "user");
    events = [];
    expect(deleteUserSkin("custom:a", "user")).toBe(true);
    expect(root.hasAttribute("data-skin")).toBe(false);
    expect(loadUserSkins().map((s) => s.id)).toEqual(["custom:b"]);
    expect(events.map((e) => e.prefs.skin)).toEqual(["default", "default"]);
    expect(deleteUserSkin("custom:a", "user")).toBe(false);
  });

  it("names skins in both languages", () => {
    saveUserSkins([userSkin("custom:a", "Sand")]);
    expect([skinDisplayName("default"), skinDisplayName("neu", "en"), skinDisplayName("custom:a"), skinDisplayName("custom:zz")]).toEqual([
      "默认",
      "Soft UI",
      "Sand",
      "custom:zz",
    ]);
  });
});

describe("runSkinAction", () => {
  it("lists the built-in and user skins", () => {
    saveUserSkins([userSkin("custom:a", "Sand")]);
    const r = runSkinAction({}) as { current: string; skins: { id: string; builtin: boolean }[]; canUndo: boolean };
    expect(r.current).toBe("default");
    expect(r.skins.map((s) => [s.id, s.builtin])).toEqual([
      ["default", true],
      ["neu", true],
      ["custom:a", false],
    ]);
    expect(r.canUndo).toBe(false);
  });

  it("applies a new skin under a fresh id and makes it current", () => {
    vi.spyOn(crypto, "randomUUID").mockReturnValue("0123abcd-ef45-6789-abcd-ef0123456789");
    const r = runSkinAction({ action: "apply", skin: { ...goodInput, name: "Sea" } });
    expect(r).toMatchObject({ applied: "custom:0123abcdef", name: "Sea", note: "已经生效。用户不满意时：vesk skin undo 换回上一个。" });
    expect(loadSkinChoice().skin).toBe("custom:0123abcdef");
    expect(root.getAttribute("data-skin")).toBe("neu");
    vi.restoreAllMocks();
  });

  it("replaces a skin of the same name even at the limit, and refuses a thirteenth", () => {
    saveUserSkins(Array.from({ length: 12 }, (_, i) => userSkin(`custom:s${i}`, `s${i}`)));
    const r = runSkinAction({ action: "apply", skin: { ...goodInput, name: "s5", radius: 4 } });
    expect(r.applied).toBe("custom:s5");
    expect(loadUserSkins()[5]).toMatchObject({ id: "custom:s5", radius: 4 });
    expect(() => runSkinAction({ action: "apply", skin: { ...goodInput, name: "new" } })).toThrow(
      "「我的皮肤」最多 12 个，先用 vesk skin delete <id> 去掉不用的",
    );
  });

  it.each([
    ["apply of a bad skin", { action: "apply", skin: { ...goodInput, name: "" } }, "皮肤没通过检查：\n- name 要 1–24 个字，不能带 < > 或控制字符"],
    ["use of an unknown id", { action: "use", id: "custom:nope" }, '没有 id 为 "custom:nope" 的皮肤，先 vesk skin list 看看'],
    ["undo with nothing to undo", { action: "undo" }, "没有可以撤销的换肤"],
    ["delete of a built-in", { action: "delete", id: "neu" }, '只能去掉「我的皮肤」里的皮肤；没有 "neu"'],
    ["an unknown action", { action: "paint" }, '不认识的 skin 动作 "paint"（可用：list / apply / use / undo / delete）'],
  ])("refuses %s", (_what, req, message) => {
    expect(() => runSkinAction(req)).toThrow(message);
  });

  it("uses, undoes and deletes", () => {
    saveUserSkins([userSkin("custom:a", "Sand")]);
    expect(runSkinAction({ action: "use", id: "neu" })).toEqual({ using: "neu", name: "新拟态" });
    expect(runSkinAction({ action: "use", id: "custom:a" })).toEqual({ using: "custom:a", name: "Sand" });
    expect(runSkinAction({ action: "undo" })).toEqual({ using: "neu", name: "新拟态" });
    const d = runSkinAction({ action: "delete", id: "custom:a" });
    expect(d).toMatchObject({ deleted: "custom:a", current: "neu", canUndo: true });
    expect((d.skins as unknown[]).length).toBe(2);
  });
});
