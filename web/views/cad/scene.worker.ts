// The viewer library's scene preparation (parsing, tessellation, text layout), one per load. The view starts
// it while the drawing is still being read, so the text face is read meanwhile.
import { DxfViewer } from "dxf-viewer";
import { withEarlyRead } from "./earlyRead";
import { cadFontUrl } from "./fontUrl";

self.fetch = withEarlyRead(self.fetch.bind(self), cadFontUrl(self.location.href));
DxfViewer.SetupWorker();
