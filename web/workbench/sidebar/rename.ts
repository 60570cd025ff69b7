import { baseName, dirName, joinPath } from "../../base/paths";

export type RenamePlan =
  | { type: "error"; reason: "empty" | "bad-char" }
  | { type: "same" }
  | { type: "rename"; name: string; target: string };

function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot) : "";
}

// What renaming `path` to `typed` means: the name is checked here (the native rename does not check it),
// and a name typed without an extension keeps the old one.
export function planRename(path: string, typed: string): RenamePlan {
  let name = typed.trim().normalize("NFC");
  if (name === "") return { type: "error", reason: "empty" };
  if (/[/\\:]/.test(name)) return { type: "error", reason: "bad-char" };
  const old = baseName(path);
  if (!name.includes(".")) name += extensionOf(old);
  if (name === old.normalize("NFC")) return { type: "same" };
  const dir = dirName(path);
  return { type: "rename", name, target: dir === "/" ? "/" + name : joinPath(dir, name) };
}

// The part of a name the rename field selects at first: everything before the last ".".
export function stemSelection(name: string): [number, number] {
  const dot = name.lastIndexOf(".");
  return [0, dot > 0 ? dot : name.length];
}
