// Installs the scripted bridge in Node for the unit tests.
import { readFileSync } from "node:fs";
import "./test-bridge.js";

export const contract = JSON.parse(readFileSync(new URL("../fixtures/commands.json", import.meta.url), "utf8"));

export function useBridge(scenario = {}) {
  return globalThis.installTestBridge({ contract, ...scenario });
}
