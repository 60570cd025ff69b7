// The sidebar: its component, tag bar and move notice, and the controller the application component keeps.
export { FileTree, type FileTreeProps } from "./FileTree";
export { TagBar } from "./TagEditors";
export { SidebarToast } from "./SidebarToast";
export { SidebarController, type SidebarPort, type SidebarState, type SidebarToast as SidebarToastState } from "./controller";
export type { LinkedFile } from "./linkedTree";
export type { TagIndex } from "./tags";
export { createSidebarController, moveOpenDocument, SidebarMoveToast, SidebarPane, SidebarTagBar, useSidebarController, useSidebarState, type SidebarHooks } from "./appBindings";
