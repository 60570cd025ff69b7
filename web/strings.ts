// Every feature keeps its interface strings in a strings.ts beside its code; this collects them all for the
// lookup, so a feature adds its table by adding the file. The entry imports this before anything else, so every
// text is known before the first one is looked up, views loaded on demand included (the tables are small).
import { registerStrings, type StringTable } from "./base/i18n";

const modules = import.meta.glob<Record<string, StringTable>>(["./**/strings.ts", "!./strings.ts"], { eager: true });

// Keyed by the folder that holds the table.
export const STRING_TABLES: Readonly<Record<string, StringTable>> = Object.fromEntries(
  Object.entries(modules).map(([file, exports]) => {
    const tables = Object.values(exports);
    if (tables.length !== 1) throw new Error(`${file} must export exactly one string table`);
    return [file.slice("./".length, -"/strings.ts".length), tables[0]];
  }),
);

for (const strings of Object.values(STRING_TABLES)) registerStrings(strings);
