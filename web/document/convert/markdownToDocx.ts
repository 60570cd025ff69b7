// Markdown to a Word document, built straight from markdown-it's token stream with a small fixed style set.
// Runs in a worker (docx.worker.ts): no DOM is touched here.

import MarkdownIt from "markdown-it";
import type Token from "markdown-it/lib/token.mjs";
import cjkFriendly from "markdown-it-cjk-friendly";
import {
  AlignmentType,
  BorderStyle,
  Document,
  ExternalHyperlink,
  HeadingLevel,
  LevelFormat,
  LineRuleType,
  Packer,
  Paragraph,
  ShadingType,
  Table,
  TableCell,
  TableRow,
  TextRun,
  UnderlineType,
  WidthType,
  type IRunOptions,
  type ParagraphChild,
} from "docx";

const MONO = "SF Mono, Menlo, Consolas, monospace";
const CODE_SHADING = { type: ShadingType.CLEAR, color: "auto", fill: "ECEBE5" } as const;
const INLINE_CODE_COLOUR = "C0392B";
const QUOTE_COLOUR = "4A4A47";
const LINK_COLOUR = "4A7A23";
const QUOTE_BORDER = { style: BorderStyle.SINGLE, size: 18, color: "7BC043", space: 12 } as const;
const RULE_BORDER = { style: BorderStyle.SINGLE, size: 6, color: "BDBCB4", space: 1 } as const;
const TABLE_BORDER = { style: BorderStyle.SINGLE, size: 4, color: "B3B2AA" } as const;
const HEADER_SHADING = { type: ShadingType.CLEAR, color: "auto", fill: "F4F3EE" } as const;
const PLACEHOLDER_COLOUR = "999999";
const DEFAULT_FONT = "PingFang SC, -apple-system, sans-serif";

// Word numbers nine levels (0-8). Every one is defined, and deeper lists use the deepest, so that a list
// nested past the definition still shows its numbers instead of losing them.
export const DEEPEST_LEVEL = 8;

const HEADINGS = {
  h1: HeadingLevel.HEADING_1,
  h2: HeadingLevel.HEADING_2,
  h3: HeadingLevel.HEADING_3,
  h4: HeadingLevel.HEADING_4,
  h5: HeadingLevel.HEADING_5,
  h6: HeadingLevel.HEADING_6,
} as const;

type RunStyle = Pick<IRunOptions, "bold" | "italics" | "strike" | "color">;

interface ListEntry {
  ordered: boolean;
  instance: number;
}

let parser: MarkdownIt | null = null;
function markdownParser(): MarkdownIt {
  parser ??= new MarkdownIt({ html: false, linkify: true, typographer: true }).use(cjkFriendly);
  return parser;
}

function inlineRuns(token: Token | undefined, extra?: RunStyle): ParagraphChild[] {
  if (!token) return [];
  const children = token.children;
  if (!children) return token.content ? [new TextRun({ text: token.content, ...extra })] : [];
  const out: ParagraphChild[] = [];
  const state = { bold: false, italics: false, strike: false };
  for (let i = 0; i < children.length; i++) {
    const c = children[i];
    switch (c.type) {
      case "strong_open":
      case "strong_close":
        state.bold = c.type === "strong_open";
        break;
      case "em_open":
      case "em_close":
        state.italics = c.type === "em_open";
        break;
      case "s_open":
      case "s_close":
        state.strike = c.type === "s_open";
        break;
      case "code_inline":
        out.push(new TextRun({ text: c.content, font: MONO, color: INLINE_CODE_COLOUR, shading: CODE_SHADING }));
        break;
      case "softbreak":
        out.push(new TextRun({ text: " ", ...extra }));
        break;
      case "hardbreak":
        out.push(new TextRun({ text: "", break: 1 }));
        break;
      case "text":
        if (c.content) out.push(new TextRun({ text: c.content, ...state, ...extra }));
        break;
      case "link_open": {
        const href = c.attrGet("href") ?? "";
        const runs: TextRun[] = [];
        let depth = 1;
        for (i++; i < children.length; i++) {
          const inner = children[i];
          if (inner.type === "link_open") depth++;
          else if (inner.type === "link_close" && --depth === 0) break;
          else if (inner.type === "text" && inner.content) {
            runs.push(linkRun(inner.content, state));
          }
        }
        if (runs.length === 0) runs.push(linkRun(href, state));
        out.push(new ExternalHyperlink({ link: href, children: runs }));
        break;
      }
      case "image": {
        const alt = c.content || c.attrGet("alt") || "";
        out.push(new TextRun({ text: `[图片: ${alt}]`, italics: true, color: PLACEHOLDER_COLOUR }));
        break;
      }
      default:
        break;
    }
  }
  return out;
}

function linkRun(text: string, state: { bold: boolean; italics: boolean }): TextRun {
  return new TextRun({ text, bold: state.bold, italics: state.italics, color: LINK_COLOUR, underline: { type: UnderlineType.SINGLE } });
}

