import { strToU8, zipSync } from "fflate";

// Small workbook packages for the tests, built in memory.
export function makePackage(parts: Record<string, string | Uint8Array>): Uint8Array {
  const files: Record<string, Uint8Array> = {};
  for (const [name, data] of Object.entries(parts)) files[name] = typeof data === "string" ? strToU8(data) : data;
  return zipSync(files, { level: 6 });
}

const NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';
const REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

export function sheetXml(sheetData: string, extra = "", before = ""): string {
  return `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet ${NS}>${before}<sheetData>${sheetData}</sheetData>${extra}</worksheet>`;
}

// A workbook with the named sheets (name to worksheet XML) and any further parts.
export function makeWorkbook(sheets: Record<string, string>, more: Record<string, string | Uint8Array> = {}, opts: { calcChain?: boolean; workbookExtra?: string; states?: Record<string, string> } = {}): Uint8Array {
  const names = Object.keys(sheets);
  const parts: Record<string, string | Uint8Array> = {
    "[Content_Types].xml":
      `<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">` +
      `<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>` +
      `<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>` +
      (opts.calcChain ? `<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>` : "") +
      `</Types>`,
    "_rels/.rels": `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>`,
    "xl/workbook.xml":
      `<?xml version="1.0"?><workbook ${NS}><sheets>` +
      names.map((n, i) => `<sheet name="${n.replace(/&/g, "&amp;").replace(/"/g, "&quot;")}" sheetId="${i + 1}"${opts.states?.[n] ? ` state="${opts.states[n]}"` : ""} r:id="rId${i + 1}"/>`).join("") +
      `</sheets>${opts.workbookExtra ?? ""}</workbook>`,
    "xl/_rels/workbook.xml.rels":
      `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">` +
      names.map((_, i) => `<Relationship Id="rId${i + 1}" Type="${REL}/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`).join("") +
      (opts.calcChain ? `<Relationship Id="rId99" Type="${REL}/calcChain" Target="calcChain.xml"/>` : "") +
      `</Relationships>`,
  };
  names.forEach((n, i) => (parts[`xl/worksheets/sheet${i + 1}.xml`] = sheets[n]));
  if (opts.calcChain) parts["xl/calcChain.xml"] = `<?xml version="1.0"?><calcChain ${NS}><c r="A1" i="1"/></calcChain>`;
  return makePackage({ ...parts, ...more });
}
