// Word text edits placed back into the package's XML by text surgery: only the text of the w:t elements
// that held the changed words changes, every other byte of the part stays as it was. All or nothing: an edit
// that cannot be placed leaves every part unchanged.

// One accepted text node of the rendered paper as it was when editing began, and what it holds now.
export interface DocxTextEdit {
  original: string;
  replacement: string;
  // How many earlier accepted nodes held exactly the same text.
  occurrence: number;
  // The texts of the accepted nodes before and after it.
  before: string;
  after: string;
}

export interface DocxEditResult {
  applied: number;
  failed: number;
}

interface Run {
  // The whole w:t element in the part.
  start: number;
  end: number;
  attrs: string;
  text: string;
  // Its span in the paragraph's visible text.
  from: number;
  to: number;
}

interface Paragraph {
  start: number;
  end: number;
  runs: Run[];
  visible: string;
  // Inside an mc:Fallback: a copy of content whose mc:Choice is the one shown and edited.
  inFallback: boolean;
  // The paragraph's place among the paragraphs of its innermost mc:Choice or mc:Fallback, and that branch's
  // AlternateContent, so that a Choice paragraph finds its Fallback copy.
  alternate: { group: number; branch: "choice" | "fallback"; index: number } | null;
}

interface Candidate {
  part: string;
  paragraph: Paragraph;
  at: number;
  index: number;
}

const TOKEN = /<(\/?)(w:p|w:t|[A-Za-z_][\w.-]*:(?:AlternateContent|Choice|Fallback))(?=[\s/>])([^>]*?)(\/?)>/g;

export function decodeXmlText(text: string): string {
  return text.replace(/&(amp|lt|gt|quot|apos|#x[0-9a-fA-F]+|#[0-9]+);/g, (whole, name: string) => {
    switch (name) {
      case "amp":
        return "&";
      case "lt":
        return "<";
      case "gt":
        return ">";
      case "quot":
        return '"';
      case "apos":
        return "'";
    }
    const code = name[1] === "x" ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
    return code <= 0x10ffff ? String.fromCodePoint(code) : whole;
  });
}

const escapeXmlText = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

