// The package path a relationship's target names, seen from the folder of the part that holds the
// relationship; null for a URL or a path that climbs out of the package, which name no part.
export function resolvePartTarget(sourceFolder: string, target: string): string | null {
  if (/^[a-z][a-z0-9+.-]*:/i.test(target)) return null;
  const t = target.replace(/\\/g, "/");
  const parts = t.startsWith("/") ? [] : sourceFolder.split("/").filter(Boolean);
  for (const step of t.split("/")) {
    if (step === "" || step === ".") continue;
    if (step === "..") {
      if (!parts.length) return null;
      parts.pop();
    } else parts.push(step);
  }
  return parts.join("/");
}
