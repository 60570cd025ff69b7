// The closed set of colour names that marks, cell backgrounds and palettes use, in palette order.

export const COLOR_TOKENS = [
  { token: "gray", text: "#646a73", background: "#eff0f1" },
  { token: "red", text: "#d83931", background: "#fde2e2" },
  { token: "orange", text: "#d46b08", background: "#feead2" },
  { token: "yellow", text: "#8f6b00", background: "#fff1b8" },
  { token: "green", text: "#2b7a4b", background: "#d9f5e5" },
  { token: "blue", text: "#245bdb", background: "#dbeafe" },
  { token: "purple", text: "#7e45b8", background: "#eee2ff" },
  { token: "soft-gray", text: "#646a73", background: "#f5f6f7" },
  { token: "medium-gray", text: "#4e5969", background: "#dfe1e4" },
  { token: "pink", text: "#c23a77", background: "#fbd6e8" },
  { token: "peach", text: "#b75d0a", background: "#fde0c2" },
  { token: "lemon", text: "#8f6b00", background: "#fff59d" },
  { token: "mint", text: "#237b4b", background: "#ccebd7" },
  { token: "sky", text: "#2b5fd9", background: "#cddcff" },
  { token: "lavender", text: "#7547a8", background: "#ddccf5" },
] as const;

export type ColorToken = (typeof COLOR_TOKENS)[number]["token"];

const BY_TOKEN = new Map<string, (typeof COLOR_TOKENS)[number]>(COLOR_TOKENS.map((c) => [c.token, c]));

export function isColorToken(value: unknown): value is ColorToken {
  return typeof value === "string" && BY_TOKEN.has(value);
}

export function tokenTextColor(token: ColorToken): string {
  return BY_TOKEN.get(token)!.text;
}

export function tokenBackgroundColor(token: ColorToken): string {
  return BY_TOKEN.get(token)!.background;
}
