// Writes "third-party-notices.json" and "third-party-notices.txt" into the page build: one entry per npm
// package whose code, styles or assets ended up in the bundle (workers included), with its licence text
// read from the installed package. Nothing here is written by hand.
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const NODE_MODULES = "/node_modules/";

// Permissive licences first: for "A OR B" the notices name the first of these that is offered.
const PREFERRED = ["MIT", "ISC", "BSD-2-Clause", "BSD-3-Clause", "0BSD", "Apache-2.0", "BlueOak-1.0.0", "MPL-2.0", "CC0-1.0", "Unlicense"];

// The package folder that a bundled module id lives in, or null for the page's own modules.
export function packageDirOf(id) {
  if (typeof id !== "string" || id.startsWith("\0")) return null;
  const clean = id.split("?")[0].replace(/\\/g, "/");
  const at = clean.lastIndexOf(NODE_MODULES);
  if (at < 0) return null;
  const rest = clean.slice(at + NODE_MODULES.length).split("/");
  const nameParts = rest[0].startsWith("@") ? 2 : 1;
  if (rest.length <= nameParts) return null;
  return clean.slice(0, at + NODE_MODULES.length) + rest.slice(0, nameParts).join("/");
}

function licenseExpression(pkg) {
  if (typeof pkg.license === "string") return pkg.license.trim();
  if (pkg.license && typeof pkg.license.type === "string") return pkg.license.type.trim();
  if (Array.isArray(pkg.licenses)) {
    const types = pkg.licenses.map((l) => (typeof l === "string" ? l : l?.type)).filter(Boolean);
    if (types.length === 1) return types[0];
    if (types.length > 1) return `(${types.join(" OR ")})`;
  }
  return "UNKNOWN";
}

// "(MIT OR Apache-2.0)" → MIT; expressions without OR stay as they are.
export function chooseLicense(expression) {
  const bare = expression.replace(/^\((.*)\)$/, "$1").trim();
  if (!/\sOR\s/i.test(bare) || /\sAND\s/i.test(bare) || /[()]/.test(bare)) return { chosen: expression, dual: false };
  const options = bare.split(/\s+OR\s+/i).map((s) => s.trim());
  const chosen = PREFERRED.find((p) => options.includes(p)) ?? options[0];
  return { chosen, dual: true };
}

function homepageOf(pkg) {
  if (typeof pkg.homepage === "string" && pkg.homepage) return pkg.homepage;
  const repo = typeof pkg.repository === "string" ? pkg.repository : pkg.repository?.url;
  if (typeof repo !== "string" || !repo) return "";
  if (/^[\w.-]+\/[\w.-]+$/.test(repo)) return `https://github.com/${repo}`;
  if (repo.startsWith("github:")) return `https://github.com/${repo.slice(7)}`;
  return repo.replace(/^git\+/, "").replace(/^git:\/\//, "https://").replace(/^ssh:\/\/git@/, "https://").replace(/\.git$/, "");
}

function readText(file) {
  return fs.readFileSync(file, "utf8").replace(/\r\n?/g, "\n").trim();
}

// The licence file of the package; with several (LICENSE-MIT, LICENSE-APACHE) the one naming the chosen
// licence.
export function licenseTextOf(dir, chosen) {
  let names;
  try {
    names = fs.readdirSync(dir);
  } catch {
    return "";
  }
  const candidates = names.filter((n) => /^(licen[cs]e|copying)([.\-_].*)?$/i.test(n)).sort();
  if (candidates.length === 0) return "";
  const key = chosen.toLowerCase().replace(/-.*$/, "");
  const pick = candidates.find((n) => n.toLowerCase().includes(key)) ?? candidates[0];
  try {
    return readText(path.join(dir, pick));
  } catch {
    return "";
  }
}

function noticeTextOf(dir) {
  let names;
  try {
    names = fs.readdirSync(dir);
  } catch {
    return undefined;
  }
  const file = names.find((n) => /^notice(\.(md|txt))?$/i.test(n));
  return file ? readText(path.join(dir, file)) : undefined;
}

// A GPL-3.0 package that ships no licence file (LibreDWG's WebAssembly build) is under the licence the whole
// program carries, whose text is the repository's LICENSE.
function programLicenseFor(chosen) {
  if (!/^GPL-3\.0/.test(chosen)) return "";
  try {
    return readText(path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../LICENSE"));
  } catch {
    return "";
  }
}

export function describePackage(dir) {
  const pkg = JSON.parse(fs.readFileSync(path.join(dir, "package.json"), "utf8"));
  const expression = licenseExpression(pkg);
  const { chosen, dual } = chooseLicense(expression);
  const component = {
    name: pkg.name ?? path.basename(dir),
    version: pkg.version ?? "",
    license: chosen,
    homepage: homepageOf(pkg),
    text: licenseTextOf(dir, chosen) || programLicenseFor(chosen),
  };
  const notice = noticeTextOf(dir);
  if (notice) component.notice = notice;
  return { component, dualOf: dual ? expression : null };
}

export function buildNotices(dirs, generated) {
  const byKey = new Map();
  const dualLicenseChoice = {};
  const missingText = [];
  for (const dir of dirs) {
    const { component, dualOf } = describePackage(dir);
    const key = `${component.name}@${component.version}`;
    if (byKey.has(key)) continue;
    byKey.set(key, component);
    if (dualOf) dualLicenseChoice[component.name] = { chosen: component.license, of: dualOf };
    if (!component.text) missingText.push(key);
  }
  const components = [...byKey.values()].sort((a, b) => (a.name === b.name ? a.version.localeCompare(b.version) : a.name < b.name ? -1 : 1));
  const tally = {};
  for (const c of components) tally[c.license] = (tally[c.license] ?? 0) + 1;
  const sortedTally = Object.fromEntries(Object.entries(tally).sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1)));
  return { json: { generated, count: components.length, tally: sortedTally, dualLicenseChoice, components }, missingText };
}

