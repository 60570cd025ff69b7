// The viewer library's scene preparation (parsing, tessellation, text layout), one per load.
import { DxfViewer } from "dxf-viewer";

DxfViewer.SetupWorker();
