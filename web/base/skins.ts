import { readStored, writeStored } from "./theme";

// Skins change the shape of the interface; "neu" is the soft-UI skin and every user skin is a named
// variant of it. All state lives in local storage; the style sheet reads the root's data-skin attribute
// and the inline variables set here.

export type AccentId = "blue" | "green" | "teal" | "violet" | "orange" | "red" | "mono";

export interface AccentPreset {
  id: AccentId;
  zh: string;
  en: string;
  light: string;
  dark: string;
}

export const ACCENT_PRESETS: readonly AccentPreset[] = [
  { id: "blue", zh: "蓝", en: "Blue", light: "#0066ff", dark: "#4d88ff" },
  { id: "green", zh: "绿", en: "Green", light: "#4a7a23", dark: "#81bb52" },
  { id: "teal", zh: "青", en: "Teal", light: "#0b8a9c", dark: "#3cc4d6" },
  { id: "violet", zh: "紫", en: "Violet", light: "#6247e0", dark: "#9b87ff" },
  { id: "orange", zh: "橙", en: "Orange", light: "#e0590b", dark: "#ff8c4d" },
  { id: "red", zh: "红", en: "Red", light: "#d92d20", dark: "#ff6b6b" },
  { id: "mono", zh: "无彩", en: "None", light: "#1a1d22", dark: "#f0f0f0" },
];

export interface SkinChoice {
  skin: string;
  accent: AccentId | "custom";
  custom: string;
}

export interface SkinPalette {
  base: string;
  shadow: string;
  highlight: string;
  accent: string;
}

export interface SkinRecord {
  name: string;
  light: SkinPalette;
  dark: SkinPalette;
  radius: number;
  depth: number;
}

export interface UserSkin extends SkinRecord {
  id: string;
}

export type SkinChangeBy = "user" | "agent";

export interface SkinChangeDetail {
  by: SkinChangeBy;
  prefs: SkinChoice;
}

export type SkinValidation = { ok: true; skin: SkinRecord } | { ok: false; errors: string[] };

export const USER_SKIN_LIMIT = 12;
export const SKIN_CHANGE_EVENT = "vesk-skin-change";

export const SKIN_KEY = "nolt:skin";
export const ACCENT_KEY = "nolt:skin-accent";
export const CUSTOM_ACCENT_KEY = "nolt:skin-accent-custom";
export const USER_SKINS_KEY = "nolt:custom-skins";
export const PREVIOUS_SKIN_KEY = "nolt:skin-prev";

const DEFAULT_CUSTOM = "#0066ff";
const HEX6 = /^#[0-9a-fA-F]{6}$/;
const USER_SKIN_ID = /^custom:[a-z0-9]{1,40}$/;
const BODY_TEXT = { light: "#2b2b2b", dark: "#c9c9c9" } as const;
const MIN_TEXT_CONTRAST = 4.5;
const MIN_ACCENT_CONTRAST = 3;
const USER_SKIN_VARS = ["--cs-base-l", "--cs-sd-l", "--cs-sl-l", "--cs-base-d", "--cs-sd-d", "--cs-sl-d", "--cs-radius", "--cs-depth"];

// ---- colours ----

function channels(hex: string): [number, number, number] {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
}

function toHex(rgb: number[]): string {
  return "#" + rgb.map((c) => Math.min(255, Math.max(0, Math.round(c))).toString(16).padStart(2, "0")).join("");
}

export function isHexColor(value: unknown): value is string {
  return typeof value === "string" && HEX6.test(value);
}

export function mixColor(a: string, b: string, t: number): string {
  const ca = channels(a);
  const cb = channels(b);
  return toHex(ca.map((c, i) => c + (cb[i] - c) * t));
}

