// SPDX-License-Identifier: Apache-2.0
// Runs the UsbBackend contract on the WebUSB backend in Node (scripts/web.sh
// test): the fake navigator.usb of the browser tests, on the virtual chip
// compiled to WebAssembly, lent to the contract module as its bus.
// Env: VELM_FAKECHIP (fakechip.js), VELM_WEB_CONTRACT (contract.js),
// VELM_CONTRACT_FILTER (a gtest filter; optional).
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
globalThis.createFakeChip = require(path.resolve(process.env.VELM_FAKECHIP));
vm.runInThisContext(await readFile(path.join(here, 'fake-usb.js'), 'utf8'), { filename: 'fake-usb.js' });
const fake = globalThis.velmFake;
await fake.ready;

// The page hands the bus's events on through its queue; here they wait for
// the test's side to take them.
const changes = { pending: 0 };
for (const type of ['connect', 'disconnect']) fake.usb.addEventListener(type, () => { changes.pending += 1; });

const script = path.resolve(process.env.VELM_WEB_CONTRACT);
const createContract = require(script);
// Handed over: this emscripten would fetch() a file path, which Node refuses.
const wasmBinary = await readFile(script.replace(/\.js$/, '.wasm'));
const module = await createContract({ usb: fake.usb, velmFake: fake, velmChanges: changes, wasmBinary });
const status = await module.ccall('run_contract', 'number', ['string'], [process.env.VELM_CONTRACT_FILTER || ''], { async: true });
// The fake's message channel would keep Node alive.
process.exit(status);