// Tab, line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD and U+10000-U+10FFFF (as surrogate pairs).
export function isXmlText(text: string): boolean {
  return !/[^\t\n\r\u0020-\uD7FF\uE000-\uFFFD\uD800-\uDFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(text);
}

// Every paragraph of a part in the order its opening tag appears. A paragraph ends at its own closing tag:
// paragraphs of a text box sit inside a run of the outer paragraph, and their text is theirs, not the outer
// one's.
export function readParagraphs(xml: string): Paragraph[] {
  const paragraphs: Paragraph[] = [];
  const open: Paragraph[] = [];
  // Open mc:AlternateContent groups with their branch counters, and the open branches.
  const groups: { id: number; counters: Record<"choice" | "fallback", number> }[] = [];
  const branches: { group: number; branch: "choice" | "fallback" }[] = [];
  let nextGroup = 0;
  TOKEN.lastIndex = 0;
  for (let m = TOKEN.exec(xml); m; m = TOKEN.exec(xml)) {
    const [whole, closing, name, attrs, selfClosing] = m;
    const local = name.slice(name.indexOf(":") + 1);
    if (name === "w:t") {
      if (closing) continue;
      const paragraph = open[open.length - 1];
      if (selfClosing) {
        paragraph?.runs.push({ start: m.index, end: m.index + whole.length, attrs, text: "", from: 0, to: 0 });
        continue;
      }
      const close = xml.indexOf("</w:t>", m.index + whole.length);
      if (close < 0) break;
      const text = decodeXmlText(xml.slice(m.index + whole.length, close));
      paragraph?.runs.push({ start: m.index, end: close + 6, attrs, text, from: 0, to: 0 });
      TOKEN.lastIndex = close + 6;
    } else if (name === "w:p") {
      if (closing) {
        const paragraph = open.pop();
        if (paragraph) paragraph.end = m.index + whole.length;
        continue;
      }
      const branch = branches[branches.length - 1];
      let alternate: Paragraph["alternate"] = null;
      if (branch) {
        const group = groups.find((g) => g.id === branch.group)!;
        alternate = { group: branch.group, branch: branch.branch, index: group.counters[branch.branch]++ };
      }
      const paragraph: Paragraph = {
        start: m.index,
        // Set by its closing tag: a paragraph left open is never rewritten.
        end: selfClosing ? m.index + whole.length : -1,
        runs: [],
        visible: "",
        inFallback: branches.some((b) => b.branch === "fallback"),
        alternate,
      };
      paragraphs.push(paragraph);
      if (!selfClosing) open.push(paragraph);
    } else if (local === "AlternateContent") {
      if (closing) groups.pop();
      else if (!selfClosing) groups.push({ id: nextGroup++, counters: { choice: 0, fallback: 0 } });
    } else {
      const branch = local === "Choice" ? "choice" : "fallback";
      if (closing) branches.pop();
      else if (!selfClosing && groups.length) branches.push({ group: groups[groups.length - 1].id, branch });
    }
  }
  for (const paragraph of paragraphs) {
    let at = 0;
    for (const run of paragraph.runs) {
      run.from = at;
      at += run.text.length;
      run.to = at;
    }
    paragraph.visible = paragraph.runs.map((r) => r.text).join("");
  }
  return paragraphs.filter((p) => p.end > p.start);
}

function candidatesOf(parts: ReadonlyMap<string, string>, original: string): { candidates: Candidate[]; paragraphs: Map<string, Paragraph[]> } {
  const candidates: Candidate[] = [];
  const paragraphs = new Map<string, Paragraph[]>();
  for (const [part, xml] of parts) {
    const list = readParagraphs(xml);
    paragraphs.set(part, list);
    for (const paragraph of list) {
      if (paragraph.inFallback) continue;
      for (let at = paragraph.visible.indexOf(original); at >= 0; at = paragraph.visible.indexOf(original, at + original.length)) {
        candidates.push({ part, paragraph, at, index: candidates.length });
      }
    }
  }
  return { candidates, paragraphs };
}

function score(c: Candidate, edit: DocxTextEdit): number {
  const visible = c.paragraph.visible;
  const beforeText = visible.slice(0, c.at);
  const afterText = visible.slice(c.at + edit.original.length);
  let s = 0;
  if (edit.before && beforeText.endsWith(edit.before.slice(-48))) s += 8;
  else if (edit.before && beforeText.endsWith(edit.before.slice(-20))) s += 3;
  if (edit.after && afterText.startsWith(edit.after.slice(0, 48))) s += 8;
  else if (edit.after && afterText.startsWith(edit.after.slice(0, 20))) s += 3;
  const from = c.at;
  const to = c.at + edit.original.length;
  if (c.paragraph.runs.some((r) => r.from <= from && r.to >= to && r.to > r.from)) s += 1;
  return s;
}

function choose(candidates: Candidate[], edit: DocxTextEdit): Candidate | null {
  if (candidates.length === 0) return null;
  if (candidates.length === 1) return candidates[0];
  const scored = candidates.map((c) => ({ c, s: score(c, edit) }));
  let best = scored[0];
  for (const x of scored) if (x.s > best.s) best = x;
  const second = Math.max(-Infinity, ...scored.filter((x) => x !== best).map((x) => x.s));
  if (best.s > 0 && best.s > second) return best.c;
  return candidates[edit.occurrence] ?? null;
}

// The paragraph with its runs over [from, to) of its visible text taking the replacement.
function rewriteParagraph(xml: string, paragraph: Paragraph, from: number, to: number, replacement: string): string {
  const touched = paragraph.runs.filter((r) => r.to > r.from && r.to > from && r.from < to);
  let text = xml.slice(paragraph.start, paragraph.end);
  let rest = replacement;
  const pieces = touched.map((run, i) => {
    const coveredFrom = Math.max(from, run.from);
    const coveredTo = Math.min(to, run.to);
    const take = i === touched.length - 1 ? rest : rest.slice(0, coveredTo - coveredFrom);
    rest = rest.slice(take.length);
    return run.text.slice(0, coveredFrom - run.from) + take + run.text.slice(coveredTo - run.from);
  });
  for (let i = touched.length - 1; i >= 0; i--) {
    const run = touched[i];
    const newText = pieces[i];
    let attrs = run.attrs;
    if (/^\s|\s$/.test(newText) && !/\bxml:space\s*=/.test(attrs)) attrs += ' xml:space="preserve"';
    const element = `<w:t${attrs}>${escapeXmlText(newText)}</w:t>`;
    text = text.slice(0, run.start - paragraph.start) + element + text.slice(run.end - paragraph.start);
  }
  return text;
}

// Places every edit or none. `parts` maps part names to their texts; the answer's parts are the changed
// texts (the same map's entries replaced) only when nothing failed.
export function applyDocxTextEdits(parts: Map<string, string>, edits: readonly DocxTextEdit[]): DocxEditResult {
  const work = new Map(parts);
  const groups = new Map<string, DocxTextEdit[]>();
  for (const edit of edits) {
    const list = groups.get(edit.original) ?? [];
    list.push(edit);
    groups.set(edit.original, list);
  }
  let failed = 0;
  for (const group of groups.values()) {
    for (const edit of [...group].sort((a, b) => b.occurrence - a.occurrence)) {
      if (!edit.original || !isXmlText(edit.replacement) || !place(work, edit)) failed += 1;
    }
  }
  if (failed > 0) return { applied: 0, failed };
  for (const [name, text] of work) parts.set(name, text);
  return { applied: edits.length, failed: 0 };
}

function place(work: Map<string, string>, edit: DocxTextEdit): boolean {
  const { candidates, paragraphs } = candidatesOf(work, edit.original);
  const chosen = choose(candidates, edit);
  if (!chosen) return false;
  const xml = work.get(chosen.part)!;
  const from = chosen.at;
  const to = chosen.at + edit.original.length;
  const changes: { paragraph: Paragraph; text: string }[] = [
    { paragraph: chosen.paragraph, text: rewriteParagraph(xml, chosen.paragraph, from, to, edit.replacement) },
  ];
  // What an mc:Choice shows has a copy in its mc:Fallback for readers that do not know the choice; the copy
  // changes the same way, or the edit is not placed.
  const alt = chosen.paragraph.alternate;
  if (alt?.branch === "choice") {
    const twins = paragraphs
      .get(chosen.part)!
      .filter((p) => p.alternate?.group === alt.group && p.alternate.branch === "fallback");
    if (twins.length > 0) {
      const twin = twins.find((p) => p.alternate!.index === alt.index);
      if (!twin || twin.visible !== chosen.paragraph.visible) return false;
      changes.push({ paragraph: twin, text: rewriteParagraph(xml, twin, from, to, edit.replacement) });
    }
  }
  let next = xml;
  for (const change of changes.sort((a, b) => b.paragraph.start - a.paragraph.start)) {
    next = next.slice(0, change.paragraph.start) + change.text + next.slice(change.paragraph.end);
  }
  work.set(chosen.part, next);
  return true;
}
