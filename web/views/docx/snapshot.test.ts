import { describe, expect, it } from "vitest";
import { diffSnapshot, takeSnapshot } from "./snapshot";

function paper(): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = `<style>p{}</style><p><span>same</span><span class="docx-tab-stop">\u2003</span><span>word</span></p><p><span>same</span> <span>end</span></p>`;
  return root;
}
const spans = (root: HTMLElement) => Array.from(root.querySelectorAll("span")).filter((s) => !s.classList.contains("docx-tab-stop"));

describe("takeSnapshot and diffSnapshot", () => {
  it("records each text with its occurrence and neighbours, and reports a changed one as an edit", () => {
    const root = paper();
    const snap = takeSnapshot(root);
    expect(snap.texts.map(({ text, occurrence, before, after }) => [text, occurrence, before, after])).toEqual([
      ["same", 0, "", "word"],
      ["word", 0, "same", "same"],
      ["same", 1, "word", "end"],
      ["end", 0, "same", ""],
    ]);
    spans(root)[2].firstChild!.nodeValue = "other";
    expect(diffSnapshot(snap, root)).toEqual({ structural: false, edits: [{ original: "same", replacement: "other", occurrence: 1, before: "word", after: "end" }] });
  });

  it.each<[string, (root: HTMLElement) => void, boolean]>([
    ["nothing changed", () => {}, false],
    ["the tab stop's space written anew", (root) => (root.querySelector(".docx-tab-stop")!.innerHTML = "&nbsp;"), false],
    ["text typed into a tab stop", (root) => (root.querySelector(".docx-tab-stop")!.textContent = "\u2003x"), true],
    ["a split text node", (root) => (spans(root)[1].firstChild as Text).splitText(2), true],
    ["a new paragraph", (root) => root.appendChild(document.createElement("p")), true],
    ["a removed node", (root) => spans(root)[3].remove(), true],
  ])("%s: structural %s", (_name, change, structural) => {
    const root = paper();
    const snap = takeSnapshot(root);
    change(root);
    expect(diffSnapshot(snap, root).structural).toBe(structural);
  });
});
