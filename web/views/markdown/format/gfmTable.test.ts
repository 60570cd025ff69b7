import { describe, expect, it } from "vitest";
import { Schema, type Node as PmNode } from "prosemirror-model";
import { EditorState } from "prosemirror-state";
import { advancedTableLosses, checkGfmTableUpgrade, downgradeAdvancedTable, upgradeGfmTable } from "./gfmTable";
import type { AdvancedTableModel } from "./advancedTable";

// The node and mark names of the editor framework's GitHub tables and marks.
const schema = new Schema({
  nodes: {
    doc: { content: "block+" },
    paragraph: { group: "block", content: "inline*" },
    text: { group: "inline" },
    hardbreak: { group: "inline", inline: true },
    image: { group: "inline", inline: true, attrs: { src: { default: "" } } },
    table: { group: "block", content: "table_header_row table_row*" },
    table_header_row: { content: "table_header+" },
    table_row: { content: "table_cell+" },
    table_header: { content: "paragraph", attrs: { alignment: { default: "left" } } },
    table_cell: { content: "paragraph", attrs: { alignment: { default: "left" } } },
    veskAdvancedTable: { group: "block", atom: true, attrs: { model: { default: null } } },
  },
  marks: {
    strong: {},
    emphasis: {},
    link: { attrs: { href: {}, title: { default: null } } },
    veskTextColor: { attrs: { token: {} } },
    highlight: {},
  },
});

const t = (text: string, marks: string[] = []) => schema.text(text, marks.map((m) => schema.mark(m)));
const para = (...content: PmNode[]) => schema.node("paragraph", null, content);
const row = (type: "table_header" | "table_cell", cells: PmNode[][]) =>
  schema.node(type === "table_header" ? "table_header_row" : "table_row", null, cells.map((c) => schema.node(type, null, para(...c))));

function stateWith(node: PmNode) {
  const doc = schema.node("doc", null, [para(t("before")), node]);
  const pos = doc.child(0).nodeSize;
  return { state: EditorState.create({ doc }), target: { pos, nodeSize: node.nodeSize } };
}

function gfm(rows: PmNode[][][]) {
  return schema.node("table", null, [row("table_header", rows[0]), ...rows.slice(1).map((r) => row("table_cell", r))]);
}

describe("GitHub table upgrade", () => {
  it("converts bold, links and hard breaks into one paragraph block", () => {
    const link = schema.mark("link", { href: "https://e.com", title: "E" });
    const { state, target } = stateWith(
      gfm([
        [[t("A")], [t("B")]],
        [[t("x", ["strong"]), schema.node("hardbreak"), schema.text("site", [link])], [t("red", []).mark([schema.mark("veskTextColor", { token: "red" })])]],
      ]),
    );
    const check = checkGfmTableUpgrade(state, target);
    expect(check.ok).toBe(true);
    const model = (check as { model: AdvancedTableModel }).model;
    expect(model.widths).toEqual([5000, 5000]);
    expect(model.body[0].cells.map((c) => c.blocks[0].html)).toEqual([
      '<p><strong>x</strong><br><a href="https://e.com" title="E">site</a></p>',
      '<p><span data-vesk-text-color="red" style="color:#d83931">red</span></p>',
    ]);
    const tr = upgradeGfmTable(state, target)!;
    const replaced = tr.doc.child(1);
    expect(replaced.type.name).toBe("veskAdvancedTable");
    expect(replaced.attrs.model).toEqual(model);
  });

  it.each([
    ["a stale target", (s: ReturnType<typeof stateWith>) => ({ ...s, target: { ...s.target, nodeSize: 3 } }), "stale-target"],
    ["a paragraph", () => stateWith(para(t("x"))), "not-gfm-table"],
    ["a header row only", () => stateWith(schema.node("table", null, [row("table_header", [[t("A")]])])), "not-gfm-table"],
    ["rows of 3 and 2 cells", () => stateWith(gfm([[[t("a")], [t("b")], [t("c")]], [[t("1")], [t("2")]]])), "invalid-grid"],
    ["an inline image", () => stateWith(gfm([[[t("a")]], [[schema.node("image", { src: "a.png" })]]])), "unsupported-content"],
    ["an unknown mark", () => stateWith(gfm([[[t("a", ["highlight"])]], [[t("b")]]])), "unsupported-content"],
    [
      "an unsafe link",
      () => stateWith(gfm([[[schema.text("a", [schema.mark("link", { href: "javascript:x" })])]], [[t("b")]]])),
      "unsupported-content",
    ],
  ])("refuses %s", (_name, make, reason) => {
    const base = stateWith(gfm([[[t("a")]], [[t("b")]]]));
    const { state, target } = make(base);
    expect(checkGfmTableUpgrade(state, target)).toEqual({ ok: false, reason });
    expect(upgradeGfmTable(state, target)).toBeNull();
  });
});

