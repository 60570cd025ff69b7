import type { StringTable } from "../../base/i18n";

export const REACT_STRINGS = {
  reactCompiling: ["正在编译预览…", "Compiling preview…"],
  reactCompileFail: ["这个组件无法渲染成网页（切到「源码」可查看和编辑）", "Can't render this component to a web page (switch to Source to view/edit)"],
} as const satisfies StringTable;
