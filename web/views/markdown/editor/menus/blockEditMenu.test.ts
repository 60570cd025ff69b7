import { describe, expect, it } from "vitest";
import { buildBlockEditMenu } from "./insertMenus";

// The framework's block-edit menu gets the catalogue's five groups, one item per command, and nothing of its own.
function built(lang: string) {
  const groups: { key: string; label: string; items: { key: string; label: string; icon: string }[] }[] = [{ key: "stale", label: "Stale", items: [] }];
  buildBlockEditMenu(lang, () => null)({
    clear: () => groups.splice(0),
    addGroup(key, label) {
      const group = { key, label, items: [] as { key: string; label: string; icon: string }[] };
      groups.push(group);
      return { addItem: (k: string, item: { label: string; icon: string }) => group.items.push({ key: k, ...item }) };
    },
  });
  return groups;
}

describe("the framework's block-edit menu", () => {
  it.each<[string, string[]]>([
    ["en", ["Basics", "Lists", "Media & attachments", "Structure & data", "Callouts"]],
    ["zh", ["基础", "列表", "媒体与附件", "结构与数据", "提示"]],
  ])("holds the catalogue's groups in %s", (lang, titles) => {
    const groups = built(lang);
    expect(groups.map((g) => g.label)).toEqual(titles);
    expect(groups.flatMap((g) => g.items)).toHaveLength(26);
    expect(groups[0].items.map((i) => i.key)).toEqual(["text", "h1", "h2", "h3", "h4", "h5", "h6", "quote", "divider"]);
  });

  it("labels an item with every alias behind the visible one", () => {
    const table = built("en").flatMap((g) => g.items).find((i) => i.key === "table")!;
    expect(table.label.split("\u2063")).toEqual(["Table", "表格", "biaoge", "bg", "grid"]);
    expect(table.icon).toMatch(/^<svg [^>]*width="20" height="20"/);
  });
});
