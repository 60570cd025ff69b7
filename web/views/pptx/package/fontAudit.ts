// Which font families the rendered deck asks for and which of them the page really has. A family counts as
// available only when text in it measures differently from the generic fallbacks; nothing is registered
// under a requested name here.

export interface MissingFont {
  family: string;
  status: string;
  reason: string;
}

export interface FontAudit {
  requested: string[];
  available: string[];
  missing: string[];
  missingDetails: MissingFont[];
}

const BUNDLED = new Set([
  "Raleway", "Raleway Bold", "Archivo Black", "DM Sans", "Bebas Neue", "Bebas Neue Cyrillic", "标小智无界黑", "LogoSC Unbounded Sans", "LogoSCUnboundedSans",
  "思源宋体 CN Medium", "思源宋体 CN", "Source Han Serif CN Medium", "Source Han Serif CN", "猫啃网烟波宋-H", "MaoKenWangYanBoSong-H",
]);
const LICENSED = new Set(["Blackstand", "Humane ExtBd", "Saturday Sans Regular", "方正清仿宋 简 Bold", "TencentSans W3", "TencentSans W7", "腾讯体 W3", "腾讯体 W7"]);
const SYSTEM = new Set(["Arial", "Calibri", "Calibri Light", "Microsoft YaHei", "Microsoft YaHei UI", "Times New Roman"]);

export function classifyMissingFont(family: string): MissingFont {
  if (BUNDLED.has(family)) return { family, status: "bundled-load-failed", reason: "bundled-exact-font-did-not-load" };
  if (LICENSED.has(family) || /^(阿里巴巴普惠体|Alibaba PuHuiTi)(\s.*)?$/.test(family)) return { family, status: "license-required", reason: "exact-font-requires-local-license" };
  if (SYSTEM.has(family)) return { family, status: "system-font-not-installed", reason: "exact-system-font-not-installed" };
  return { family, status: "research-required", reason: "exact-font-license-or-source-not-yet-verified" };
}

// The first family of a font-family value: quoted with either quote (escapes undone) or bare up to a comma.
export function firstFamily(value: string): string {
  const v = value.trim();
  const q = v[0];
  if (q === '"' || q === "'") {
    let out = "";
    for (let i = 1; i < v.length; i++) {
      const c = v[i];
      if (c === "\\" && i + 1 < v.length) out += v[++i];
      else if (c === q) break;
      else out += c;
    }
    return out.trim();
  }
  return v.split(",")[0].trim();
}

const PROBES = ["mmmmmmmmmmlli汉字0123456789", "WWWWiiii....测试AaBbCc", "Vesk PPTX 字体检测 2026"];
const GENERICS = ["monospace", "serif", "sans-serif"];
const quote = (f: string) => `"${f.replace(/[\\"]/g, (c) => "\\" + c)}"`;
const byCodeUnit = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export async function auditPptxFonts(host: Element, doc: Document, knownLoaded: readonly string[]): Promise<FontAudit> {
  const families = new Set<string>();
  for (const el of Array.from(host.querySelectorAll<HTMLElement>(".text-wrapper span, .text-wrapper a[data-pptx-hyperlink]"))) {
    const f = firstFamily(el.style.fontFamily || "");
    if (f && !f.startsWith("+")) families.add(f);
  }
  const requested = [...families].sort(byCodeUnit);
  const known = new Set(knownLoaded);
  let ctx: CanvasRenderingContext2D | null = null;
  try {
    ctx = doc.createElement("canvas").getContext("2d");
  } catch {
    ctx = null;
  }
  if (!ctx) return { requested, available: requested.filter((f) => known.has(f)), missing: [], missingDetails: [] };
  const available: string[] = [];
  const missing: string[] = [];
  for (const family of requested) {
    if (known.has(family)) {
      available.push(family);
      continue;
    }
    try {
      await doc.fonts?.load(`16px ${quote(family)}`, "Vesk字体检测Aa汉字");
    } catch {
      // measured below either way
    }
    const differs = GENERICS.some((g) =>
      PROBES.some((text) => {
        ctx!.font = `72px ${quote(family)}, ${g}`;
        const a = ctx!.measureText(text).width;
        ctx!.font = `72px ${g}`;
        return Math.abs(a - ctx!.measureText(text).width) > 0.01;
      }),
    );
    (differs ? available : missing).push(family);
  }
  return { requested, available, missing, missingDetails: missing.map(classifyMissingFont) };
}

export function publishFontAudit(host: Element, fileName: string, audit: FontAudit): { fileName: string } & FontAudit {
  const record = { fileName, ...audit };
  host.setAttribute("data-vesk-pptx-font-audit", JSON.stringify(record));
  host.ownerDocument.defaultView?.dispatchEvent(new CustomEvent("vesk:pptx-font-audit", { detail: record }));
  return record;
}
