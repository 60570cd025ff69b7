import type { SaveController } from "../saving";
import type { ViewSavePorts } from "../document/viewContract";
import { VIEW_FOLDERS } from "./viewRegistry";

// The save adapters of the editable view folders, in registry order; the save flow asks the one whose kinds
// include the open document's kind.
export const saveAdapters = VIEW_FOLDERS.flatMap((folder) => (folder.save ? [folder.save] : []));

// What the views get of the save flow through the document area: their adapters' own callbacks.
export function viewSaveCallbacks(save: SaveController): ViewSavePorts {
  return save.viewCallbacks() as ViewSavePorts;
}
