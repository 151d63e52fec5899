// SPDX-License-Identifier: Apache-2.0
// The web page in headless Chromium, against a fake navigator.usb backed by
// the virtual chip compiled to WebAssembly (fake-usb.js over fakechip.js).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFile, mkdtemp, readdir, rm, truncate, writeFile, unlink } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const site = process.env.VELM_WEB_SITE || path.join(repo, 'build-web/site');
const fakeChip = await readFile(process.env.VELM_FAKECHIP || path.join(repo, 'build-web/tests/web/fakechip.js'), 'utf8');
const fakeUsb = await readFile(path.join(here, 'fake-usb.js'), 'utf8');
const sampleHex = path.join(repo, 'examples/blinky-velma100.hex');
const sampleBin = await readFile(path.join(repo, 'examples/blinky-velma100.bin'));
const VelmA100 = 0x448;
const VelmB200 = 0x413;
const flashBase = 0x08000000;

let server;
let origin;
let browser;

const types = {
  '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css',
  '.json': 'application/json', '.webmanifest': 'application/manifest+json', '.svg': 'image/svg+xml',
};

// The site on 127.0.0.1 (a secure context), on a port of its own.
async function serveSite() {
  const listener = createServer(async (request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname).replace(/\/$/, '/index.html');
    const file = path.join(site, path.normalize(name));
    if (!file.startsWith(site) || !existsSync(file)) { response.writeHead(404); response.end(); return; }
    response.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
    response.end(await readFile(file));
  });
  await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
  return listener;
}

before(async () => {
  server = await serveSite();
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await puppeteer.launch({
    executablePath: process.env.CHROME || '/usr/bin/chromium-headless-shell',
    headless: 'shell',
    args: ['--no-sandbox', '--disable-gpu'],
  });
});

after(async () => {
  await browser?.close();
  server?.closeAllConnections();
  server?.close();
});

// A page with the fake bus holding chips of `models` (none: no navigator.usb
// at all). `granted`: the positions of the boards the page may see at first
// (all of them unless given); the others wait for "Add a board…".
async function openPage(models, { webUsb = true, at = origin, granted } = {}) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  if (webUsb) {
    const grants = granted ? `window.velmFakeGranted = ${JSON.stringify(granted)};\n` : '';
    await page.evaluateOnNewDocument(`window.velmFakeModels = ${JSON.stringify(models)};\n${grants}${fakeChip}\n${fakeUsb}`);
  } else {
    await page.evaluateOnNewDocument(() => { delete Navigator.prototype.usb; });
  }
  await page.goto(`${at}/`);
  if (webUsb) await page.waitForSelector('body[data-ready="1"]');
  page.errors = errors;
  return page;
}

const control = (id) => `[data-control-id="${id}"]`;
const logText = (page) => page.$eval(control(1013), (log) => log.value);
const logLines = async (page) => (await logText(page)).split(/\r?\n/).filter((line) => line !== '');
const barCaption = (page) => page.$eval(`${control(1011)} .under`, (span) => span.textContent);
const jobsEnded = (page) => page.evaluate(() => Number(document.body.dataset.jobsEnded || 0));

async function waitForJobs(page, count) {
  await page.waitForFunction((n) => Number(document.body.dataset.jobsEnded || 0) >= n, { timeout: 60000 }, count);
}

// A BIN file asks for its address and size; the proposed ones are taken.
async function openImage(page, file) {
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click(control(1005))]);
  await chooser.accept([file]);
  if (file.endsWith('.bin')) await clickInDialog(page, 1);
  await page.waitForFunction((id, name) => document.querySelector(`[data-control-id="${id}"]`).value === name, {}, 1004, path.basename(file));
}

async function clickInDialog(page, id) {
  const selector = `dialog[open] ${control(id)}`;
  await page.waitForSelector(selector);
  await page.click(selector);
}

test('a browser without WebUSB shows one line naming the browsers that work, and no dialog', async () => {
  const page = await openPage([], { webUsb: false });
  const line = await page.$eval('#unsupported', (p) => (p.hidden ? '' : p.textContent));
  assert.match(line, /WebUSB.*Chrome, Edge or Opera/);
  assert.equal(await page.$eval('#window', (w) => w.hidden), true);
  await page.close();
});

