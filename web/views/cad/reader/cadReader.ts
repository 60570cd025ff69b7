// The CAD reader module: DWG to DXF through LibreDWG (its prebuilt WebAssembly build), and the listing and
// editing of drawing texts on DXF group codes. A DWG is listed and edited through the DXF it decodes to, and
// its edits come back as DXF: no DWG writer is to be had here.

import { createModule } from "@mlightcad/libredwg-web";
import { applyDxfEdits, DxfError, listDxfTexts, MAX_DRAWING_BYTES, parseEditList } from "./dxfTexts";

interface LibreDwgModule {
  FS: {
    writeFile(name: string, data: Uint8Array): void;
    readFile(name: string): Uint8Array;
    unlink(name: string): void;
    analyzePath(name: string): { exists: boolean };
  };
  dwg_write_dxf(input: string, output: string): number;
}

export type ModuleFactory = () => Promise<LibreDwgModule>;

// The glue script locates its wasm file beside itself unless told otherwise; the page passes the asset URL.
export function libreDwgFactory(wasmUrl?: string): ModuleFactory {
  const create = createModule as unknown as (options?: object) => Promise<LibreDwgModule>;
  return async () => {
    return create(wasmUrl ? { locateFile: () => wasmUrl, print: () => {}, printErr: () => {} } : { print: () => {}, printErr: () => {} });
  };
}

export function checkDrawingSize(bytes: Uint8Array): void {
  if (bytes.length > MAX_DRAWING_BYTES) throw new DxfError("Drawing exceeds the 64 MiB limit");
}

export function checkDwgHeader(bytes: Uint8Array): void {
  checkDrawingSize(bytes);
  if (bytes.length < 32 || bytes[0] !== 0x41 || bytes[1] !== 0x43 || bytes[2] !== 0x31 || bytes[3] !== 0x30) {
    throw new DxfError("Invalid DWG header");
  }
}

export class CadReader {
  private module: Promise<LibreDwgModule> | null = null;

  constructor(private readonly factory: ModuleFactory) {}

  async decodeDwg(bytes: Uint8Array): Promise<Uint8Array> {
    checkDwgHeader(bytes);
    this.module ??= this.factory();
    const m = await this.module;
    const input = "drawing.dwg";
    const output = "drawing.dxf";
    try {
      m.FS.writeFile(input, bytes);
      const status = m.dwg_write_dxf(input, output);
      if (!m.FS.analyzePath(output).exists) throw new DxfError(`LibreDWG could not read the drawing (${status})`);
      const dxf = m.FS.readFile(output);
      // LibreDWG reports recoverable damage with a non-zero status and still writes what it read.
      if (dxf.length === 0) throw new DxfError(`LibreDWG could not read the drawing (${status})`);
      return new Uint8Array(dxf);
    } finally {
      for (const name of [input, output]) if (m.FS.analyzePath(name).exists) m.FS.unlink(name);
    }
  }

  private async asDxf(bytes: Uint8Array, dwg: boolean): Promise<Uint8Array> {
    checkDrawingSize(bytes);
    return dwg ? this.decodeDwg(bytes) : bytes;
  }

  async listTexts(bytes: Uint8Array, dwg: boolean): Promise<string> {
    return listDxfTexts(await this.asDxf(bytes, dwg));
  }

  async applyTextEdits(bytes: Uint8Array, dwg: boolean, edits: readonly string[]): Promise<Uint8Array> {
    checkDrawingSize(bytes);
    parseEditList(edits);
    return applyDxfEdits(await this.asDxf(bytes, dwg), edits);
  }
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
