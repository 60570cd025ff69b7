import { useSyncExternalStore } from "react";
import type { SaveController, SaveUiState } from "../saveController";

export function useSaveState(controller: SaveController): SaveUiState {
  return useSyncExternalStore(controller.subscribe, controller.getState);
}

// A pair of inline texts, Chinese first, picked by the interface language.
export function pickText(lang: string, zh: string, en: string): string {
  return lang === "en" ? en : zh;
}
