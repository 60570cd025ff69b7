import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { drawNode } from "./GhView";
import type { GhNode, GhPort } from "./model";

const port = (rect: [number, number, number, number], nick: string): GhPort => ({ id: nick, name: nick, nick, description: "", rect, sources: [] });
const node = (patch: Partial<GhNode>): GhNode => ({
  id: "n",
  name: "Name",
  nick: "",
  description: "What it does",
  hidden: false,
  kind: "param",
  rect: [0, 0, 100, 30],
  inputs: [],
  outputs: [],
  label: "",
  color: null,
  ...patch,
});
const svg = (n: GhNode) => {
  const host = document.createElement("div");
  host.innerHTML = `<svg>${renderToStaticMarkup(<>{drawNode(n, 0)}</>)}</svg>`;
  return host;
};

describe("drawing a node", () => {
  it.each([
    [30, 2],
    [11, 1],
    [5, 1],
    [60, 3],
  ])("a panel %s units high shows at most %s lines", (height, lines) => {
    const shown = svg(node({ kind: "panel", label: "one\ntwo\nthree", rect: [0, 0, 100, height] }));
    expect(shown.querySelectorAll("text")).toHaveLength(lines);
  });

  it("turns a component's label when its band is narrow and the node tall", () => {
    const tall = node({ kind: "component", label: "Addition", rect: [0, 0, 40, 80], inputs: [port([0, 0, 14, 80], "A")], outputs: [port([26, 0, 14, 80], "R")] });
    const wide = node({ ...tall, rect: [0, 0, 200, 40], inputs: [port([0, 0, 14, 40], "A")], outputs: [port([186, 0, 14, 40], "R")] });
    const label = (n: GhNode) => [...svg(n).querySelectorAll("text")].find((t) => t.textContent === "Addition")!;
    expect(label(tall).getAttribute("transform")).toBe("rotate(-90 20 40)");
    expect(label(wide).getAttribute("transform")).toBeNull();
  });

  it("gives every node its name and description as a tooltip, as text", () => {
    const shown = svg(node({ name: "<b>x</b>", description: "d" }));
    expect(shown.querySelector("title")?.textContent).toBe("<b>x</b>\nd");
    expect(shown.querySelector("b")).toBeNull();
  });
});
