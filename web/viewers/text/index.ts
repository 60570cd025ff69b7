export { CodeView, languageFor, type CodeViewProps } from "./CodeView";
export { CsvTableView, type CsvTableViewProps } from "./CsvTableView";
export * from "./csv";
export {
  readTextDocument,
  looksBinary,
  hexDump,
  isUtf8Encoding,
  displayEncodingName,
  type TextDocument,
} from "../../shell/textDocument";
