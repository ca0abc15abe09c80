// The installer shell's page bridge. The shell serves it itself as /bridge.js (it is no part
// of this build), so its interface is written down in the contract.
// @ts-expect-error The module exists only at run time.
import * as shell from '/bridge.js';
import type { Bridge } from './contract';

export const bridge: Bridge = shell;