test('every control of the main dialog carries its template id', async () => {
  const page = await openPage([VelmA100]);
  const ids = await page.$$eval('#main-dialog [data-control-id]', (all) => all.map((e) => Number(e.dataset.controlId)));
  assert.deepEqual(ids.sort((a, b) => a - b),
    [1000, 1001, 1002, 1003, 1004, 1005, 1009, 1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1030, 1031, 1032, 1033]);
  assert.match(await page.title(), /^Velm Dfu Tool V\d/);
  await page.close();
});

// The Windows resource scripts are the templates every view copies: each
// dialog's size in dialog units, and each control's id, place, size and text.
async function readTemplates() {
  const folder = path.join(repo, 'src/win32');
  const ids = { IDOK: 1, IDCANCEL: 2, IDC_STATIC: -1 };
  for (const [, name, value] of (await readFile(path.join(folder, 'ResourceIds.h'), 'utf8')).matchAll(/^#define (\w+) (\d+)$/gm)) {
    ids[name] = Number(value);
  }
  const templates = {};
  for (const file of (await readdir(folder)).filter((name) => name.endsWith('.rc'))) {
    let current = null;
    for (const line of (await readFile(path.join(folder, file), 'utf8')).split(/\r?\n/)) {
      const head = line.match(/^(\w+) DIALOGEX \d+, \d+, (\d+), (\d+)/);
      if (head) { current = templates[head[1]] = { w: Number(head[2]), h: Number(head[3]), controls: [] }; continue; }
      if (!current) continue;
      const caption = line.match(/^CAPTION "(.*)"/);
      if (caption) current.caption = caption[1];
      const font = line.match(/^FONT \d+, "(.*?)"/);
      if (font) current.font = font[1];
      const statement = line.match(/^\s+(LTEXT|PUSHBUTTON|DEFPUSHBUTTON|GROUPBOX|EDITTEXT|COMBOBOX|CONTROL)\s+(.*)$/);
      if (!statement) { if (/^END/.test(line)) current = null; continue; }
      const fields = statement[2].match(/"[^"]*"|[^,]+/g).map((f) => f.trim());
      const text = fields[0].startsWith('"') ? fields.shift().slice(1, -1) : null;
      const id = ids[fields.shift()];
      if (statement[1] === 'CONTROL') fields.splice(0, 2); // class and style
      const [x, y, w, h] = fields.slice(0, 4).map(Number);
      assert.ok(id !== undefined && [x, y, w, h].every(Number.isInteger), `${file}: ${line}`);
      current.controls.push({ kind: statement[1], text, id, x, y, w, h });
    }
  }
  return templates;
}

// Opens each dialog in the page and reads it: its size in dialog units, its
// caption, and each control's template id, place, size and text; also where
// each control's text ends and which group frame holds it.
async function readPageDialog(page, selector) {
  return page.$eval(selector, (dialog) => {
    const client = dialog.classList.contains('client') ? dialog : dialog.querySelector('.client');
    const units = (element) => ['--x', '--y', '--w', '--h'].map((name) => Number(element.style.getPropertyValue(name)));
    const box = (element) => element.getBoundingClientRect();
    const textEnd = (element) => {
      let end = -Infinity;
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        end = Math.max(end, range.getBoundingClientRect().right);
      }
      return end;
    };
    const placed = [...client.children].filter((element) => element.style.getPropertyValue('--x') !== '');
    const frames = placed.filter((element) => element.matches('fieldset'));
    const controls = placed.map((element) => {
      const own = element.matches('[data-control-id]') ? element : element.querySelector('[data-control-id]');
      const [x, y, w, h] = units(element);
      // The innermost frame that holds the control's top-left corner.
      const holder = frames.filter((frame) => frame !== element && box(frame).left <= box(element).left
        && box(frame).top <= box(element).top && box(frame).right >= box(element).left && box(frame).bottom >= box(element).top)
        .sort((a, b) => box(a).width - box(b).width)[0];
      return {
        id: own ? Number(own.dataset.controlId) : -1, x, y, w, h,
        text: (element.matches('input, textarea, select') ? '' : element.textContent).trim(),
        textEnd: element.matches('input, textarea, select') ? -Infinity
          : textEnd(element.matches('fieldset') ? element.querySelector('legend') || element : element),
        frameEnd: holder ? box(holder).right - 1 : box(client).right,
        frameText: holder ? holder.textContent.trim() : 'the dialog',
      };
    });
    const caption = (dialog.closest('.window') || dialog).querySelector('.caption span').textContent;
    return { size: units(client).slice(2), caption, ux: parseFloat(client.style.getPropertyValue('--ux')), controls };
  });
}

