// Every feature keeps its interface strings in a strings.ts beside its code; this collects them all for the
// lookup. The entry imports it before anything else, so every text is known before the first one is looked up,
// views loaded on demand included (the tables are small). A feature with strings of its own adds one line here.
import { registerStrings, type StringTable } from "./base/i18n";
import { DOCUMENT_STRINGS } from "./document/strings";
import { SAVING_STRINGS } from "./saving/strings";
import { WORKBENCH_STRINGS } from "./workbench/strings";
import { CHROME_STRINGS } from "./workbench/chrome/strings";
import { SIDEBAR_STRINGS } from "./workbench/sidebar/strings";
import { AGENT_STRINGS } from "./workbench/agent/strings";
import { HIGHLIGHTS_STRINGS } from "./workbench/highlights/strings";
import { DEFAULT_APPS_STRINGS } from "./workbench/defaultApps/strings";
import { UPDATES_STRINGS } from "./workbench/updates/strings";
import { TELEMETRY_STRINGS } from "./workbench/telemetry/strings";
import { EXPORT_STRINGS } from "./workbench/export/strings";
import { CSV_STRINGS } from "./views/csv/strings";
import { MARKDOWN_STRINGS } from "./views/markdown/strings";
import { HTML_STRINGS } from "./views/html/strings";
import { PDF_STRINGS } from "./views/pdf/strings";
import { EPUB_STRINGS } from "./views/epub/strings";
import { ARCHIVE_STRINGS } from "./views/archive/strings";
import { XMIND_STRINGS } from "./views/xmind/strings";
import { REACT_STRINGS } from "./views/react/strings";
import { DOCX_STRINGS } from "./views/docx/strings";
import { PPTX_STRINGS } from "./views/pptx/strings";
import { SHEET_STRINGS } from "./views/sheet/strings";
import { IMAGE_STRINGS } from "./views/image/strings";
import { WINDOWS_IMAGE_STRINGS } from "./views/windowsImage/strings";
import { HEIC_STRINGS } from "./views/heic/strings";
import { CDR_STRINGS } from "./views/cdr/strings";
import { PSD_STRINGS } from "./views/psd/strings";
import { RAW_STRINGS } from "./views/raw/strings";
import { VIDEO_STRINGS } from "./views/video/strings";
import { AUDIO_STRINGS } from "./views/audio/strings";
import { MODEL3D_STRINGS } from "./views/model3d/strings";
import { SKP_STRINGS } from "./views/skp/strings";
import { BLEND_STRINGS } from "./views/blend/strings";
import { RHINO_STRINGS } from "./views/rhino/strings";
import { GRASSHOPPER_STRINGS } from "./views/grasshopper/strings";
import { CAD_STRINGS } from "./views/cad/strings";

// Keyed by the folder that holds the table.
export const STRING_TABLES: Readonly<Record<string, StringTable>> = {
  "document": DOCUMENT_STRINGS,
  "saving": SAVING_STRINGS,
  "workbench": WORKBENCH_STRINGS,
  "workbench/chrome": CHROME_STRINGS,
  "workbench/sidebar": SIDEBAR_STRINGS,
  "workbench/agent": AGENT_STRINGS,
  "workbench/highlights": HIGHLIGHTS_STRINGS,
  "workbench/defaultApps": DEFAULT_APPS_STRINGS,
  "workbench/updates": UPDATES_STRINGS,
  "workbench/telemetry": TELEMETRY_STRINGS,
  "workbench/export": EXPORT_STRINGS,
  "views/csv": CSV_STRINGS,
  "views/markdown": MARKDOWN_STRINGS,
  "views/html": HTML_STRINGS,
  "views/pdf": PDF_STRINGS,
  "views/epub": EPUB_STRINGS,
  "views/archive": ARCHIVE_STRINGS,
  "views/xmind": XMIND_STRINGS,
  "views/react": REACT_STRINGS,
  "views/docx": DOCX_STRINGS,
  "views/pptx": PPTX_STRINGS,
  "views/sheet": SHEET_STRINGS,
  "views/image": IMAGE_STRINGS,
  "views/windowsImage": WINDOWS_IMAGE_STRINGS,
  "views/heic": HEIC_STRINGS,
  "views/cdr": CDR_STRINGS,
  "views/psd": PSD_STRINGS,
  "views/raw": RAW_STRINGS,
  "views/video": VIDEO_STRINGS,
  "views/audio": AUDIO_STRINGS,
  "views/model3d": MODEL3D_STRINGS,
  "views/skp": SKP_STRINGS,
  "views/blend": BLEND_STRINGS,
  "views/rhino": RHINO_STRINGS,
  "views/grasshopper": GRASSHOPPER_STRINGS,
  "views/cad": CAD_STRINGS,
};

for (const strings of Object.values(STRING_TABLES)) registerStrings(strings);
