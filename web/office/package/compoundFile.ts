// Compound files (OLE2): legacy .doc, .xls and .ppt, and Office files encrypted with a password, which are
// a compound file holding the encrypted package rather than a ZIP.
import * as CFB from "cfb";
import { CompoundFileError, readCompoundStreams } from "./compoundStreams";

const SIGNATURE = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1];

export function isCompoundFile(bytes: Uint8Array): boolean {
  return bytes.length > 8 && SIGNATURE.every((b, i) => bytes[i] === b);
}

// Whether the compound file holds a stream of that name directly under its root. Stream names in a compound
// file compare without regard to case. A file that cannot be parsed holds nothing.
export function compoundFileHasStream(bytes: Uint8Array, name: string): boolean {
  if (!isCompoundFile(bytes)) return false;
  const wanted = name.toUpperCase();
  try {
    return readCompoundStreams(bytes).names.some((n) => n.toUpperCase() === wanted);
  } catch (err) {
    if (!(err instanceof CompoundFileError)) throw err;
  }
  // A file the direct reader refuses is left to cfb's more lenient parse, as before.
  let container: CFB.CFB$Container;
  try {
    container = CFB.read(bytes, { type: "array" });
  } catch {
    return false;
  }
  const root = container.FullPaths[0] ?? "";
  return container.FileIndex.some(
    (entry, i) => entry.type === 2 && entry.name.toUpperCase() === wanted && container.FullPaths[i] === root + entry.name,
  );
}

export function isEncryptedOfficeFile(bytes: Uint8Array): boolean {
  return compoundFileHasStream(bytes, "EncryptedPackage");
}