function checkAgainstTemplate(name, template, drawn) {
  assert.deepEqual(drawn.size, [template.w, template.h], `${name}: size`);
  assert.ok(drawn.caption.startsWith(template.caption), `${name}: caption ${drawn.caption}`);
  const found = new Set();
  for (const control of template.controls) {
    if (control.id === -1 && !control.text) continue; // a frame without a text
    const match = drawn.controls.find((c) => (control.id === -1 ? c.text === control.text : c.id === control.id));
    assert.ok(match, `${name}: control ${control.id} "${control.text}" is drawn`);
    found.add(match);
    // A combo box's template height is its dropped list's.
    const expected = [control.x, control.y, control.w, control.kind === 'COMBOBOX' ? match.h : control.h];
    assert.deepEqual([match.x, match.y, match.w, match.h], expected, `${name}: control ${control.id} "${control.text}"`);
    if (control.text) assert.equal(match.text, control.text, `${name}: control ${control.id}`);
  }
  // Every text ends inside its group frame (or the dialog), with at least a
  // dialog unit to spare, as the desktop views draw them.
  for (const control of drawn.controls) {
    if (control.textEnd === -Infinity) continue;
    assert.ok(control.textEnd <= control.frameEnd - drawn.ux,
      `${name}: "${control.text}" ends at ${control.textEnd}, past ${control.frameEnd - drawn.ux} in ${control.frameText}`);
  }
}

test('each dialog is drawn from its template: its size, and each control\'s id, place, size and text', async () => {
  const templates = await readTemplates();
  assert.deepEqual(Object.keys(templates).sort(), ['IDD_ABOUTBOX', 'IDD_MAIN', 'IDD_OPTION_BYTES', 'IDD_SET_ADDR_SIZE']);
  const page = await openPage([VelmA100]);
  checkAgainstTemplate('IDD_MAIN', templates.IDD_MAIN, await readPageDialog(page, '#main-dialog'));
  const seen = {};
  const open = async (name, action) => {
    await action();
    const selector = `dialog[open][data-template="${name}"]`;
    await page.waitForSelector(selector);
    const drawn = await readPageDialog(page, selector);
    checkAgainstTemplate(name, templates[name], drawn);
    seen[name] = await page.$$eval(`${selector} [data-control-id]`, (all) => [...new Set(all.map((e) => Number(e.dataset.controlId)))].sort((a, b) => a - b));
    return drawn;
  };
  const closed = () => page.waitForFunction(() => !document.querySelector('dialog[open]'));

  const about = await open('IDD_ABOUTBOX', () => page.click('#about'));
  assert.match(about.controls.find((c) => c.id === 1021).text, /^VelmVovOvav, Version \d/);
  assert.equal(about.controls.find((c) => c.id === 1022).text, 'Boot-ROM flash programmer');
  await page.keyboard.press('Escape');
  await closed();

  // A BIN file asks for its address and size; Enter in a field takes them.
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click(control(1005))]);
  await chooser.accept([path.join(repo, 'examples/blinky-velma100.bin')]);
  await open('IDD_SET_ADDR_SIZE', async () => {});
  assert.equal(await page.evaluate(() => document.activeElement.dataset.controlId), '1013');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.controlId), '1014');
  await page.keyboard.press('Enter');
  await closed();
  await page.waitForFunction((id) => document.querySelector(`[data-control-id="${id}"]`).value === 'blinky-velma100.bin', {}, 1004);

  await open('IDD_OPTION_BYTES', () => page.click(control(1014)));
  // The first field is selected, its description shown below the grid.
  assert.equal(await page.$eval('dialog[open] tr.selected td', (cell) => cell.textContent), 'RDP');
  assert.match(await page.$eval(`dialog[open] ${control(1101)}`, (d) => d.textContent), /^RDP.*\S/s);
  await page.keyboard.press('Escape');
  await closed();

  assert.deepEqual(seen, {
    IDD_ABOUTBOX: [1, 1020, 1021, 1022],
    IDD_SET_ADDR_SIZE: [1, 2, 1013, 1014],
    IDD_OPTION_BYTES: [1, 2, 1100, 1101, 1102, 1103],
  });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a Download of the sample into each model ends in PASS with flash equal to the image', async () => {
  for (const model of [VelmA100, VelmB200]) {
    const page = await openPage([model]);
    const entries = await page.$$eval(`${control(1000)} option`, (options) => options.map((o) => o.textContent));
    assert.equal(entries.length, 1);
    assert.match(entries[0], model === VelmA100 ? /VelmA100/ : /VelmB200/);
    await openImage(page, sampleHex);
    await page.click(control(1002));
    await waitForJobs(page, 1);
    const log = await logText(page);
    assert.equal(await barCaption(page), 'PASS', log);
    assert.match(log, /^Start /);
    const flash = await page.evaluate((a, n) => window.velmFake.peek(0, a, n), flashBase, sampleBin.length);
    assert.deepEqual(Buffer.from(flash), sampleBin);
    assert.deepEqual(page.errors, []);
    // The picture for the README (scripts/web.sh shot).
    if (process.env.VELM_WEB_SHOT && model === VelmA100) {
      await (await page.$('#window')).screenshot({ path: process.env.VELM_WEB_SHOT });
    }
    await page.close();
  }
});

