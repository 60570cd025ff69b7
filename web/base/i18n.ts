export type Language = "zh" | "en";
export type Translator = (key: string) => string;

// A feature's interface strings: each key with its Chinese text, then its English one.
export type StringTable = Readonly<Record<string, readonly [string, string]>>;

export const LANG_STORAGE_KEY = "nolt.lang";

// Each feature keeps its strings beside its code; the page registers every table once at start, so a lookup
// finds any feature's key, whichever chunk the calling code came in.
const table = new Map<string, readonly [string, string]>();
const owners = new Map<string, StringTable>();

// Two tables holding one key would let the later silently replace the earlier's text.
export function registerStrings(strings: StringTable): void {
  for (const key of Object.keys(strings)) {
    const owner = owners.get(key);
    if (owner && owner !== strings) throw new Error(`the string key "${key}" is in two tables`);
  }
  for (const [key, pair] of Object.entries(strings)) {
    owners.set(key, strings);
    table.set(key, pair);
  }
}

const translators: Record<Language, Translator> = {
  zh: (key) => lookup(key, "zh"),
  en: (key) => lookup(key, "en"),
};

function lookup(key: string, lang: Language): string {
  const pair = table.get(key);
  if (!pair) return key;
  const chosen = lang === "en" ? pair[1] : pair[0];
  return chosen || pair[0] || key;
}

export function translatorFor(lang: string): Translator {
  return lang === "en" ? translators.en : translators.zh;
}

// Fills placeholders the way most callers do: each one's first occurrence, in the order given.
export function fill(text: string, values: Record<string, string | number>): string {
  let out = text;
  // A function replacement, so a value holding "$&" or "$'" is put in as written.
  for (const [name, value] of Object.entries(values)) out = out.replace(`{${name}}`, () => String(value));
  return out;
}

// Every occurrence of every placeholder at once (texts that repeat a placeholder).
export function fillAll(text: string, values: Record<string, string | number>): string {
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

export function initialLanguage(
  storage: Pick<Storage, "getItem"> | undefined = safeStorage(),
  navLanguage: string | undefined = typeof navigator !== "undefined" ? navigator.language : undefined,
): Language {
  let stored: string | null = null;
  try {
    stored = storage?.getItem(LANG_STORAGE_KEY) ?? null;
  } catch {
    stored = null;
  }
  if (stored === "zh" || stored === "en") return stored;
  return (navLanguage ?? "").toLowerCase().startsWith("zh") ? "zh" : "en";
}

export function storeLanguage(lang: Language): void {
  try {
    safeStorage()?.setItem(LANG_STORAGE_KEY, lang);
  } catch {
    // A language that cannot be remembered still applies to this run.
  }
}

function safeStorage(): Storage | undefined {
  try {
    return typeof localStorage !== "undefined" ? localStorage : undefined;
  } catch {
    return undefined;
  }
}
