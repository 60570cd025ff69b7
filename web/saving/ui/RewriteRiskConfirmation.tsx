import { useLanguage } from "../../document/language";
import type { SaveController } from "../saveController";
import { pickText } from "./useSave";

const RISK_TEXT: Record<string, [string, string]> = {
  "front-matter": ["Front Matter", "Front Matter"],
  footnotes: ["脚注", "footnotes"],
  "raw-html": ["HTML 混排（如 <mark>）", "embedded HTML (e.g. <mark>)"],
  toc: ["目录标记 [TOC]", "TOC markers"],
  "fence-metadata": ["代码块标题 / 行号 / 高亮行", "code-block title / line numbers / highlighted lines"],
  directives: ["扩展指令 :::", "extended directives :::"],
};

export function RewriteRiskConfirmation({ risks, controller }: { risks: readonly string[]; controller: SaveController }) {
  const lang = useLanguage();
  const p = (zh: string, en: string) => pickText(lang, zh, en);
  return (
    <div role="alertdialog" className="vesk-save-banner vesk-save-banner--warn" data-vesk-rewrite-confirm="1">
      <div className="vesk-save-banner__text">
        <strong>{p("你改动的段落里有可视化编辑器无法原样保留的语法", "The blocks you edited contain syntax the visual editor cannot keep verbatim")}</strong>
        <div>{p("保存后这些会按可视化结果改写；没改过的段落逐字保留原文。", "They will be saved as the visual editor shows them; untouched blocks stay byte-for-byte.")}</div>
        <ul>
          {risks.map((r) => (
            <li key={r}>{RISK_TEXT[r] ? pickText(lang, RISK_TEXT[r][0], RISK_TEXT[r][1]) : r}</li>
          ))}
        </ul>
      </div>
      <span className="vesk-save-banner__actions">
        <button type="button" onClick={() => controller.cancelRewrite()}>
          {p("取消", "Cancel")}
        </button>
        <button type="button" onClick={() => void controller.acceptRewrite()}>
          {p("照样保存", "Save anyway")}
        </button>
      </span>
    </div>
  );
}
