import { afterEach, describe, expect, it } from "vitest";
import { clickedNodeKind, deleteNodeAt, layoutActionPressed, liftTallTableToolbar, nodeActionGroups, nodeActions, nodeKindOf, pickNodeCandidate, placeNodeToolbar, type NodeAction } from "./nodeToolbarModel";
import { createTestEditor, type TestEditor } from "../testEditor";

function dom(html: string): Element {
  const root = document.createElement("div");
  root.innerHTML = html;
  return root.querySelector("#t")!;
}

describe("the kind of a clicked element", () => {
  it.each([
    ['<p data-vesk-rich-link="bookmark"><a id="t" href="x">x</a></p>', "bookmark"],
    ['<p data-vesk-rich-link="inline"><a id="t">x</a></p>', null],
    ['<div data-vesk-layout-view="1"><div class="milkdown-image-block"><img id="t"></div></div>', "layout"],
    ['<div class="milkdown-image-block"><img id="t"></div>', "image"],
    ['<div class="milkdown-table-block"><table><tr><td id="t">1</td></tr></table></div>', "table"],
    ['<table data-vesk-table="1"><tr><td id="t">1</td></tr></table>', "table"],
    ['<span data-type="math_inline"><b id="t">x</b></span>', "math"],
    ['<div class="milkdown-code-block"><div class="milkdown-latex-block"><i id="t"></i></div></div>', "math"],
    ["<p><span id=\"t\">text</span></p>", null],
  ])("%s is %s", (html, kind) => {
    expect(nodeKindOf(dom(html))?.kind ?? null).toBe(kind);
  });

  it("code is found first for the code toolbar only", () => {
    const el = dom('<div class="milkdown-code-block"><span data-type="math_inline"><b id="t"></b></span></div>');
    expect(clickedNodeKind(el)?.kind).toBe("code");
    expect(nodeKindOf(el)?.kind).toBe("math");
  });
});

describe("actions and groups", () => {
  it.each([
    ["bookmark", ["open", "edit-source", "display", "delete"]],
    ["file", ["open", "edit-source", "delete"]],
    ["image", ["description", "replace-source", "join-row", "delete"]],
    ["math", ["edit", "delete"]],
  ] as const)("%s", (kind, actions) => {
    expect(nodeActions(kind)).toEqual(actions);
    expect(nodeActionGroups(kind).map((g) => g.group)).toEqual(["primary", "danger"]);
  });

  it("tables and layouts come in their groups", () => {
    expect(nodeActionGroups("table").map((g) => [g.group, g.actions.length])).toEqual([
      ["row", 3],
      ["column", 3],
      ["alignment", 3],
      ["danger", 1],
    ]);
    expect(nodeActionGroups("layout").map((g) => g.group)).toEqual(["structure", "width", "order", "more", "danger"]);
  });
});

describe("placement", () => {
  const host = { left: 100, top: 50, right: 900, bottom: 700, width: 800 };
  it.each([
    ["above a block", "image", { left: 300, top: 400 }, { left: 300, top: 356, width: 560 }],
    ["a code block's toolbar sits on its top", "code", { left: 300, top: 400 }, { left: 300, top: 404, width: 560 }],
    ["a block near the host's top: kept 8 px inside", "image", { left: 50, top: 60 }, { left: 108, top: 58, width: 560 }],
    ["a block far right: the toolbar ends 8 px inside", "table", { left: 800, top: 400 }, { left: 332, top: 356, width: 560 }],
    ["a block below the window: 48 px from its end", "math", { left: 300, top: 2000 }, { left: 300, top: 752, width: 560 }],
  ] as const)("%s", (_name, kind, target, expected) => {
    expect(placeNodeToolbar(host, target, 800, kind)).toEqual(expected);
  });

  it("a narrow host gives a toolbar of at least 300 px; a tall table toolbar moves up", () => {
    expect(placeNodeToolbar({ left: 0, top: 0, right: 200, bottom: 500, width: 200 }, { left: 0, top: 100 }, 800, "image").width).toBe(300);
    expect(liftTallTableToolbar(300, 48)).toBe(300);
    expect(liftTallTableToolbar(300, 100)).toBe(238);
    expect(liftTallTableToolbar(20, 100)).toBe(8);
  });
});

describe("pickNodeCandidate", () => {
  it("an element match wins over a range match; among equals the smaller node", () => {
    const outer = document.createElement("div");
    const inner = document.createElement("div");
    outer.append(inner);
    const node = (size: number) => ({ nodeSize: size }) as never;
    const byRange = { pos: 0, node: node(100), dom: null };
    const big = { pos: 10, node: node(50), dom: outer };
    const small = { pos: 12, node: node(20), dom: inner };
    expect(pickNodeCandidate([byRange, big, small], inner, 5)).toBe(small);
    expect(pickNodeCandidate([byRange], inner, 5)).toBe(byRange);
    expect(pickNodeCandidate([byRange], inner, 500)).toBeNull();
  });
});

describe("deleteNodeAt", () => {
  let ed: TestEditor | null = null;
  afterEach(async () => {
    await ed?.destroy();
    ed = null;
  });

  it.each([
    ["the only block becomes an empty paragraph", "```js\nx\n```\n", 0, 0, ""],
    ["a block among others goes", "a\n\n```js\nx\n```\n\nb\n", 1, 0, "a\n\nb\n"],
    ["a stale size is refused", "a\n\n```js\nx\n```\n", 1, 1, null],
  ])("%s", async (_name, md, index, sizeDelta, expected) => {
    ed = await createTestEditor(md);
    const { doc } = ed.view.state;
    let pos = 0;
    for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
    const tr = deleteNodeAt(ed.view.state, { pos, nodeSize: doc.child(index).nodeSize + sizeDelta });
    if (expected === null) return expect(tr).toBeNull();
    expect(tr).not.toBeNull();
    expect(ed.serialize(tr!.doc)).toBe(expected);
    expect(tr!.doc.childCount).toBeGreaterThan(0);
  });
});

describe("layoutActionPressed", () => {
  it.each<[string, number[], NodeAction, boolean | undefined]>([
    ["two columns: 2 columns", [5000, 5000], "layout-two", true],
    ["two columns: 3 columns", [5000, 5000], "layout-three", false],
    ["three columns: 3 columns", [3334, 3333, 3333], "layout-three", true],
    ["an even split is Equal", [3334, 3333, 3333], "layout-equal", true],
    ["60/40 is Left wide", [6000, 4000], "layout-left-wide", true],
    ["60/40 is not Equal", [6000, 4000], "layout-equal", false],
    ["25/25/50 is Right wide", [2500, 2500, 5000], "layout-right-wide", true],
    ["custom widths press no preset", [5500, 4500], "layout-left-wide", false],
    ["custom widths press no preset (equal)", [5500, 4500], "layout-equal", false],
    ["rotating has no pressed state", [5000, 5000], "layout-next", undefined],
  ])("%s", (_name, widths, action, pressed) => {
    expect(layoutActionPressed(action, widths)).toBe(pressed);
  });
});
