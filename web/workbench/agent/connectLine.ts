import { fill, type Translator } from "../../base/i18n";
import { isWindowsPlatform } from "../../base/platform";
import { startValues } from "../../base/startValues";

// Where a system-wide install puts the tool, named when the program does not say where it runs from.
const INSTALLED_CLI_DIR = "/opt/tavren-vesk/vesk-cli";

// A path as one word of a POSIX shell line: the line is pasted into an agent's shell as it stands.
export function shellWord(path: string): string {
  return /^[A-Za-z0-9_@%+=:,./-]+$/.test(path) ? path : `'${path.replace(/'/g, "'\\''")}'`;
}

// The line the user hands to an agent so that it connects: the connect script beside the running program.
export function connectLine(t: Translator, cliDir = startValues().cliDir ?? INSTALLED_CLI_DIR): string {
  if (isWindowsPlatform()) return t("agentConnectCmdWin");
  return fill(t("agentConnectCmd"), { script: shellWord(`${cliDir}/connect.sh`) });
}