export function noticesText(notices) {
  const rule = "=".repeat(72);
  const thin = "-".repeat(72);
  const out = [
    "Third-party notices for Tavren Vesk",
    `Generated ${notices.generated}; ${notices.count} components.`,
    "",
  ];
  for (const c of notices.components) {
    out.push(rule, `${c.name} ${c.version} — ${c.license}`);
    if (c.homepage) out.push(c.homepage);
    out.push(thin);
    if (c.notice) out.push(c.notice, "", thin);
    out.push(c.text || `(The package names the licence ${c.license} but ships no licence text.)`, "");
  }
  return out.join("\n") + "\n";
}

function buildDate() {
  const epoch = Number(process.env.SOURCE_DATE_EPOCH);
  return (Number.isFinite(epoch) && epoch > 0 ? new Date(epoch * 1000) : new Date()).toISOString().slice(0, 10);
}

// Module ids of one bundle whose output is shipped: code that survived tree-shaking, and styles.
function shippedIds(bundle) {
  const ids = [];
  for (const item of Object.values(bundle)) {
    if (item.type !== "chunk") continue;
    for (const [id, info] of Object.entries(item.modules)) {
      if (info.renderedLength > 0 || /\.(css|scss|less)($|\?)/.test(id)) ids.push(id);
    }
  }
  return ids;
}

// Asset files copied into the bundle from a package (fonts referenced by a package's styles, wasm).
function assetPackageDirs(bundle, root) {
  const dirs = [];
  for (const item of Object.values(bundle)) {
    if (item.type !== "asset") continue;
    for (const original of item.originalFileNames ?? []) {
      const dir = packageDirOf(path.resolve(root, original));
      if (dir) dirs.push(dir);
    }
  }
  return dirs;
}

// Tailwind's output carries no banner after minifying; its layers and --tw- properties give it away.
function shipsTailwindOutput(bundle) {
  return Object.values(bundle).some(
    (item) => item.type === "asset" && item.fileName.endsWith(".css") && /@layer theme\b|--tw-/.test(String(item.source)),
  );
}

// One collector for the page and its worker bundles: workers are bundled first, the page's bundle then
// writes the notices for all of them.
export function thirdPartyNotices() {
  const dirs = new Set();
  let root = process.cwd();
  let tailwind = false;
  const collect = (bundle) => {
    for (const id of shippedIds(bundle)) {
      const dir = packageDirOf(id);
      if (dir) dirs.add(dir);
    }
    for (const dir of assetPackageDirs(bundle, root)) dirs.add(dir);
  };
  const worker = () => ({
    name: "vesk-third-party-notices:worker",
    apply: "build",
    generateBundle(_options, bundle) {
      collect(bundle);
    },
  });
  const page = {
    name: "vesk-third-party-notices",
    apply: "build",
    configResolved(config) {
      root = config.root;
      // Tailwind writes its reset and utilities into the page's style sheet without a module of its own.
      tailwind = config.plugins.some((p) => typeof p.name === "string" && p.name.startsWith("@tailwindcss/vite"));
    },
    generateBundle(_options, bundle) {
      collect(bundle);
      if (tailwind && shipsTailwindOutput(bundle)) {
        const require = createRequire(path.join(root, "package.json"));
        dirs.add(path.dirname(require.resolve("tailwindcss/package.json")));
      }
      const { json, missingText } = buildNotices([...dirs], buildDate());
      for (const key of missingText) this.warn(`no licence text shipped in ${key}`);
      this.emitFile({ type: "asset", fileName: "third-party-notices.json", source: JSON.stringify(json, null, 1) + "\n" });
      this.emitFile({ type: "asset", fileName: "third-party-notices.txt", source: noticesText(json) });
    },
  };
  return { page, worker };
}
