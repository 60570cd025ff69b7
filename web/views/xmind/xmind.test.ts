import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { countTopics, readXmindSheets, type XmindTopic } from "./xmind";

// Fixtures from tests/fixtures/make_xmind.sh.
const fixture = (name: string) => new Uint8Array(readFileSync(path.join(process.cwd(), "tests/fixtures/xmind", name)));

// A topic as one line per node, indented, with its note after a bar.
function outline(topic: XmindTopic, depth = 0): string[] {
  const line = `${"  ".repeat(depth)}${topic.title}${topic.note ? ` | ${topic.note}` : ""}`;
  return [line, ...topic.children.flatMap((c) => outline(c, depth + 1))];
}

describe("readXmindSheets", () => {
  it("reads the sheets of content.json with placeholders for missing titles and roots", async () => {
    const sheets = await readXmindSheets(fixture("map.xmind"));
    expect(sheets.map((s) => s.title)).toEqual(["Plan", "画布 2", "Empty"]);
    expect(outline(sheets[0]!.root)).toEqual([
      "Launch",
      "  Design | Sketch first",
      "    Colours",
      "    (无标题)",
      "  Build",
      "  (无标题)",
    ]);
    expect(outline(sheets[1]!.root)).toEqual(["Second"]);
    expect(outline(sheets[2]!.root)).toEqual(["(空)"]);
    expect(countTopics(sheets[0]!.root)).toBe(6);
  });

  it("reads the legacy content.xml: attached topics only, trimmed titles", async () => {
    const sheets = await readXmindSheets(fixture("legacy.xmind"));
    expect(sheets.map((s) => s.title)).toEqual(["Legacy sheet", "画布 2"]);
    expect(outline(sheets[0]!.root)).toEqual(["Old root", "  First", "    Inner", "  (无标题)"]);
    expect(outline(sheets[1]!.root)).toEqual(["(空)"]);
  });

  it("prefers content.json when both are present, a single object being one sheet", async () => {
    const sheets = await readXmindSheets(fixture("both.xmind"));
    expect(sheets.map((s) => [s.title, s.root.title])).toEqual([["From JSON", "J"]]);
  });

  it.each([
    ["neither.xmind", "不是有效的 XMind 文件（缺 content.json / content.xml）"],
    ["no-sheets.xmind", "不是有效的 XMind 文件（缺 content.json / content.xml）"],
    ["../archives/truncated.zip", "Corrupted zip"],
  ])("%s fails", async (name, message) => {
    await expect(readXmindSheets(fixture(name))).rejects.toThrow(message);
  });
});
