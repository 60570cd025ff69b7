import type { Translator } from "../base/i18n";

export function menuLabels(t: Translator) {
  return {
    file: t("menuFile"),
    view: t("menuView"),
    edit: t("menuEdit"),
    window: t("menuWindow"),
    help: t("menuHelp"),
    newDoc: t("menuNew"),
    open: t("menuOpen"),
    save: t("menuSave"),
    saveAs: t("menuSaveAs"),
    closeFile: t("menuCloseFile"),
    checkUpdate: t("menuCheckUpdate"),
    toggleEdit: t("menuToggleEdit"),
    toggleSource: t("menuToggleSource"),
  };
}
