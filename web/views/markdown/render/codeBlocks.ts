// Code colouring, and fences whose info carries a title, highlighted lines or line numbers.

import type MarkdownIt from "markdown-it";
import hljs from "highlight.js";
import { escapeAttr, escapeText } from "../format/html";
import { parseFenceInfo } from "../format/fenceInfo";

export function highlightCode(code: string, language: string): string {
  if (language && hljs.getLanguage(language)) {
    try {
      return hljs.highlight(code, { language, ignoreIllegals: true }).value;
    } catch {
      // Falls through to plain escaped text.
    }
  }
  return escapeText(code);
}

export function highlightBlock(code: string, language: string): string {
  return `<pre class="hljs"><code>${highlightCode(code, language)}</code></pre>`;
}

export function titledCodePlugin(md: MarkdownIt): void {
  const plain = md.renderer.rules.fence!;
  md.renderer.rules.fence = (tokens, idx, options, env, self) => {
    const token = tokens[idx];
    const info = parseFenceInfo(token.info);
    if (!info.hasMetadata) return plain(tokens, idx, options, env, self);
    const shown = info.language.replace(/[^A-Za-z0-9_+-]/g, "");
    const endsWithBreak = token.content.endsWith("\n");
    const code = endsWithBreak ? token.content.slice(0, -1) : token.content;
    const lines = code.split("\n").map((line, i) => {
      const n = i + 1;
      const cls = info.highlightedLines.has(n) ? "md-code-line is-highlighted" : "md-code-line";
      return `<span class="${cls}" data-line="${n}">${highlightCode(line, info.language)}</span>`;
    });
    let caption = "";
    if (info.title) caption += `<span class="md-code-title">${escapeText(info.title)}</span>`;
    if (shown) caption += `<span class="md-code-language">${escapeText(shown)}</span>`;
    const figureClass = info.showLineNumbers ? "md-code-block has-line-numbers" : "md-code-block";
    const codeClass = shown ? ` class="language-${escapeAttr(shown)}"` : "";
    return (
      `<figure class="${figureClass}">` +
      (caption ? `<figcaption>${caption}</figcaption>` : "") +
      `<pre class="hljs"><code${codeClass}>${lines.join("\n")}${endsWithBreak ? "\n" : ""}</code></pre></figure>\n`
    );
  };
}
