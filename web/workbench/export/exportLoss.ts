import type { LossTargetKind } from "./conversionTargets";

export type ExportLoss = "vesk-editability" | "inline-appearance" | "table-geometry" | "layout-columns";

export interface ExportLossReport {
  target: LossTargetKind;
  hasControlledInline: boolean;
  hasAdvancedTable: boolean;
  hasPersistentLayout: boolean;
  losses: ExportLoss[];
}

const CONTROLLED_INLINE = /data-vesk-(?:format|text-color|background-color)\s*=/;

// A start tag of `tag` carrying attribute `attr` = "1", quoted either way, in any case.
function startTagWith(tag: string, attr: string): RegExp {
  return new RegExp(`<${tag}\\b[^>]*?\\s${attr}\\s*=\\s*(?:"1"|'1')`, "i");
}
const ADVANCED_TABLE = startTagWith("table", "data-vesk-table");
const PERSISTENT_LAYOUT = startTagWith("div", "data-vesk-layout");

// What a Markdown document loses when written as Markdown, HTML or plain text.
export function exportLossReport(markdown: string, target: LossTargetKind): ExportLossReport {
  const hasControlledInline = CONTROLLED_INLINE.test(markdown);
  const hasAdvancedTable = ADVANCED_TABLE.test(markdown);
  const hasPersistentLayout = PERSISTENT_LAYOUT.test(markdown);
  const losses: ExportLoss[] = [];
  if (target !== "markdown" && (hasControlledInline || hasAdvancedTable || hasPersistentLayout)) losses.push("vesk-editability");
  if (target === "text") {
    if (hasControlledInline) losses.push("inline-appearance");
    if (hasAdvancedTable) losses.push("table-geometry");
    if (hasPersistentLayout) losses.push("layout-columns");
  }
  return { target, hasControlledInline, hasAdvancedTable, hasPersistentLayout, losses };
}

export const LOSS_TEXT_KEYS: Record<ExportLoss, string> = {
  "vesk-editability": "advancedExportLossEditability",
  "inline-appearance": "advancedExportLossInline",
  "table-geometry": "advancedExportLossTable",
  "layout-columns": "advancedExportLossLayout",
};
