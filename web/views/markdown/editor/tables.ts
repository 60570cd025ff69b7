// The editor's table plugins: GitHub tables and advanced tables.

import "./tables.css";
import { advancedTablePlugins } from "./advancedTableView";
import { gfmTablePlugins } from "./gfmTables";

export const tablePlugins = [...gfmTablePlugins, ...advancedTablePlugins];
