import { describe, expect, it } from "vitest";
import { renderMarkdown } from "./renderMarkdown";

// Payloads written as raw HTML and as Markdown; none may leave anything that runs.
const CORPUS: string[] = [
  "<script>alert(1)</script>",
  "<SCRIPT SRC=//evil/x.js></SCRIPT>",
  "<img src=x onerror=alert(1)>",
  '<img src="x" ONERROR="alert(1)">',
  "<body onload=alert(1)>",
  "<div onclick=\"alert(1)\" onmouseover='alert(2)'>hover</div>",
  "<a href=\"javascript:alert(1)\">js</a>",
  "<a href=\" JaVaScRiPt:alert(1)\">js</a>",
  "<a href=\"java&#x09;script:alert(1)\">js</a>",
  "<a href=\"&#106;avascript:alert(1)\">js</a>",
  "<a href=\"vbscript:msgbox(1)\">vb</a>",
  "<a href=\"data:text/html,<script>alert(1)</script>\">data</a>",
  "<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">data</a>",
  "[md js](javascript:alert(1))",
  "[md data](data:text/html,alert(1))",
  "![md img](javascript:alert(1))",
  "<iframe src=\"https://evil\"></iframe>",
  "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>",
  "<object data=\"x.swf\"></object><embed src=\"x.swf\">",
  "<form action=\"https://evil\"><button formaction=\"javascript:alert(1)\">go</button><input value=x></form>",
  "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
  "<base href=\"javascript:alert(1)//\">",
  "<link rel=\"stylesheet\" href=\"https://evil/x.css\">",
  "<style>body{background:url(javascript:alert(1))}</style>",
  "<p style=\"background:url(javascript:alert(1))\">styled</p>",
  "<svg onload=alert(1)><circle r=10 /></svg>",
  "<svg><script>alert(1)</script></svg>",
  "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
  "<svg><use href=\"data:image/svg+xml;base64,PHN2ZyBpZD0neCcgeG1sbnM9J2h0dHA6Ly93d3cudzMub3JnLzIwMDAvc3ZnJz48c2NyaXB0PmFsZXJ0KDEpPC9zY3JpcHQ+PC9zdmc+#x\"></use></svg>",
  "<svg><animate attributeName=href to=javascript:alert(1) /><a><text>x</text></a></svg>",
  "<svg><foreignObject><iframe src=javascript:alert(1)></iframe></foreignObject></svg>",
  "<math><maction actiontype=\"statusline\" xlink:href=\"javascript:alert(1)\">x</maction></math>",
  "<img src=\"data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+\">",
  "<video><source onerror=\"alert(1)\"></video><audio src=x onerror=alert(1)></audio>",
  "<details open ontoggle=alert(1)>",
  "<a href=\"#\" target=\"_top\" onfocus=alert(1) autofocus>f</a>",
  "<template><script>alert(1)</script></template>",
  "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
  "<table data-vesk-table=\"1\"><tr><td onclick=alert(1)>x</td></tr></table>",
  '<span data-vesk-text-color="red" style="color:#d83931" onclick="alert(1)">x</span>',
  '[card](javascript:alert(1) "vesk:bookmark")',
  '[card](data:text/html,x "vesk:file")',
  "$\\href{javascript:alert(1)}{click}$",
  "$$\\url{javascript:alert(1)}$$",
  "```js title=\"<img src=x onerror=alert(1)>\"\nx\n```",
  "---\nkey: <script>alert(1)</script>\n---\n",
];

const DANGEROUS_TAGS = ["script", "iframe", "object", "embed", "form", "input", "button", "style", "link", "meta", "base", "foreignobject"];
const URL_ATTRS = ["href", "xlink:href", "src", "srcset", "action", "formaction", "poster", "data", "background"];

function executable(root: Element): string[] {
  const found: string[] = [];
  for (const el of Array.from(root.querySelectorAll("*"))) {
    const name = el.localName.toLowerCase();
    if (DANGEROUS_TAGS.includes(name)) found.push("tag " + name);
    for (const attr of Array.from(el.attributes)) {
      const a = attr.name.toLowerCase();
      const v = attr.value.replace(/[\s\u0000-\u001f]/g, "").toLowerCase();
      if (a.startsWith("on")) found.push("handler " + a);
      if (a === "srcdoc" || a === "formaction") found.push("attr " + a);
      if (URL_ATTRS.includes(a) && /^(javascript|vbscript):/.test(v)) found.push(`${a}=${v}`);
      if ((a === "href" || a === "xlink:href") && v.startsWith("data:")) found.push(`${a}=data`);
      if (["src", "srcset", "poster"].includes(a) && v.startsWith("data:") && !/^data:(image\/(png|jpe?g|gif|webp|avif|bmp|x-icon)|audio\/|video\/)/.test(v)) {
        found.push(`${a}=${v.slice(0, 30)}`);
      }
      if (a === "style" && !/^(color|background-color|width|text-align|grid-template-columns|height|vertical-align|margin-right|top|margin-left|border-bottom-width|min-width|padding-left|left|position|margin-top|border-right-width|font-size|display|bottom|margin-bottom|border-top-width)/.test(v)) {
        found.push("style " + v.slice(0, 40));
      }
    }
  }
  return found;
}

describe("sanitised output", () => {
  it.each(CORPUS.map((c) => [c]))("%s leaves nothing executable", (payload) => {
    for (const wrapped of [payload, `text\n\n${payload}\n\nmore`, `> ${payload}`, `- ${payload}`, `| a |\n|---|\n| ${payload} |`]) {
      const div = document.createElement("div");
      div.innerHTML = renderMarkdown(wrapped, { resolveLocalResource: (r) => "vesk-asset://localhost/d/" + r, openExternalLinks: true });
      expect(executable(div), wrapped).toEqual([]);
    }
  });

  it("keeps safe content next to the payloads", () => {
    const div = document.createElement("div");
    div.innerHTML = renderMarkdown('<img src="data:image/png;base64,iVBORw0KGgo=" alt="ok"> [web](https://e.com) [mail](mailto:a@b.c)');
    expect(div.querySelector("img")!.getAttribute("src")).toBe("data:image/png;base64,iVBORw0KGgo=");
    expect(Array.from(div.querySelectorAll("a"), (a) => a.getAttribute("href"))).toEqual(["https://e.com", "mailto:a@b.c"]);
  });
});