function codeParagraphs(content: string): Paragraph[] {
  const lines = content.replace(/\n$/, "").split("\n");
  return lines.map(
    (line, i) =>
      new Paragraph({
        children: [new TextRun({ text: line.replace(/\t/g, "    ") || " ", font: MONO, size: 16 })],
        alignment: AlignmentType.LEFT,
        shading: CODE_SHADING,
        spacing: { before: i === 0 ? 120 : 0, after: i === lines.length - 1 ? 120 : 0, line: 252, lineRule: LineRuleType.AUTO },
        indent: { left: 120, right: 120 },
      }),
  );
}

// From a table_open token to its table_close: the table, and the index of the close.
function tableFrom(tokens: Token[], start: number): { table: Table | null; end: number } {
  const rows: TableRow[] = [];
  let header = false;
  let cells: TableCell[] = [];
  let i = start + 1;
  for (; i < tokens.length && tokens[i].type !== "table_close"; i++) {
    const t = tokens[i];
    if (t.type === "thead_open") header = true;
    else if (t.type === "thead_close") header = false;
    else if (t.type === "tr_open") cells = [];
    else if (t.type === "tr_close") rows.push(new TableRow({ children: cells, tableHeader: header }));
    else if (t.type === "th_open" || t.type === "td_open") {
      const inline = tokens[i + 1]?.type === "inline" ? tokens[i + 1] : undefined;
      cells.push(
        new TableCell({
          children: [new Paragraph({ children: inlineRuns(inline, header ? { bold: true } : undefined) })],
          ...(header ? { shading: HEADER_SHADING } : {}),
        }),
      );
    }
  }
  if (rows.length === 0) return { table: null, end: i };
  const table = new Table({
    rows,
    width: { size: 100, type: WidthType.PERCENTAGE },
    borders: {
      top: TABLE_BORDER,
      bottom: TABLE_BORDER,
      left: TABLE_BORDER,
      right: TABLE_BORDER,
      insideHorizontal: TABLE_BORDER,
      insideVertical: TABLE_BORDER,
    },
  });
  return { table, end: i };
}

// The body of the document: its paragraphs and tables in order.
export function docxBlocks(markdown: string): (Paragraph | Table)[] {
  const text = markdown.replace(/[\uFE0E\uFE0F\u20E3]/g, "");
  const tokens = markdownParser().parse(text, {});
  const blocks: (Paragraph | Table)[] = [];
  const lists: ListEntry[] = [];
  let instances = 0;
  let quoteDepth = 0;
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    switch (t.type) {
      case "heading_open": {
        const level = HEADINGS[t.tag as keyof typeof HEADINGS] ?? HeadingLevel.HEADING_6;
        blocks.push(new Paragraph({ heading: level, children: inlineRuns(tokens[i + 1]) }));
        break;
      }
      case "paragraph_open": {
        const inline = tokens[i + 1];
        const top = lists[lists.length - 1];
        if (top) {
          const level = Math.min(lists.length - 1, DEEPEST_LEVEL);
          blocks.push(
            new Paragraph({
              children: inlineRuns(inline),
              ...(top.ordered ? { numbering: { reference: "ol", level, instance: top.instance } } : { bullet: { level } }),
            }),
          );
        } else if (quoteDepth > 0) {
          blocks.push(
            new Paragraph({
              children: inlineRuns(inline, { color: QUOTE_COLOUR, italics: true }),
              indent: { left: 360 * quoteDepth },
              border: { left: QUOTE_BORDER },
              spacing: { before: 60, after: 60 },
            }),
          );
        } else {
          blocks.push(new Paragraph({ children: inlineRuns(inline) }));
        }
        break;
      }
      case "bullet_list_open":
        lists.push({ ordered: false, instance: 0 });
        break;
      case "ordered_list_open":
        lists.push({ ordered: true, instance: ++instances });
        break;
      case "bullet_list_close":
      case "ordered_list_close":
        lists.pop();
        break;
      case "blockquote_open":
        quoteDepth++;
        break;
      case "blockquote_close":
        quoteDepth--;
        break;
      case "fence":
      case "code_block":
        blocks.push(...codeParagraphs(t.content));
        break;
      case "hr":
        blocks.push(new Paragraph({ children: [], border: { bottom: RULE_BORDER }, spacing: { before: 120, after: 120 } }));
        break;
      case "table_open": {
        const { table, end } = tableFrom(tokens, i);
        if (table) blocks.push(table);
        i = end;
        break;
      }
      default:
        break;
    }
  }
  if (blocks.length === 0) blocks.push(new Paragraph({ children: [] }));
  return blocks;
}

function orderedLevels() {
  return Array.from({ length: DEEPEST_LEVEL + 1 }, (_, level) => ({
    level,
    format: LevelFormat.DECIMAL,
    text: `%${level + 1}.`,
    alignment: AlignmentType.START,
    style: { paragraph: { indent: { left: 720 * (level + 1), hanging: 360 } } },
  }));
}

export async function markdownToDocx(markdown: string): Promise<Uint8Array> {
  const doc = new Document({
    numbering: { config: [{ reference: "ol", levels: orderedLevels() }] },
    styles: { default: { document: { run: { font: DEFAULT_FONT, size: 22 } } } },
    sections: [{ children: docxBlocks(markdown) }],
  });
  return new Uint8Array(await Packer.toArrayBuffer(doc));
}