describe("advanced table losses and downgrade", () => {
  const p = (x: string) => ({ kind: "paragraph" as const, html: `<p>${x}</p>` });
  const plain = (n: number, rows = 2): AdvancedTableModel => ({
    version: 1,
    widths: Array.from({ length: n }, (_, i) => (i === 0 ? 10000 - (n - 1) * Math.floor(10000 / n) : Math.floor(10000 / n))),
    head: [{ cells: Array.from({ length: n }, (_, i) => ({ colspan: 1, rowspan: 1, blocks: [p("H" + i)] })) }],
    body: Array.from({ length: rows - 1 }, (_, r) => ({
      cells: Array.from({ length: n }, (_, i) => ({ colspan: 1, rowspan: 1, blocks: [p(`c${r}${i}<br>x`)] })),
    })),
  });

  it.each([
    ["two even columns", plain(2), []],
    ["three columns split evenly", plain(3), ["column-widths"]],
    [
      "a merged cell, a background, two blocks and formatting",
      {
        ...plain(2),
        body: [
          { cells: [{ colspan: 2, rowspan: 1, background: "red", blocks: [p("<strong>a</strong>"), p("b")] }] },
        ],
      },
      ["merged-cells", "cell-backgrounds", "complex-blocks", "inline-formatting"],
    ],
    ["an invalid model", { version: 1 }, ["complex-blocks"]],
  ])("%s", (_name, model, losses) => {
    expect(advancedTableLosses(model)).toEqual({ lossless: losses.length === 0, losses });
  });

  it("turns a plain advanced table into a GitHub table", () => {
    const { state, target } = stateWith(schema.node("veskAdvancedTable", { model: plain(2) }));
    const tr = downgradeAdvancedTable(state, target)!;
    const table = tr.doc.child(1);
    expect(table.type.name).toBe("table");
    expect(table.child(0).type.name).toBe("table_header_row");
    expect(table.child(1).child(0).textContent).toBe("c00x");
  });

  it("turns a table with a merged cell into one paragraph per block", () => {
    const model = { ...plain(2), body: [{ cells: [{ colspan: 2, rowspan: 1, blocks: [p("a"), p("")] }] }] };
    const { state, target } = stateWith(schema.node("veskAdvancedTable", { model }));
    const tr = downgradeAdvancedTable(state, target)!;
    const texts: string[] = [];
    tr.doc.forEach((n) => texts.push(n.type.name + ":" + n.textContent));
    expect(texts).toEqual(["paragraph:before", "paragraph:H0", "paragraph:H1", "paragraph:a", "paragraph:"]);
  });

  it("refuses a stale target or an invalid model", () => {
    const { state, target } = stateWith(schema.node("veskAdvancedTable", { model: { version: 2 } }));
    expect(downgradeAdvancedTable(state, target)).toBeNull();
    const ok = stateWith(schema.node("veskAdvancedTable", { model: plain(2) }));
    expect(downgradeAdvancedTable(ok.state, { pos: ok.target.pos + 1, nodeSize: ok.target.nodeSize })).toBeNull();
  });
});
