// The page a converted Word document is shown in: a readable column, its quotes, tables and pictures.

const PAGE_STYLE = [
  ":root{color-scheme:light}",
  "*,*::before,*::after{box-sizing:border-box}",
  'body{max-width:900px;margin:40px auto;padding:0 24px;font-family:-apple-system,"Segoe UI","Noto Sans","Noto Sans CJK SC","PingFang SC","Microsoft YaHei",sans-serif;line-height:1.7;color:var(--ink,#24211d);background:#fff}',
  "h1,h2,h3,h4{line-height:1.25;margin:1.35em 0 .55em}",
  "p{margin:.65em 0}",
  ".docx-subtitle{font-size:1.15em;color:#68635c}",
  "blockquote{margin:1em 0;padding:.4em 1em;border-left:4px solid #9aa88f;color:#5d6258;background:#f6f7f3}",
  "ul,ol{padding-left:1.6em}",
  "table{width:100%;border-collapse:collapse;table-layout:fixed;margin:14px 0}",
  "td,th{border:1px solid var(--c-mute-79,#b8b2aa);padding:9px 11px;vertical-align:top;font-size:14px;overflow-wrap:anywhere}",
  "td p,th p{margin:4px 0}",
  "img{max-width:100%}",
  "@media print{body{max-width:none;margin:0}a{color:inherit;text-decoration:none}}",
].join("\n");

export function docxPage(body: string): string {
  return [
    "<!doctype html>",
    '<html lang="zh">',
    "<head>",
    '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<style>\n${PAGE_STYLE}\n</style>`,
    "</head>",
    "<body>",
    body,
    "</body>",
    "</html>",
    "",
  ].join("\n");
}
