import MarkdownIt from "markdown-it";
import cjkFriendly from "markdown-it-cjk-friendly";
import { htmlToText } from "../../../document/convert/htmlText";

let parser: MarkdownIt | null = null;

// The text a reader sees: rendered, then read back as text, so that markup, link targets and controlled
// islands' attributes do not reach the .txt.
export function markdownToText(markdown: string): string {
  parser ??= new MarkdownIt({ html: true, linkify: true, typographer: false }).use(cjkFriendly);
  return htmlToText(parser.render(markdown));
}