export function relativeLuminance(color: string): number {
  const [r, g, b] = channels(color).map((c) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrastRatio(a: string, b: string): number {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export function lightenAccent(color: string): string {
  return toHex(channels(color).map((c) => c + (255 - c) * 0.28));
}

// ---- validation ----

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const SKIN_KEYS = ["name", "light", "dark", "radius", "depth"];
const PALETTE_KEYS = ["base", "shadow", "highlight", "accent"];

function rangeNumber(
  value: unknown,
  key: string,
  lo: number,
  hi: number,
  fallback: number,
  round: (n: number) => number,
  errors: string[],
): number {
  if (value === undefined) return fallback;
  if (typeof value !== "number" || !Number.isFinite(value) || value < lo || value > hi) {
    errors.push(`${key} 要是 ${lo}–${hi} 之间的数字`);
    return fallback;
  }
  return round(value);
}

function validatePalette(mode: "light" | "dark", value: unknown, errors: string[]): SkinPalette | null {
  if (!isRecord(value)) {
    errors.push(`缺少 ${mode}（亮色和暗色各要一套：{ base, accent, shadow?, highlight? }）`);
    return null;
  }
  for (const key of Object.keys(value)) {
    if (!PALETTE_KEYS.includes(key)) errors.push(`${mode} 里不认识的字段 "${key}"（只能写 ${PALETTE_KEYS.join(" / ")}）`);
  }
  const colour = (key: string, required: boolean): string | null | undefined => {
    const v = value[key];
    if (v === undefined && !required) return undefined;
    if (!isHexColor(v)) {
      errors.push(`${mode}.${key} 要写成 #RRGGBB`);
      return null;
    }
    return v.toLowerCase();
  };
  const base = colour("base", true);
  const accent = colour("accent", true);
  const shadowIn = colour("shadow", false);
  const highlightIn = colour("highlight", false);
  if (!base || !accent) return null;
  const shadow = shadowIn === undefined ? mixColor(base, "#000000", mode === "light" ? 0.25 : 0.32) : shadowIn;
  const highlight = highlightIn === undefined ? (mode === "light" ? "#ffffff" : mixColor(base, "#ffffff", 0.07)) : highlightIn;

  const text = BODY_TEXT[mode];
  const textRatio = contrastRatio(base, text);
  if (textRatio < MIN_TEXT_CONTRAST) {
    const hint = mode === "light" ? "亮色底要更亮" : "暗色底要更暗";
    errors.push(`${mode}.base ${base} 和正文字 ${text} 的对比度只有 ${textRatio.toFixed(1)}，至少要 ${MIN_TEXT_CONTRAST}（${hint}）`);
  }
  const accentRatio = contrastRatio(accent, base);
  if (accentRatio < MIN_ACCENT_CONTRAST) {
    errors.push(`${mode}.accent ${accent} 和底色的对比度只有 ${accentRatio.toFixed(1)}，至少要 ${MIN_ACCENT_CONTRAST}`);
  }
  if (shadow && relativeLuminance(shadow) >= relativeLuminance(base)) errors.push(`${mode}.shadow 要比 base 暗`);
  if (highlight && relativeLuminance(highlight) < relativeLuminance(base)) errors.push(`${mode}.highlight 不能比 base 暗`);
  if (!shadow || !highlight) return null;
  return { base, shadow, highlight, accent };
}

export function validateSkin(value: unknown): SkinValidation {
  if (!isRecord(value)) return { ok: false, errors: ["皮肤必须是一个 JSON 对象"] };
  const errors: string[] = [];
  for (const key of Object.keys(value)) {
    if (!SKIN_KEYS.includes(key)) errors.push(`不认识的字段 "${key}"（只能写 ${SKIN_KEYS.join(" / ")}）`);
  }
  const name = typeof value.name === "string" ? value.name.trim() : "";
  // eslint-disable-next-line no-control-regex
  if (name === "" || Array.from(name).length > 24 || /[\u0000-\u001f<>]/.test(name)) {
    errors.push("name 要 1–24 个字，不能带 < > 或控制字符");
  }
  const radius = rangeNumber(value.radius, "radius", 0, 40, 26, Math.round, errors);
  const depth = rangeNumber(value.depth, "depth", 0, 2, 1, (n) => Math.round(n * 20) / 20, errors);
  const light = validatePalette("light", value.light, errors);
  const dark = validatePalette("dark", value.dark, errors);
  if (errors.length > 0 || !light || !dark) return { ok: false, errors };
  return { ok: true, skin: { name, light, dark, radius, depth } };
}

// ---- storage ----

// The stored list as it reads, and whether the stored text held anything that did not survive reading
// (an unparsable value, an entry that fails validation, entries beyond the limit).
function readUserSkins(): { skins: UserSkin[]; lossy: boolean } {
  const raw = readStored(USER_SKINS_KEY);
  if (raw === null) return { skins: [], lossy: false };
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return { skins: [], lossy: true };
  }
  if (!Array.isArray(parsed)) return { skins: [], lossy: true };
  const out: UserSkin[] = [];
  for (const entry of parsed) {
    if (out.length >= USER_SKIN_LIMIT) break;
    if (!isRecord(entry) || typeof entry.id !== "string" || !USER_SKIN_ID.test(entry.id)) continue;
    const { id, ...rest } = entry;
    const checked = validateSkin(rest);
    if (checked.ok) out.push({ id: entry.id, ...checked.skin });
  }
  return { skins: out, lossy: out.length !== parsed.length };
}

export function loadUserSkins(): UserSkin[] {
  return readUserSkins().skins;
}

export function saveUserSkins(list: readonly UserSkin[]): void {
  writeStored(USER_SKINS_KEY, JSON.stringify(list));
}

export function findUserSkin(id: string): UserSkin | undefined {
  return loadUserSkins().find((s) => s.id === id);
}

function isAccentId(value: unknown): value is AccentId | "custom" {
  return value === "custom" || ACCENT_PRESETS.some((p) => p.id === value);
}

function knownSkin(id: unknown): id is string {
  return id === "default" || id === "neu" || (typeof id === "string" && id.startsWith("custom:") && !!findUserSkin(id));
}

export function loadSkinChoice(): SkinChoice {
  const skin = readStored(SKIN_KEY);
  const accent = readStored(ACCENT_KEY);
  const custom = readStored(CUSTOM_ACCENT_KEY);
  return {
    skin: skin === "neu" || (skin !== "default" && knownSkin(skin)) ? (skin as string) : "default",
    accent: isAccentId(accent) ? accent : "blue",
    custom: isHexColor(custom) ? custom : DEFAULT_CUSTOM,
  };
}

export function saveSkinChoice(choice: SkinChoice): void {
  writeStored(SKIN_KEY, choice.skin);
  writeStored(ACCENT_KEY, choice.accent);
  writeStored(CUSTOM_ACCENT_KEY, choice.custom);
}

export function accentColors(choice: Pick<SkinChoice, "accent" | "custom">): { light: string; dark: string } {
  if (choice.accent === "custom") return { light: choice.custom, dark: lightenAccent(choice.custom) };
  const preset = ACCENT_PRESETS.find((p) => p.id === choice.accent) ?? ACCENT_PRESETS[0];
  return { light: preset.light, dark: preset.dark };
}

export function applySkin(choice: SkinChoice, root: HTMLElement = document.documentElement): void {
  for (const v of USER_SKIN_VARS) root.style.removeProperty(v);
  const user = choice.skin.startsWith("custom:") ? findUserSkin(choice.skin) : undefined;
  if (choice.skin !== "neu" && !user) {
    root.removeAttribute("data-skin");
    root.style.removeProperty("--skin-accent-l");
    root.style.removeProperty("--skin-accent-d");
    return;
  }
  root.setAttribute("data-skin", "neu");
  if (user) {
    const set = (name: string, value: string) => root.style.setProperty(name, value);
    set("--cs-base-l", user.light.base);
    set("--cs-sd-l", user.light.shadow);
    set("--cs-sl-l", user.light.highlight);
    set("--cs-base-d", user.dark.base);
    set("--cs-sd-d", user.dark.shadow);
    set("--cs-sl-d", user.dark.highlight);
    set("--skin-accent-l", user.light.accent);
    set("--skin-accent-d", user.dark.accent);
    set("--cs-radius", `${user.radius}px`);
    set("--cs-depth", String(user.depth));
    return;
  }
  const accent = accentColors(choice);
  root.style.setProperty("--skin-accent-l", accent.light);
  root.style.setProperty("--skin-accent-d", accent.dark);
}

// Runs before the first render. Stored values that do not read back as themselves (hand-edited, an old
// version, a user skin that is gone) are replaced by what they read as.
export function applyStoredSkin(): SkinChoice {
  const stored = readUserSkins();
  if (stored.lossy) saveUserSkins(stored.skins);
  const choice = loadSkinChoice();
  if (
    (readStored(SKIN_KEY) ?? choice.skin) !== choice.skin ||
    (readStored(ACCENT_KEY) ?? choice.accent) !== choice.accent ||
    (readStored(CUSTOM_ACCENT_KEY) ?? choice.custom) !== choice.custom
  ) {
    saveSkinChoice(choice);
  }
  applySkin(choice);
  return choice;
}

function announce(by: SkinChangeBy, prefs: SkinChoice): void {
  if (typeof window === "undefined") return;
  window.dispatchEvent(new CustomEvent<SkinChangeDetail>(SKIN_CHANGE_EVENT, { detail: { by, prefs } }));
}

export function setSkinChoice(choice: SkinChoice, by: SkinChangeBy): void {
  writeStored(PREVIOUS_SKIN_KEY, JSON.stringify(loadSkinChoice()));
  saveSkinChoice(choice);
  applySkin(choice);
  announce(by, choice);
}

export function canUndoSkinChange(): boolean {
  return readStored(PREVIOUS_SKIN_KEY) !== null;
}

export function undoSkinChange(by: SkinChangeBy): boolean {
  const raw = readStored(PREVIOUS_SKIN_KEY);
  if (raw === null) return false;
  let prev: unknown;
  try {
    prev = JSON.parse(raw);
  } catch {
    return false;
  }
  if (!isRecord(prev) || typeof prev.skin !== "string") return false;
  const current = loadSkinChoice();
  setSkinChoice(
    {
      skin: knownSkin(prev.skin) ? prev.skin : "default",
      accent: isAccentId(prev.accent) ? prev.accent : current.accent,
      custom: isHexColor(prev.custom) ? prev.custom : current.custom,
    },
    by,
  );
  return true;
}

export function deleteUserSkin(id: string, by: SkinChangeBy): boolean {
  const list = loadUserSkins();
  if (!list.some((s) => s.id === id)) return false;
  const current = loadSkinChoice();
  if (current.skin === id) setSkinChoice({ ...current, skin: "default" }, by);
  saveUserSkins(list.filter((s) => s.id !== id));
  announce(by, loadSkinChoice());
  return true;
}

export function skinDisplayName(id: string, lang: string = "zh"): string {
  if (id === "default") return lang === "en" ? "Default" : "默认";
  if (id === "neu") return lang === "en" ? "Soft UI" : "新拟态";
  return findUserSkin(id)?.name ?? id;
}

// ---- the agent's and the command-line tool's skin actions ----

export interface SkinActionRequest {
  action?: unknown;
  skin?: unknown;
  id?: unknown;
}

function listSkins() {
  return {
    current: loadSkinChoice().skin,
    skins: [
      { id: "default", name: "默认", builtin: true },
      { id: "neu", name: "新拟态", builtin: true },
      ...loadUserSkins().map((s) => ({ ...s, builtin: false })),
    ],
    canUndo: canUndoSkinChange(),
  };
}

function newUserSkinId(): string {
  const uuid =
    typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
      ? crypto.randomUUID()
      : Array.from({ length: 32 }, () => Math.floor(Math.random() * 16).toString(16)).join("");
  return "custom:" + uuid.replace(/-/g, "").slice(0, 10);
}

export function runSkinAction(request: SkinActionRequest | null | undefined): Record<string, unknown> {
  const req = request ?? {};
  const action = req.action === undefined || req.action === null ? "list" : req.action;
  switch (action) {
    case "list":
      return listSkins();
    case "apply": {
      const checked = validateSkin(req.skin);
      if (!checked.ok) throw new Error("皮肤没通过检查：" + checked.errors.map((e) => `\n- ${e}`).join(""));
      const list = loadUserSkins();
      const at = list.findIndex((s) => s.name === checked.skin.name);
      let record: UserSkin;
      if (at >= 0) {
        record = { id: list[at].id, ...checked.skin };
        list[at] = record;
      } else {
        if (list.length >= USER_SKIN_LIMIT) {
          throw new Error(`「我的皮肤」最多 ${USER_SKIN_LIMIT} 个，先用 vesk skin delete <id> 去掉不用的`);
        }
        record = { id: newUserSkinId(), ...checked.skin };
        list.push(record);
      }
      saveUserSkins(list);
      setSkinChoice({ ...loadSkinChoice(), skin: record.id }, "agent");
      return { applied: record.id, name: record.name, skin: record, note: "已经生效。用户不满意时：vesk skin undo 换回上一个。" };
    }
    case "use": {
      const id = typeof req.id === "string" ? req.id : req.id === undefined || req.id === null ? "" : String(req.id);
      if (!knownSkin(id)) throw new Error(`没有 id 为 "${id}" 的皮肤，先 vesk skin list 看看`);
      setSkinChoice({ ...loadSkinChoice(), skin: id }, "agent");
      return { using: id, name: skinDisplayName(id, "zh") };
    }
    case "undo": {
      if (!undoSkinChange("agent")) throw new Error("没有可以撤销的换肤");
      const now = loadSkinChoice().skin;
      return { using: now, name: skinDisplayName(now, "zh") };
    }
    case "delete": {
      const id = typeof req.id === "string" ? req.id : req.id === undefined || req.id === null ? "" : String(req.id);
      if (!id.startsWith("custom:") || !deleteUserSkin(id, "agent")) {
        throw new Error(`只能去掉「我的皮肤」里的皮肤；没有 "${id}"`);
      }
      return { deleted: id, ...listSkins() };
    }
    default:
      throw new Error(`不认识的 skin 动作 "${String(action)}"（可用：list / apply / use / undo / delete）`);
  }
}
