import type { Translator } from "../../base/i18n";
import { isWindowsPlatform } from "../../base/platform";

// The line the user hands to an agent so that it connects: the installed connect script of this platform.
export function connectLine(t: Translator): string {
  return isWindowsPlatform() ? t("agentConnectCmdWin") : t("agentConnectCmd");
}