// A first visit: no board granted yet. The page says what to do, "Add a
// board…" works on the empty list (the chooser grants the board) and stays
// off only while a job runs.
test('a first visit with no board granted adds one with "Add a board…" and downloads to PASS', async () => {
  const page = await openPage([VelmA100], { granted: [] });
  // The hint's text, and how many lines it takes.
  const hint = () => page.$eval('#first-board', (p) => {
    const range = document.createRange();
    range.selectNodeContents(p);
    return p.hidden ? '' : `${p.textContent} (${new Set([...range.getClientRects()].map((r) => r.top)).size} line)`;
  });
  const disabled = (selector) => page.$eval(selector, (element) => element.disabled);
  assert.equal(await page.$eval(control(1000), (list) => list.options.length), 0);
  assert.equal(await hint(), 'Put the board in boot-ROM mode, plug it in, then click “Add a board…”. (1 line)');
  assert.equal(await disabled('#add-board'), false);
  assert.equal(await disabled(control(1002)), true);
  if (process.env.VELM_WEB_SHOT_EMPTY) {
    await (await page.$('#window')).screenshot({ path: process.env.VELM_WEB_SHOT_EMPTY });
  }
  await page.click('#add-board');
  await page.waitForFunction((id) => document.querySelector(`[data-control-id="${id}"]`).options.length === 1, {}, 1000);
  assert.match(await page.$eval(control(1000), (list) => list.options[0].textContent), /VelmA100/);
  assert.equal(await hint(), '');
  assert.equal(await disabled(control(1002)), false);

  await openImage(page, sampleHex);
  await page.evaluate(() => window.velmFake.holdAfter(60));
  await page.click(control(1002));
  await page.waitForFunction(() => window.velmFake.holding());
  assert.equal(await disabled('#add-board'), true);
  await page.evaluate(() => window.velmFake.release());
  await waitForJobs(page, 1);
  assert.equal(await barCaption(page), 'PASS', await logText(page));
  assert.equal(await disabled('#add-board'), false);
  const flash = await page.evaluate((a, n) => window.velmFake.peek(0, a, n), flashBase, sampleBin.length);
  assert.deepEqual(Buffer.from(flash), sampleBin);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A file the browser cannot read ends the choice with one line naming the
// file and why; the page goes on answering, and the next file opens.
test('a file the browser cannot read is named in one log line, and a good file opens after it', async () => {
  const folder = await mkdtemp(path.join(tmpdir(), 'velm-web-'));
  const cases = [
    // name, how it is made unreadable, the log line
    ['huge.hex', async (file) => { await truncate(file, 3 * 1024 ** 3); },
      'The browser cannot read huge.hex: it is 3 GiB, more than the 256 MiB the page reads.'],
    ['gone.hex', async (file) => { await unlink(file); },
      'The browser cannot read gone.hex: it was moved or removed after it was chosen.'],
  ];
  try {
    for (const [name, spoil, line] of cases) {
      const page = await openPage([VelmA100]);
      const file = path.join(folder, name);
      await writeFile(file, await readFile(sampleHex));
      const [chooser] = await Promise.all([page.waitForFileChooser(), page.click(control(1005))]);
      await spoil(file);
      await chooser.accept([file]);
      await page.waitForFunction((id) => document.querySelector(`[data-control-id="${id}"]`).value.length > 0, {}, 1013);
      assert.deepEqual(await logLines(page), [line], name);
      assert.equal(await page.$eval(control(1004), (field) => field.value), '', name);
      await openImage(page, sampleHex);
      assert.match((await logLines(page)).at(-1), /^Application addresss 0x08000000, checksum 0x[0-9A-F]{8}\.$/, name);
      assert.deepEqual(page.errors, [], name);
      await page.close();
    }
  } finally {
    await rm(folder, { recursive: true });
  }
});

// A failure's caption is longer than the bar: it keeps its start and ends
// in "…", and the bar's tooltip holds the whole text.
test('a caption too long for the bar ends in "…" with the whole text in its tooltip', async () => {
  const page = await openPage([VelmA100]);
  await openImage(page, path.join(repo, 'examples/blinky-velmb200.hex'));
  await page.click(control(1002));
  await waitForJobs(page, 1);
  const caption = 'In application programming aborted due to an out of bounds address.';
  assert.equal(await barCaption(page), caption, await logText(page));
  const drawn = await page.$eval(control(1011), (bar) => {
    const span = bar.querySelector('.under');
    const range = document.createRange();
    range.selectNodeContents(span);
    const style = getComputedStyle(span);
    return {
      title: bar.title,
      overflows: span.scrollWidth > span.clientWidth,
      ellipsis: style.textOverflow === 'ellipsis' && style.overflowX === 'hidden' && style.whiteSpace === 'nowrap',
      // One line, from its first letter on: cut at neither its start nor its top.
      lines: new Set([...range.getClientRects()].map((r) => r.top)).size,
      startShown: range.getBoundingClientRect().left >= span.getBoundingClientRect().left,
    };
  });
  assert.deepEqual(drawn, { title: caption, overflows: true, ellipsis: true, lines: 1, startShown: true });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('an Upload hands the browser a file equal to flash, named as the desktop names it', async () => {
  const page = await openPage([VelmA100]);
  await openImage(page, sampleHex);
  await page.click(control(1002));
  await waitForJobs(page, 1);
  const folder = await mkdtemp(path.join(tmpdir(), 'velm-web-'));
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
  await page.click(control(1003));
  // The address and size proposed (the whole flash) are taken as they are.
  await page.waitForSelector(`dialog[open] ${control(1014)}`);
  assert.equal(await page.$eval('dialog[open] .caption', (c) => c.textContent), 'Set addr and size:');
  await clickInDialog(page, 1);
  await page.waitForSelector(`dialog[open] ${control('save-name')}`);
  await page.$eval(`dialog[open] ${control('save-name')}`, (input) => { input.value = 'Board'; });
  await clickInDialog(page, 1);
  await waitForJobs(page, 2);
  let names = [];
  for (let i = 0; i < 100 && !names.some((n) => !n.endsWith('.crdownload')); i += 1) {
    names = await readdir(folder);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.deepEqual(names, ['board.bin'], await logText(page));
  const saved = await readFile(path.join(folder, 'board.bin'));
  const flash = await page.evaluate((a, n) => window.velmFake.peek(0, a, n), flashBase, saved.length);
  assert.deepEqual(saved, Buffer.from(flash));
  assert.deepEqual(saved.subarray(0, sampleBin.length), sampleBin);
  await rm(folder, { recursive: true });
  await page.close();
});

test('a board unplugged mid-job ends the job with "The board left the bus."', async () => {
  const page = await openPage([VelmA100]);
  await openImage(page, sampleHex);
  await page.evaluate(() => window.velmFake.holdAfter(60));
  await page.click(control(1002));
  await page.waitForFunction(() => window.velmFake.holding());
  assert.match(await logText(page), /EraseSector Done\./);
  await page.evaluate(() => { window.velmFake.unplug(0); window.velmFake.release(); });
  await waitForJobs(page, 1);
  const log = await logText(page);
  assert.match(log, /The board left the bus\./);
  assert.notEqual(await barCaption(page), 'PASS');
  await page.close();
});

test('a call into the core while a job is suspended is queued, not lost: a board plugged in mid-job is listed after it', async () => {
  const page = await openPage([VelmA100, VelmB200]);
  await page.evaluate(() => window.velmFake.unplug(1));
  await page.waitForFunction((id) => document.querySelector(`[data-control-id="${id}"]`).options.length === 1, {}, 1000);
  await openImage(page, sampleHex);
  await page.evaluate(() => window.velmFake.holdAfter(60));
  await page.click(control(1002));
  await page.waitForFunction(() => window.velmFake.holding());
  // The connect event's refresh waits in the queue for the suspended job,
  // then waits in the dialog for the job's end.
  await page.evaluate(() => window.velmFake.plug(1));
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
  assert.equal(await page.$eval(control(1000), (list) => list.options.length), 1);
  await page.evaluate(() => window.velmFake.release());
  await waitForJobs(page, 1);
  await page.waitForFunction((id) => document.querySelector(`[data-control-id="${id}"]`).options.length === 2, {}, 1000);
  assert.equal(await barCaption(page), 'PASS', await logText(page));
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Every sample in examples/ goes into the model its name gives; a BIN file
// takes the proposed address. Flash then equals the sample's raw twin.
test('a Download of every sample in examples/ into its model ends in PASS', async () => {
  const models = { velma100: VelmA100, velmb200: VelmB200 };
  const samples = (await readdir(path.join(repo, 'examples')))
    .filter((name) => /\.(hex|bin|elf|axf|srec|s19|s28|s37|mot)$/i.test(name));
  assert.ok(samples.length >= 2, String(samples));
  for (const name of samples) {
    const model = models[Object.keys(models).find((key) => name.toLowerCase().includes(key))];
    assert.ok(model, `${name} names no model`);
    const page = await openPage([model]);
    await openImage(page, path.join(repo, 'examples', name));
    await page.click(control(1002));
    await waitForJobs(page, 1);
    assert.equal(await barCaption(page), 'PASS', `${name}: ${await logText(page)}`);
    const twin = path.join(repo, 'examples', name.replace(/\.[^.]+$/, '.bin'));
    if (existsSync(twin)) {
      const raw = await readFile(twin);
      const flash = await page.evaluate((a, n) => window.velmFake.peek(0, a, n), flashBase, raw.length);
      assert.deepEqual(Buffer.from(flash), raw, name);
    }
    assert.deepEqual(page.errors, [], name);
    await page.close();
  }
});

// Ticking "Option Bytes" opens the editor; the changed field reaches the chip
// with the next Download, and the other option bytes stay as they were.
test('option bytes changed in the editor are written by the Download', async () => {
  const cases = [
    // model, field, chosen text, byte offset, the 32-bit word written there
    [VelmA100, 'IWDG_SW', '0: hardware watchdog', 0, 0x2f55d0aa],
    [VelmA100, 'SDK_END', '0x00003FFF', 8, 0xfce0031f],
    [VelmB200, 'nRST_STDBY', '0: reset generated when entering Standby mode', 0, 0xcf5530aa],
  ];
  for (const [model, name, text, offset, word] of cases) {
    const page = await openPage([model]);
    const before = await page.evaluate(() => window.velmFake.optionBytes(0));
    await openImage(page, sampleHex);
    await page.click(control(1014));
    const selector = `dialog[open] [data-field="${name}"]`;
    await page.waitForSelector(selector);
    assert.equal(await page.$eval('dialog[open] .caption', (c) => c.textContent), 'Option Bytes');
    // The editor's picture for the README (scripts/web.sh shot), as it opens.
    if (process.env.VELM_WEB_SHOT_OPTION_BYTES && model === VelmA100 && name === 'IWDG_SW') {
      await (await page.$('dialog[open]')).screenshot({ path: process.env.VELM_WEB_SHOT_OPTION_BYTES });
    }
    await page.$eval(selector, (input, value) => {
      input.value = value;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    }, text);
    await clickInDialog(page, 1);
    await page.waitForFunction(() => !document.querySelector('dialog[open]'));
    assert.equal(await page.$eval(control(1014), (box) => box.checked), true);
    await page.click(control(1002));
    await waitForJobs(page, 1);
    const log = await logLines(page);
    assert.equal(await barCaption(page), 'PASS', log.join('\n'));
    assert.ok(log.includes('Program option bytes Done.'), log.join('\n'));
    const expected = [...before];
    for (let i = 0; i < 4; i += 1) expected[offset + i] = (word >>> (8 * i)) & 0xff;
    assert.notDeepEqual(expected, before, `${name} = ${text} is the chip's own setting`);
    assert.deepEqual(await page.evaluate(() => window.velmFake.optionBytes(0)), expected, `${name} = ${text}`);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

// No leaves the chip protected and its flash untouched; Yes removes the
// protection (a mass erase) and the Download goes on.
test('the read-protection question answered No, then Yes', async () => {
  const page = await openPage([VelmA100]);
  await page.evaluate(() => window.velmFake.setReadProtected(0, true));
  await openImage(page, sampleHex);
  const question = 'MCU read protection active, do you want to remove read protection?';
  for (const [answer, id] of [['No', 7], ['Yes', 6]]) {
    const ended = await jobsEnded(page);
    await page.click(control(1002));
    await page.waitForSelector('dialog[open] p');
    assert.equal(await page.$eval('dialog[open] p', (p) => p.textContent), question, answer);
    await clickInDialog(page, id);
    await waitForJobs(page, ended + 1);
    const log = await logLines(page);
    if (answer === 'No') {
      assert.notEqual(await barCaption(page), 'PASS');
      assert.deepEqual(log.slice(-4), [
        'In application programming read failed.',
        'The chip is read-protected: answer Yes to the question to remove the protection, which erases the flash.',
        'Error: TargetDownload failed.',
        log.at(-1),
      ]);
      assert.match(log.at(-1), /^TargetDownload finished at \d\d:\d\d:\d\d$/);
      assert.equal(await page.evaluate(() => window.velmFake.readProtected(0)), true);
    } else {
      assert.equal(await barCaption(page), 'PASS', log.join('\n'));
      assert.equal(await page.evaluate(() => window.velmFake.readProtected(0)), false);
      const flash = await page.evaluate((a, n) => window.velmFake.peek(0, a, n), flashBase, sampleBin.length);
      assert.deepEqual(Buffer.from(flash), sampleBin);
    }
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('Run to App after a Download logs "Application running ..." and leaves the chip running the image', async () => {
  const page = await openPage([VelmA100]);
  await openImage(page, sampleHex);
  await page.click(control(1012));
  await page.click(control(1002));
  await waitForJobs(page, 1);
  const log = await logLines(page);
  assert.equal(await barCaption(page), 'PASS', log.join('\n'));
  assert.equal(log.at(-2), 'Application running ...');
  assert.match(log.at(-1), /^TargetDownload finished at \d\d:\d\d:\d\d$/);
  assert.equal(await page.evaluate(() => window.velmFake.lastGo(0)), flashBase);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Once loaded, the page is installable and opens again with its server gone.
test('the page installs as an app and works offline once loaded', { timeout: 90000 }, async () => {
  const own = await serveSite();
  const at = `http://127.0.0.1:${own.address().port}`;
  const page = await openPage([VelmA100], { at });
  try {
    const cdp = await page.createCDPSession();
    const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
    assert.deepEqual(installabilityErrors, []);
    const manifest = await page.evaluate(async () => (await fetch(document.querySelector('link[rel=manifest]').href)).json());
    assert.equal(manifest.display, 'standalone');
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 20000 });
  } finally {
    own.closeAllConnections();
    await new Promise((resolve) => own.close(resolve));
  }
  await page.reload();
  await page.waitForSelector('body[data-ready="1"]', { timeout: 20000 });
  await openImage(page, sampleHex);
  await page.click(control(1002));
  await waitForJobs(page, 1);
  assert.equal(await barCaption(page), 'PASS', await logText(page));
  await page.close();
});
