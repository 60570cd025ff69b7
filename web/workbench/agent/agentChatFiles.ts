import { invokeCommand } from "../../base/ipc";
import { AgentChat } from "./agentChat";

// The chat files of the data folder, as the panel and the round button read and write them.
export function agentChatFiles(): AgentChat {
  return new AgentChat({
    readAppData: (name) => invokeCommand<string | null>("read_app_data", { name }).then((v) => (typeof v === "string" ? v : "")),
    writeAppData: (name, content) => invokeCommand("write_app_data", { name, content }).then(() => undefined),
    now: () => Date.now(),
  });
}
