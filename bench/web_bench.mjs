// SPDX-License-Identifier: Apache-2.0
// The web page's costs, in headless Chromium against the virtual chip of the
// browser tests set to answer at once (scripts/web.sh bench; not a test):
// - a 384 KiB Download into a VelmB200: the main thread's CPU time (through
//   the DevTools protocol), best of a few runs, raw and less the fake's share.
//   The fake (fake-usb.js and the virtual chip) stands in for the browser's
//   USB service and a board, so it is no cost of the page: its share of the
//   busy samples comes from CPU profiles of further runs. Garbage collection
//   and the renderer's own work stay charged to the page;
// - the same per round trip, that is per await of the core on the bus, and
//   in wall time less the time spent inside the chip's calls;
// - native velm's CPU time (user and system, the whole process) on the same
//   image into a simulated VelmB200, and, where perf works, the share of its
//   samples in the simulated bus and chip, and in the job itself; the ratio
//   raw (both sides with their chips), separated (both without), and of the
//   jobs alone (native's process start and image reading left out too);
// - the site's size as transferred, every file gzipped;
// - the time until the page is ready, from a local server, median of a few loads.
// VELM_NATIVE names the velm to compare with (default build/src/velm).
// VELM_WEB_BASELINE names another built site (an earlier version): its
// Downloads then alternate with this one's, for a before/after in one run.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { readFile, readdir, writeFile, mkdtemp, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { gzipSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');
const puppeteer = createRequire(path.join(repo, 'tests/web/package.json'))('puppeteer-core');
const site = process.env.VELM_WEB_SITE || path.join(repo, 'build-web/site');
const fakeChip = await readFile(process.env.VELM_FAKECHIP || path.join(repo, 'build-web/tests/web/fakechip.js'), 'utf8');
const fakeUsb = await readFile(path.join(repo, 'tests/web/fake-usb.js'), 'utf8');
const runs = Number(process.env.VELM_BENCH_RUNS || 5);
const native = process.env.VELM_NATIVE || path.join(repo, 'build/src/velm');
const baseline = process.env.VELM_WEB_BASELINE || null;
const control = (id) => `[data-control-id="${id}"]`;

