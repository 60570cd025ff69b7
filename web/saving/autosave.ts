import { nfc, readLocal, writeLocal } from "./storage";

// Source auto-save preferences and the pacing of draft protection.

export type AutosaveScope = "vesk-created" | "external";

export const fileAutosaveKey = (path: string) => "vesk.source-autosave.v1:" + encodeURIComponent(nfc(path));
export const autosaveDefaultKey = (scope: AutosaveScope) => "vesk.source-autosave-global.v1:" + scope;

function readOnOff(key: string, fallback: boolean): boolean {
  const v = readLocal(key);
  return v === "on" ? true : v === "off" ? false : fallback;
}

export function readFileAutosave(path: string, fallback: boolean): boolean {
  return readOnOff(fileAutosaveKey(path), fallback);
}

export function writeFileAutosave(path: string, on: boolean): boolean {
  return writeLocal(fileAutosaveKey(path), on ? "on" : "off");
}

export function readAutosaveDefault(scope: AutosaveScope, fallback: boolean): boolean {
  return readOnOff(autosaveDefaultKey(scope), fallback);
}

export function writeAutosaveDefault(scope: AutosaveScope, on: boolean): boolean {
  return writeLocal(autosaveDefaultKey(scope), on ? "on" : "off");
}

export function autosaveOnAfterFirstSave(input: { origin: AutosaveScope; hasCompletedFirstExplicitSave: boolean }): boolean {
  return input.origin === "vesk-created" && input.hasCompletedFirstExplicitSave;
}

export interface AutosaveDecisionInput {
  event?: string;
  nowMs: number;
  lastInputAtMs: number;
  pendingSinceMs: number;
  debounceMs: number;
  maxIntervalMs: number;
}

export interface AutosaveDecision {
  shouldFlush: boolean;
  reason: "lifecycle" | "max-interval" | "debounce" | "none";
  dueInMs: number;
}

export function autosaveDecision(input: AutosaveDecisionInput): AutosaveDecision {
  if (input.event !== undefined && input.event !== "timer") return { shouldFlush: true, reason: "lifecycle", dueInMs: 0 };
  const debounceLeft = Math.max(0, input.lastInputAtMs + input.debounceMs - input.nowMs);
  const maxLeft = Math.max(0, input.pendingSinceMs + input.maxIntervalMs - input.nowMs);
  if (maxLeft === 0) return { shouldFlush: true, reason: "max-interval", dueInMs: 0 };
  if (debounceLeft === 0) return { shouldFlush: true, reason: "debounce", dueInMs: 0 };
  return { shouldFlush: false, reason: "none", dueInMs: Math.min(debounceLeft, maxLeft) };
}
