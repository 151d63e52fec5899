// SPDX-License-Identifier: Apache-2.0
// The web page's costs, in headless Chromium against the virtual chip of the
// browser tests set to answer at once (scripts/web.sh bench; not a test):
// - a 384 KiB Download into a VelmB200: the page's cost per round trip, that
//   is per await of the core on the bus (the job's wall time less the time
//   spent inside the chip, over the awaits), best of a few runs;
// - the same Download's CPU time in the page (the main thread's task time,
//   through the DevTools protocol) against native velm's (user and system,
//   the whole process) on the same image into a simulated VelmB200, best of a
//   few runs each; both include the virtual chip's own work;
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
    await page.evaluateOnNewDocument(`window.velmFakeModels = [0x413];\n${fakeChip}\n${fakeUsb}`);
    await page.goto(`${origin}/`);
    await page.waitForSelector('body[data-ready="1"]');
    readyMs.push(await page.evaluate(() => performance.now()));
    await page.close();
  }

  // A 384 KiB Download into a VelmB200.
  const image = path.join(folder, 'bench-384k.hex');
  await writeFile(image, hexImage(384 * 1024));
  const perAwait = [];
  const perAwaitBaseline = [];
  const pageCpuMs = [];
  let last = null;
  const downloads = [];
  for (let i = 0; i < runs; i += 1) {
    if (baseline) downloads.push(true);
    downloads.push(false);
  }
  for (const before of downloads) {
    // A context of its own: no service worker or cache of another run's site.
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.evaluateOnNewDocument(`window.velmFakeModels = [0x413]; window.velmFakeWaitMs = 1000;\n${fakeChip}\n${fakeUsb}`);
    await page.evaluateOnNewDocument(countAwaits);
    await page.goto(`${origin}/${before ? 'baseline/' : ''}`);
    await page.waitForSelector('body[data-ready="1"]');
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click(control(1005))]);
    await chooser.accept([image]);
    await page.waitForFunction((field) => document.querySelector(field).value === 'bench-384k.hex', {}, control(1004));
    const devtools = await page.createCDPSession();
    await devtools.send('Performance.enable');
    // The renderer's main thread: its CPU time (ThreadTime), which a loaded
    // machine's waits for a core do not inflate, and its tasks' time.
    const metrics = async () => Object.fromEntries((await devtools.send('Performance.getMetrics')).metrics
      .map((metric) => [metric.name, metric.value]));
    const metricsBefore = await metrics();
    const result = await page.evaluate(async (download) => {
      const stats = window.velmFake.stats;
      stats.transfers = 0;
      stats.chipMs = 0;
      window.velmAwaits = 0;
      const start = performance.now();
      document.querySelector(download).click();
      await new Promise((resolve) => {
        new MutationObserver(() => { if (document.body.dataset.jobsEnded) resolve(); })
          .observe(document.body, { attributes: true });
      });
      return { ms: performance.now() - start, transfers: stats.transfers, chipMs: stats.chipMs, awaits: window.velmAwaits, result: document.body.dataset.lastResult };
    }, control(1002));
    const metricsAfter = await metrics();
    const cpuMs = 1000 * (metricsAfter.ThreadTime - metricsBefore.ThreadTime);
    const taskMs = 1000 * (metricsAfter.TaskDuration - metricsBefore.TaskDuration);
    if (result.result !== '0') throw new Error(`the Download failed (${result.result})`);
    // The chip's time is wall time: on a loaded machine it overstates the
    // chip's CPU, so `cpu` is a lower bound; `cpuAll` keeps the chip's work
    // in, an upper bound.
    const cost = {
      wall: (1000 * (result.ms - result.chipMs)) / result.awaits,
      cpu: (1000 * (cpuMs - result.chipMs)) / result.awaits,
      cpuAll: (1000 * cpuMs) / result.awaits,
    };
    if (before) {
      perAwaitBaseline.push(cost);
    } else {
      last = result;
      perAwait.push(cost);
      pageCpuMs.push({ cpuMs, taskMs, chipMs: result.chipMs });
    }
    await context.close();
  }

  // The same image through native velm into a simulated VelmB200: the
  // process's CPU time, as bash's `times` gives it for its child.
  const nativeCpuMs = [];
  if (existsSync(native)) {
    for (let i = 0; i < runs; i += 1) {
      const out = execFileSync('bash', ['-c', '"$0" --simulate VelmB200 download "$1" >/dev/null; times', native, image], { encoding: 'utf8' });
      const child = out.trim().split('\n')[1].split(/\s+/).map((t) => {
        const [, minutes, seconds] = /^(\d+)m([\d.]+)s$/.exec(t);
        return 60000 * Number(minutes) + 1000 * Number(seconds);
      });
      nativeCpuMs.push(child[0] + child[1]);
    }
  }

  const costLine = (list) => {
    const wall = list.map((c) => c.wall);
    const cpu = list.map((c) => c.cpu);
    const cpuAll = list.map((c) => c.cpuAll);
    return `${Math.min(...wall).toFixed(1)} µs best, ${median(wall).toFixed(1)} µs median of ${runs}; ` +
      `main thread's CPU ${Math.min(...cpu).toFixed(1)} µs best, ${median(cpu).toFixed(1)} µs median ` +
      `(${Math.min(...cpuAll).toFixed(1)} / ${median(cpuAll).toFixed(1)} µs with the chip's work in)`;
  };
  console.log(`site, gzipped:                 ${(gzipped / 1024).toFixed(0)} KiB (${(raw / 1024).toFixed(0)} KiB raw)`);
  console.log(`page ready (median of ${runs}):     ${median(readyMs).toFixed(0)} ms`);
  console.log(`384 KiB Download, VelmB200:    ${last.ms.toFixed(0)} ms, ${last.chipMs.toFixed(0)} ms of it in the chip; ${last.awaits} round trips (${last.transfers} transfers)`);
  console.log(`page cost per round trip:      ${costLine(perAwait)}`);
  if (baseline) console.log(`  baseline, alternating:       ${costLine(perAwaitBaseline)}`);
  const bestCpu = pageCpuMs.reduce((a, b) => (b.cpuMs < a.cpuMs ? b : a));
  const pageCpu = bestCpu.cpuMs;
  console.log(`page CPU for the Download:     ${pageCpu.toFixed(0)} ms best (${(100 * bestCpu.chipMs / pageCpu).toFixed(0)} % of it in the chip; its tasks took ${bestCpu.taskMs.toFixed(0)} ms), ${median(pageCpuMs.map((r) => r.cpuMs)).toFixed(0)} ms median`);
  if (nativeCpuMs.length) {
    const nativeCpu = Math.min(...nativeCpuMs);
    console.log(`native velm, same Download:    ${nativeCpu.toFixed(0)} ms CPU best, ${median(nativeCpuMs).toFixed(0)} ms median (${native})`);
    console.log(`page CPU / native CPU:         ${(pageCpu / nativeCpu).toFixed(2)}× (best against best)`);
  } else {
    console.log(`native velm: ${native} not built; no CPU ratio`);
  }
} finally {
  await browser.close();
  server.close();
  await rm(folder, { recursive: true });
}