// An Intel HEX file of `size` pattern bytes at 0x08000000.
function hexImage(size) {
  const lines = [':020000040800F2'];
  const record = (address, type, bytes) => {
    const body = [bytes.length, (address >> 8) & 0xff, address & 0xff, type, ...bytes];
    const sum = (0x100 - (body.reduce((a, b) => a + b, 0) & 0xff)) & 0xff;
    return `:${[...body, sum].map((b) => b.toString(16).padStart(2, '0').toUpperCase()).join('')}`;
  };
  let seed = 0x2545f491;
  for (let offset = 0; offset < size; offset += 16) {
    if (offset && offset % 0x10000 === 0) lines.push(record(0, 4, [0x08, offset >> 16]));
    const bytes = [];
    for (let i = 0; i < 16; i += 1) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      bytes.push(seed >>> 24);
    }
    lines.push(record(offset & 0xffff, 0, bytes));
  }
  lines.push(':00000001FF');
  return `${lines.join('\n')}\n`;
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css', '.json': 'application/json' };
// The baseline site, if any, under /baseline/.
const server = createServer(async (request, response) => {
  let name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
  let root = site;
  if (baseline && name.startsWith('/baseline/')) {
    root = baseline;
    name = name.slice('/baseline'.length);
  }
  name = name.replace(/^\/$/, '/index.html');
  const file = path.join(root, path.normalize(name));
  try {
    const body = await readFile(file);
    response.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
    response.end(body);
  } catch {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await puppeteer.launch({
  executablePath: process.env.CHROME || '/usr/bin/chromium-headless-shell',
  headless: 'shell',
  args: ['--no-sandbox', '--disable-gpu'],
});
const folder = await mkdtemp(path.join(tmpdir(), 'velm-web-bench-'));
// Counts the core's awaits on the bus (a transfer, or an OUT and IN pair):
// the module factory is wrapped as velm.js defines it.
function countAwaits() {
  let factory;
  window.velmAwaits = 0;
  Object.defineProperty(window, 'createVelm', {
    configurable: true,
    get: () => factory,
    set(create) {
      factory = (options) => create(options).then((module) => {
        for (const name of ['transfer', 'exchange']) {
          const call = module.velmUsb[name];
          module.velmUsb[name] = (...args) => { window.velmAwaits += 1; return call(...args); };
        }
        return module;
      });
    },
  });
}
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// The fake's scripts are named, so that a profile tells their time apart.
const fakeScripts = (models) => [
  `window.velmFakeModels = ${JSON.stringify(models)}; window.velmFakeWaitMs = 1000;\n${fakeChip}\n//# sourceURL=fakechip.js`,
  `${fakeUsb}\n//# sourceURL=fake-usb.js`,
];
// A CPU profile's busy samples, by whose they are: the fake's (its scripts,
// the virtual chip's WebAssembly, compiled from memory so its address is
// wasm://, and what they call without a script of its own: builtins, calls
// into wasm), the module's WebAssembly (the core, with ASYNCIFY's
// unwinding), the page's JavaScript (usb.js and the module's glue, app.js),
// garbage collection and the renderer's own work. The last two stay the
// page's. Shares of all busy samples.
function sharesOf(profile) {
  const parent = new Map();
  for (const node of profile.nodes) for (const child of node.children || []) parent.set(child, node.id);
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const kinds = new Map();
  const kindOf = (id) => {
    if (kinds.has(id)) return kinds.get(id);
    const { url, functionName } = byId.get(id).callFrame;
    let kind = 'renderer';
    if (url) {
      if (/(^|\/)(fake-usb|fakechip)\.js$/.test(url) || url.startsWith('wasm://')) kind = 'fake';
      else kind = url.endsWith('.wasm') ? 'wasm' : 'js';
    } else if (functionName === '(garbage collector)') {
      kind = 'gc';
    } else if (!functionName.startsWith('(') && parent.has(id)) {
      kind = kindOf(parent.get(id));
    }
    kinds.set(id, kind);
    return kind;
  };
  const counts = { fake: 0, wasm: 0, js: 0, gc: 0, renderer: 0 };
  let busy = 0;
  for (const id of profile.samples) {
    if (byId.get(id).callFrame.functionName === '(idle)') continue;
    busy += 1;
    counts[kindOf(id)] += 1;
  }
  for (const kind of Object.keys(counts)) counts[kind] = busy ? counts[kind] / busy : 0;
  return counts;
}

// Shares of native velm's samples, through perf: those with a frame of the
// simulated bus or chip on their stack, and those of the job itself
// (JobRunner::RunJob) without such a frame. The process's other time
// (loading and relocating, reading the image, exit) has no counterpart in the
// page's Download, which is timed from the click with the image read before.
// Null without a usable perf.
function nativeShares(image) {
  const data = path.join(folder, 'perf.data');
  try {
    execFileSync('perf', ['record', '-q', '-F', '10000', '--call-graph', 'dwarf', '-o', data, '--', native,
      '--simulate', 'VelmB200', 'download', image], { stdio: 'ignore' });
    const script = execFileSync('perf', ['script', '-i', data, '-F', 'ip,sym'],
      { encoding: 'utf8', maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', 'ignore'] });
    let samples = 0;
    let sim = 0;
    let job = 0;
    for (const stack of script.split(/\n\s*\n/)) {
      if (!stack.trim()) continue;
      samples += 1;
      if (/velm::sim::/.test(stack)) sim += 1;
      else if (/JobRunner::RunJob/.test(stack)) job += 1;
    }
    return samples ? { sim: sim / samples, job: job / samples } : null;
  } catch {
    return null;
  }
}

// One Download of the image in a fresh context, from this site or the baseline.
async function download(before, profiled) {
  // A context of its own: no service worker or cache of another run's site.
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    for (const script of fakeScripts([0x413])) await page.evaluateOnNewDocument(script);
    await page.evaluateOnNewDocument(countAwaits);
    await page.goto(`${origin}/${before ? 'baseline/' : ''}`);
    await page.waitForSelector('body[data-ready="1"]');
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click(control(1005))]);
    await chooser.accept([path.join(folder, 'bench-384k.hex')]);
    await page.waitForFunction((field) => document.querySelector(field).value === 'bench-384k.hex', {}, control(1004));
    const devtools = await page.createCDPSession();
    await devtools.send('Performance.enable');
    if (profiled) {
      await devtools.send('Profiler.enable');
      await devtools.send('Profiler.setSamplingInterval', { interval: 200 });
      await devtools.send('Profiler.start');
    }
    // The renderer's main thread: its CPU time (ThreadTime), which a loaded
    // machine's waits for a core do not inflate, and its tasks' time.
    const metrics = async () => Object.fromEntries((await devtools.send('Performance.getMetrics')).metrics
      .map((metric) => [metric.name, metric.value]));
    const metricsBefore = await metrics();
    const result = await page.evaluate(async (button) => {
      const stats = window.velmFake.stats;
      stats.transfers = 0;
      stats.chipMs = 0;
      window.velmAwaits = 0;
      const start = performance.now();
      document.querySelector(button).click();
      await new Promise((resolve) => {
        new MutationObserver(() => { if (document.body.dataset.jobsEnded) resolve(); })
          .observe(document.body, { attributes: true });
      });
      return { ms: performance.now() - start, transfers: stats.transfers, chipMs: stats.chipMs, awaits: window.velmAwaits, result: document.body.dataset.lastResult };
    }, control(1002));
    const metricsAfter = await metrics();
    if (result.result !== '0') throw new Error(`the Download failed (${result.result})`);
    result.cpuMs = 1000 * (metricsAfter.ThreadTime - metricsBefore.ThreadTime);
    result.taskMs = 1000 * (metricsAfter.TaskDuration - metricsBefore.TaskDuration);
    if (profiled) result.shares = sharesOf((await devtools.send('Profiler.stop')).profile);
    return result;
  } finally {
    await context.close();
  }
}

try {
  // The site as transferred.
  let gzipped = 0;
  let raw = 0;
  for (const name of await readdir(site)) {
    const bytes = await readFile(path.join(site, name));
    raw += bytes.length;
    gzipped += gzipSync(bytes, { level: 9 }).length;
  }

  // Time until ready: navigation start to the page's ready mark.
  const readyMs = [];
  for (let i = 0; i < runs; i += 1) {
    const page = await browser.newPage();
    for (const script of fakeScripts([0x413])) await page.evaluateOnNewDocument(script);
    await page.goto(`${origin}/`);
    await page.waitForSelector('body[data-ready="1"]');
    readyMs.push(await page.evaluate(() => performance.now()));
    await page.close();
  }

  // A 384 KiB Download into a VelmB200: runs without the profiler for the
  // CPU time, then runs with it for the share of that time spent in the fake
  // (each alternating with the baseline's, if any).
  const image = path.join(folder, 'bench-384k.hex');
  await writeFile(image, hexImage(384 * 1024));
  const sides = baseline ? [true, false] : [false];
  const measured = { true: [], false: [] };
  const shares = { true: [], false: [] };
  let last = null;
  for (const profiled of [false, true]) {
    for (let i = 0; i < runs; i += 1) {
      for (const before of sides) {
        const run = await download(before, profiled);
        if (profiled) {
          shares[before].push(run.shares);
        } else {
          measured[before].push(run);
          if (!before) last = run;
        }
      }
    }
  }

  // The same image through native velm into a simulated VelmB200: the
  // process's CPU time, as bash's `times` gives it for its child.
  const nativeCpuMs = [];
  let nativeShare = null;
  // A run takes a few tens of ms, so a loaded machine's noise weighs more on
  // it: more runs for its best.
  const nativeRuns = Math.max(20, runs);
  if (existsSync(native)) {
    for (let i = 0; i < nativeRuns; i += 1) {
      const out = execFileSync('bash', ['-c', '"$0" --simulate VelmB200 download "$1" >/dev/null; times', native, image], { encoding: 'utf8' });
      const child = out.trim().split('\n')[1].split(/\s+/).map((t) => {
        const [, minutes, seconds] = /^(\d+)m([\d.]+)s$/.exec(t);
        return 60000 * Number(minutes) + 1000 * Number(seconds);
      });
      nativeCpuMs.push(child[0] + child[1]);
    }
    const shareRuns = [0, 1, 2].map(() => nativeShares(image)).filter((share) => share !== null);
    if (shareRuns.length) {
      nativeShare = { sim: median(shareRuns.map((r) => r.sim)), job: median(shareRuns.map((r) => r.job)) };
    }
  }

  const ms = (value) => `${value.toFixed(0)} ms`;
  const us = (value) => `${value.toFixed(1)} µs`;
  const pct = (share) => `${(100 * share).toFixed(0)} %`;
  // One side's figures: the best run's CPU time, and the fake's median share
  // of the main thread's busy time taken off it.
  const summary = (before) => {
    const list = measured[before];
    const best = list.reduce((a, b) => (b.cpuMs < a.cpuMs ? b : a));
    const share = median(shares[before].map((r) => r.fake));
    const part = (kind) => median(shares[before].map((r) => r[kind]));
    const wall = list.map((r) => (1000 * (r.ms - r.chipMs)) / r.awaits);
    return {
      best,
      share,
      cpu: best.cpuMs,
      own: best.cpuMs * (1 - share),
      medianCpu: median(list.map((r) => r.cpuMs)),
      perAwait: (1000 * best.cpuMs) / best.awaits,
      ownPerAwait: (1000 * best.cpuMs * (1 - share)) / best.awaits,
      wallBest: Math.min(...wall),
      wallMedian: median(wall),
      parts: `module's wasm ${pct(part('wasm'))}, page's JavaScript ${pct(part('js'))}, garbage collection ${pct(part('gc'))}, renderer ${pct(part('renderer'))}`,
    };
  };
  const now = summary(false);
  console.log(`site, gzipped:                 ${(gzipped / 1024).toFixed(0)} KiB (${(raw / 1024).toFixed(0)} KiB raw)`);
  console.log(`page ready (median of ${runs}):     ${median(readyMs).toFixed(0)} ms`);
  console.log(`384 KiB Download, VelmB200:    ${ms(last.ms)} wall, ${ms(last.chipMs)} of it inside the fake chip's calls; ${last.awaits} round trips (${last.transfers} transfers)`);
  const lines = (label, side) => {
    console.log(`${label} main thread's CPU for the Download, best of ${runs}: ${ms(side.cpu)} raw (median ${ms(side.medianCpu)}; tasks ${ms(side.best.taskMs)}), ` +
      `the fake's share ${pct(side.share)} (median of ${runs} profiles), ${ms(side.own)} the page's own`);
    console.log(`${label} the busy samples besides the fake's: ${side.parts}`);
    console.log(`${label} per round trip: CPU ${us(side.perAwait)} raw, ${us(side.ownPerAwait)} the page's own; ` +
      `wall less the chip's calls ${us(side.wallBest)} best, ${us(side.wallMedian)} median`);
  };
  lines('page:    ', now);
  if (baseline) lines('baseline:', summary(true));
  if (nativeCpuMs.length) {
    const nativeCpu = Math.min(...nativeCpuMs);
    const chip = nativeShare === null ? 'its simulated chip\'s share not measured (no usable perf)'
      : `its simulated chip's share ${pct(nativeShare.sim)}, its job without them ${pct(nativeShare.job)} (perf, median of 3)`;
    console.log(`native velm, same Download:    ${ms(nativeCpu)} CPU best of ${nativeRuns}, ${ms(median(nativeCpuMs))} median; ${chip} (${native})`);
    console.log(`page / native, raw (both with their chips, native's whole process):  ${(now.cpu / nativeCpu).toFixed(2)}×`);
    if (nativeShare !== null) {
      const withoutChip = nativeCpu * (1 - nativeShare.sim);
      const jobOnly = nativeCpu * nativeShare.job;
      console.log(`page / native, separated (both without their chips):                 ${(now.own / withoutChip).toFixed(2)}× (${ms(now.own)} / ${ms(withoutChip)})`);
      console.log(`page / native, jobs alone: the page's own, its backend in, / native's job without its simulated bus and chip: ${(now.own / jobOnly).toFixed(1)}× (${ms(now.own)} / ${jobOnly.toFixed(1)} ms)`);
    }
  } else {
    console.log(`native velm: ${native} not built; no CPU ratio`);
  }
} finally {
  await browser.close();
  server.close();
  await rm(folder, { recursive: true });
}
