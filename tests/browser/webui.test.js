// Browser tests of "arbormap ui": the property page in the system's chromium.
// Usage: node webui.test.js ARBORMAP_BINARY
// Environment: CHROMIUM (the browser, else `chromium` on PATH),
// ARBORMAP_SCREENSHOT (where to save the screenshot; default a temp file),
// ARBORMAP_TREE_SCREENSHOT (the same for the tree outline of examples/site).
'use strict';

const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const binary = process.argv[2];
if (!binary) {
  console.error('usage: node webui.test.js ARBORMAP_BINARY');
  process.exit(2);
}
const repo = path.resolve(__dirname, '..', '..');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'arbormap-webui-'));
const home = path.join(work, 'home');
const WAIT = 15000;

function browserPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'])
    .toString().trim();
}

// The fixture site and icons, copied so nothing of the repository is written.
function prepareFiles() {
  fs.cpSync(path.join(repo, 'tests', 'fixtures', 'tiny'), path.join(work, 'site'), { recursive: true });
  fs.mkdirSync(path.join(work, 'icons'));
  fs.writeFileSync(path.join(work, 'icons', 'page.gif'), 'GIF89a');
  fs.writeFileSync(path.join(work, 'icons', 'folder.gif'), 'GIF89a');
  fs.writeFileSync(path.join(work, 'icons', 'notes.txt'), 'not an image');
  fs.cpSync(path.join(repo, 'examples', 'site'), path.join(work, 'examples', 'site'), { recursive: true });
  fs.cpSync(path.join(repo, 'examples', 'icons'), path.join(work, 'examples', 'icons'), { recursive: true });
  fs.mkdirSync(path.join(work, 'out'));
  fs.mkdirSync(path.join(work, 'doc'));
  fs.writeFileSync(path.join(work, 'doc', 'index.html'), '<html></html>');
  fs.mkdirSync(home);
}

// Starts "arbormap ui" and resolves with its process and page address.
function startUi(extraArgs) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, ['ui', '--document', path.join(work, 'doc', 'index.html'), ...extraArgs], {
      env: { ...process.env, ARBORMAP_HOME: home, TZ: 'UTC' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    const timer = setTimeout(() => reject(new Error('arbormap ui printed no address: ' + out)), WAIT);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/(http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))/);
      if (m) {
        clearTimeout(timer);
        resolve({ child, url: m[1], port: Number(m[2]), token: m[3], output: () => out });
      }
    });
    child.stderr.on('data', (chunk) => process.stderr.write(chunk));
    child.on('exit', (code) => reject(new Error('arbormap ui exited with ' + code + ': ' + out)));
  });
}

function stopUi(ui) {
  return new Promise((resolve) => {
    if (ui.child.exitCode !== null) return resolve(ui.child.exitCode);
    const timer = setTimeout(() => ui.child.kill('SIGKILL'), 5000);
    ui.child.once('exit', (code) => { clearTimeout(timer); resolve(code); });
    ui.child.kill('SIGINT');
  });
}

// A server that accepts every connection and never answers: a crawl reading
// from it waits until its time-outs. It stops by itself after a minute.
function startSilentServer() {
  return new Promise((resolve) => {
    const sockets = new Set();
    const server = net.createServer((socket) => {
      sockets.add(socket);
      socket.on('error', () => {});
      socket.on('close', () => sockets.delete(socket));
    });
    const close = () => { for (const socket of sockets) socket.destroy(); server.close(); };
    server.listen(0, '127.0.0.1', () => {
      const timer = setTimeout(close, 60000);
      timer.unref();
      resolve({ close, port: server.address().port });
    });
  });
}

// Milliseconds a status request takes to be answered.
async function timedState(port, token) {
  const started = Date.now();
  const r = await rawRequest(port, { pathname: `/api/state?token=${token}` });
  assert.equal(r.status, 200);
  return { ms: Date.now() - started, state: JSON.parse(r.body) };
}

// Raw requests, to see what the server answers without the page.
function rawRequest(port, { method = 'GET', pathname = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: pathname, headers }, (res) => {
      let data = '';
      res.on('data', (c) => { data += c; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

const tests = [];
function test(name, fn) { tests.push({ name, fn }); }

// The page is shared by the tests: each looks at the texts from `from` on.
async function statusHistory(page, from = 0) {
  return page.evaluate((n) => window.arbormap.statusHistory.slice(n), from);
}

async function statusCount(page) {
  return page.evaluate(() => window.arbormap.statusHistory.length);
}

async function waitForStatus(page, text, from = 0) {
  await page.waitForFunction(([t, n]) => window.arbormap.statusHistory.indexOf(t, n) >= 0, [text, from], { timeout: WAIT });
}

// Expects one modal message box, checks it and presses OK.
async function expectBox(page, caption, text) {
  const box = page.locator('#msgbox');
  await box.waitFor({ state: 'visible', timeout: WAIT });
  assert.equal(await page.locator('#msgbox-caption').textContent(), caption);
  assert.equal(await page.locator('#msgbox-text').textContent(), text);
  assert.equal(await page.locator('#overlay').isVisible(), true, 'the box is modal');
  await page.click('#msgbox-ok');
  await box.waitFor({ state: 'hidden', timeout: WAIT });
}

async function openPage(browser, ui) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => { throw e; });
  await page.goto(ui.url);
  await page.waitForFunction(() => window.arbormap && window.arbormap.ready, null, { timeout: WAIT });
  return page;
}

// Goes to folder in the open file dialog by typing it, as the dialog allows.
async function dialogGoTo(page, folder) {
  await page.fill('#filedialog-name', folder);
  await page.click('#filedialog-ok');
  await page.waitForFunction((f) => document.getElementById('filedialog-dir').textContent === f,
    folder, { timeout: WAIT });
}

test('requests without the token, from another host name or of the wrong method are refused', async ({ ui }) => {
  for (const pathname of ['/', '/api/state', '/app.js', '/?token=wrong']) {
    const r = await rawRequest(ui.port, { pathname });
    assert.equal(r.status, 403, pathname);
  }
  const noToken = await rawRequest(ui.port, { method: 'POST', pathname: '/api/stop',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: '' });
  assert.equal(noToken.status, 403);
  const otherHost = await rawRequest(ui.port, { pathname: `/?token=${ui.token}`, headers: { Host: `example.com:${ui.port}` } });
  assert.equal(otherHost.status, 403);
  const ok = await rawRequest(ui.port, { pathname: `/?token=${ui.token}` });
  assert.equal(ok.status, 200);
  assert.equal(ok.headers['access-control-allow-origin'], undefined);
  const getCommand = await rawRequest(ui.port, { pathname: `/api/start?token=${ui.token}` });
  assert.equal(getCommand.status, 405);
  const big = await rawRequest(ui.port, { method: 'POST', pathname: `/api/stop?token=${ui.token}`,
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'x='.padEnd(70000, 'a') });
  assert.equal(big.status, 413);
  const badForm = await rawRequest(ui.port, { method: 'POST', pathname: `/api/stop?token=${ui.token}`,
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'a=%zz' });
  assert.equal(badForm.status, 400);
  const still = await rawRequest(ui.port, { pathname: `/api/state?token=${ui.token}` });
  assert.equal(still.status, 200, 'the server keeps running');
});

test('the page has every item of dialog 200 with its texts', async ({ page }) => {
  const texts = {
    'label-site': 'Site URL (Enter a complete URL)',
    'label-page-image': 'Image used for Page Icon.',
    'label-folder-image': 'Image used for Folder Icon',
    'label-outline': 'File created to hold the Dynamic HTML Arbormap',
    'item-217': 'Browse ...', 'item-206': 'Browse...', 'item-207': 'Browse...', 'item-208': 'Browse...',
    'item-211': 'Start Scanning', 'item-216': 'Stop Scanning', 'tab-200': 'General',
  };
  for (const [id, text] of Object.entries(texts)) assert.equal((await page.locator('#' + id).textContent()).trim(), text, id);
  assert.equal(await page.locator('#group-config > legend').textContent(), 'Arbormap Configuration');
  assert.equal(await page.locator('#item-214 > legend').textContent(), 'Scanning Status');
  for (const id of [201, 202, 203, 204, 213]) assert.equal(await page.locator('#item-' + id).isVisible(), true, String(id));
  assert.equal(await page.locator('#item-215').isVisible(), false, 'item 215 is hidden');
  assert.equal(await page.locator('#item-214').evaluate((e) => e.disabled), true, 'group 214 starts disabled');
  assert.equal(await page.locator('#item-213').textContent(), '');
  // Laid out from the dialog units: the site field sits left of its Browse button, above the page image field.
  const site = await page.locator('#item-202').boundingBox();
  const browse = await page.locator('#item-217').boundingBox();
  const pageImage = await page.locator('#item-201').boundingBox();
  assert.ok(site.x + site.width <= browse.x && site.y < pageImage.y);
});

test('the About box is dialog 1', async ({ page }) => {
  await page.click('#about');
  await page.locator('#dialog-1').waitFor({ state: 'visible', timeout: WAIT });
  assert.equal(await page.locator('#dialog-1-caption').textContent(), 'About Arbormap Control');
  assert.equal(await page.locator('#about-name').textContent(), 'Arbormap Control, Version 1.0');
  await page.click('#about-item-1');
  await page.locator('#dialog-1').waitFor({ state: 'hidden', timeout: WAIT });
});

test('each empty field shows its message as a modal box', async ({ page }) => {
  for (const id of [202, 201, 203, 204]) await page.fill('#item-' + id, '');
  await page.click('#item-211');
  await expectBox(page, 'Arbormap', 'Please provide a url for the site.');
  await page.fill('#item-202', path.join(work, 'site'));
  await page.click('#item-211');
  await expectBox(page, 'Error', 'Please provide a file for the generated site outline.');
  await page.fill('#item-204', path.join(work, 'out', 'never.htm'));
  await page.click('#item-211');
  await expectBox(page, 'Error', 'Please provide an image for the page icon.');
  await page.fill('#item-201', path.join(work, 'icons', 'page.gif'));
  await page.click('#item-211');
  await expectBox(page, 'Error', 'Please provide an image for the folder icon.');
  assert.deepEqual(await statusHistory(page), [], 'no crawl started');
});

test('Browse fills the fields through the page\'s file dialog; Cancel changes nothing', async ({ page }) => {
  // Site URL: the HTML filter, a page of the fixture site.
  await page.click('#item-217');
  await page.locator('#filedialog').waitFor({ state: 'visible', timeout: WAIT });
  assert.deepEqual(await page.locator('#filedialog-filter option').allTextContents(),
    ['HTML files (*.htm, *.html)', 'All files (*.*)']);
  await dialogGoTo(page, path.join(work, 'site'));
  assert.deepEqual(await page.locator('#filedialog-list li').allTextContents(), ['sub', 'a.html', 'index.html']);
  // The folder's icon is drawn, not a character some font must hold.
  const icon = await page.locator('#filedialog-list li.folder').evaluate((e) => {
    const style = getComputedStyle(e, '::before');
    return { content: style.content, image: style.backgroundImage, width: style.width };
  });
  assert.equal(icon.content, '""');
  assert.match(icon.image, /^url\("data:image\/svg\+xml/);
  assert.equal(icon.width, '16px');
  await page.locator('#filedialog-list li', { hasText: 'index.html' }).click();
  await page.click('#filedialog-ok');
  await page.locator('#filedialog').waitFor({ state: 'hidden', timeout: WAIT });
  assert.equal(await page.inputValue('#item-202'), path.join(work, 'site', 'index.html'));

  // Page image: the image filter hides other files; a double click chooses.
  await page.click('#item-206');
  await page.locator('#filedialog').waitFor({ state: 'visible', timeout: WAIT });
  assert.deepEqual(await page.locator('#filedialog-filter option').allTextContents(),
    ['Image files (*.gif, *.jpg, *.png)', 'All files (*.*)']);
  await dialogGoTo(page, path.join(work, 'icons'));
  assert.deepEqual(await page.locator('#filedialog-list li').allTextContents(), ['folder.gif', 'page.gif']);
  await page.selectOption('#filedialog-filter', '1');
  await page.waitForFunction(() => document.querySelectorAll('#filedialog-list li').length === 3, null, { timeout: WAIT });
  await page.locator('#filedialog-list li', { hasText: 'page.gif' }).dblclick();
  await page.locator('#filedialog').waitFor({ state: 'hidden', timeout: WAIT });
  assert.equal(await page.inputValue('#item-201'), path.join(work, 'icons', 'page.gif'));

  // Folder image: typed, then a Browse that is cancelled leaves it.
  await page.fill('#item-203', path.join(work, 'icons', 'folder.gif'));
  await page.click('#item-207');
  await page.locator('#filedialog').waitFor({ state: 'visible', timeout: WAIT });
  await page.click('#filedialog-cancel');
  await page.locator('#filedialog').waitFor({ state: 'hidden', timeout: WAIT });
  assert.equal(await page.inputValue('#item-203'), path.join(work, 'icons', 'folder.gif'));

  // Outline file: a typed name without extension gets the default one.
  await page.click('#item-208');
  await page.locator('#filedialog').waitFor({ state: 'visible', timeout: WAIT });
  await dialogGoTo(page, path.join(work, 'out'));
  await page.fill('#filedialog-name', 'web');
  await page.click('#filedialog-ok');
  await page.locator('#filedialog').waitFor({ state: 'hidden', timeout: WAIT });
  assert.equal(await page.inputValue('#item-204'), path.join(work, 'out', 'web.htm'));
});

test('Start Scanning crawls the fixture site and writes what "arbormap scan" writes', async ({ page }) => {
  const from = await statusCount(page);
  await page.click('#item-211');
  await waitForStatus(page, 'Done scanning.', from);
  const history = await statusHistory(page, from);
  assert.equal(history[0], 'Starting to scan.');
  assert.equal(history[history.length - 1], 'Done scanning.');
  assert.equal(await page.locator('#item-213').textContent(), 'Done scanning.');
  assert.equal(await page.locator('#item-214').evaluate((e) => e.disabled), false, 'group 214 enabled');

  const cli = spawnSync(binary, ['scan', '--quiet',
    '--site', path.join(work, 'site', 'index.html'),
    '--page-image', path.join(work, 'icons', 'page.gif'),
    '--folder-image', path.join(work, 'icons', 'folder.gif'),
    '--output', path.join(work, 'out', 'cli.htm'),
    '--document', path.join(work, 'doc', 'index.html')], { env: { ...process.env, ARBORMAP_HOME: home, TZ: 'UTC' } });
  assert.equal(cli.status, 0, String(cli.stderr));
  const web = fs.readFileSync(path.join(work, 'out', 'web.htm'));
  assert.ok(web.length > 0);
  assert.ok(web.equals(fs.readFileSync(path.join(work, 'out', 'cli.htm'))), 'the same outline');

  // The crawl report of that scan is offered as links.
  await page.waitForSelector('#report-links:not([hidden])', { timeout: WAIT });
  const reportHref = await page.getAttribute('#report-json', 'href');
  const report = await page.evaluate(async (href) => (await fetch(href)).json(), reportHref);
  assert.equal(report.result, 'done');
  assert.ok(report.pages >= 4, 'pages of the tiny site: ' + report.pages);

  // The anchor of the outline just written shows at once, waiting for Apply.
  await page.waitForFunction(() => document.getElementById('anchor').value.includes('web.htm'), null, { timeout: WAIT });
  assert.equal(await page.inputValue('#anchor'), '<a href="../out/web.htm">../out/web.htm</a>');
  assert.equal(await page.locator('#anchor-pending').isVisible(), true);

  // Apply: the new link reaches the control, which is saved and shows its anchor.
  await page.click('#sheet-apply');
  await page.locator('#anchor-pending').waitFor({ state: 'hidden', timeout: WAIT });
  assert.equal(await page.inputValue('#anchor'), '<a href="../out/web.htm">../out/web.htm</a>');
  assert.equal(await page.locator('#anchor').evaluate((e) => e.readOnly), true);
  assert.ok(fs.statSync(path.join(work, 'control.dat')).size > 0, 'the control file is saved');

  const shot = process.env.ARBORMAP_SCREENSHOT || path.join(work, 'arbormap-ui.png');
  await page.screenshot({ path: shot, fullPage: true });
  console.log('  screenshot: ' + shot);
});

// Waits (in this process) until check() holds.
// The same for a check that must await what it reads.
async function untilAwaited(check, what) {
  const deadline = Date.now() + WAIT;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function until(check, what) {
  const deadline = Date.now() + WAIT;
  while (!check()) {
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test('the style and sitemap choices: a sitemap refused for a folder, a tree outline, both saved', async ({ page }) => {
  assert.equal(await page.locator('#label-style').textContent(), 'Outline style');
  assert.equal(await page.locator('#group-output > legend').textContent(), 'Outline and sitemap');
  assert.equal(await page.inputValue('#item-218'), 'classic');
  assert.equal(await page.inputValue('#item-219'), '');
  await page.fill('#item-219', path.join(work, 'out', 'sitemap.xml'));
  const site = await page.inputValue('#item-202');
  await page.click('#item-211');
  await expectBox(page, 'Error', 'A sitemap lists the pages of an http or https site; ' + site + ' is not one.');
  assert.equal(fs.existsSync(path.join(work, 'out', 'sitemap.xml')), false);

  await page.fill('#item-219', '');
  await page.selectOption('#item-218', 'tree');
  const from = await statusCount(page);
  await page.click('#item-211');
  await waitForStatus(page, 'Done scanning.', from);
  const outline = fs.readFileSync(path.join(work, 'out', 'web.htm'), 'utf8');
  assert.ok(outline.startsWith('<!DOCTYPE html>\n'), outline.slice(0, 80));

  // Saved after the four original values; the classic style saves the original form.
  const control = path.join(work, 'control.dat');
  await page.click('#sheet-apply');
  await until(() => fs.readFileSync(control, 'latin1').includes('{tree} {}'), 'the style in the control file');
  await page.selectOption('#item-218', 'classic');
  await page.click('#sheet-apply');
  await until(() => fs.readFileSync(control, 'latin1').endsWith('.htm} \n'), 'the original form');
});

test('the crawl controls panel steers the next crawl and is saved with Apply', async ({ page }) => {
  await page.fill('#control-exclude', '.*/sub/.*');
  await page.check('#control-robots');
  const from = await statusCount(page);
  await page.click('#item-211');
  await waitForStatus(page, 'Done scanning.', from);
  await page.waitForSelector('#report-links:not([hidden])', { timeout: WAIT });
  const reportHref = await page.getAttribute('#report-json', 'href');
  const report = await page.evaluate(async (href) => (await fetch(href)).json(), reportHref);
  const read = report.pagesRead.map((p) => p.url);
  assert.ok(read.length >= 2, 'pages read: ' + read.join(' '));
  assert.ok(!read.some((u) => u.includes('/sub/')), 'excluded: ' + read.join(' '));
  assert.equal(report.robotsSkipped, 0, 'file: URLs have no robots.txt');
  const control = path.join(work, 'control.dat');
  const saves = (text) => () => fs.readFileSync(control, 'latin1').includes(text);
  await page.click('#sheet-apply');
  await until(saves('{robots} {1}'), 'the controls in the control file');
  const saved = fs.readFileSync(control, 'latin1');
  assert.ok(saved.includes('{exclude} {.*/sub/.*}'), saved);
  assert.ok(saved.includes('{robots} {1}'), saved);
  // Back to a plain crawl for the tests that follow.
  await page.fill('#control-exclude', '');
  await page.uncheck('#control-robots');
  await page.click('#sheet-apply');
  await until(() => !saves('{exclude}')(), 'the controls gone from the control file');
});

test('the retrieval and store fields: taken as the options take them, the saved ones with Apply', async ({ page }) => {
  const values = {
    '#control-connections': '3', '#control-host-connections': '2', '#control-rate': '50',
    '#control-retries': '1', '#control-max-retry-wait': '5', '#control-store-folder': path.join(work, 'store'),
  };
  for (const [field, value] of Object.entries(values)) await page.fill(field, value);
  await page.selectOption('#control-keep-alive', '0');
  await page.check('#control-resume');
  const control = path.join(work, 'control.dat');
  const saves = (text) => () => fs.readFileSync(control, 'latin1').includes(text);
  await page.click('#sheet-apply');
  await until(saves('{host-connections} {2}'), 'the per-host limit in the control file');
  const saved = fs.readFileSync(control, 'latin1');
  for (const pair of ['{rate} {50}', '{retries} {1}', '{max-retry-wait} {5}']) assert.ok(saved.includes(pair), saved);
  // The run's own choices are not saved.
  assert.ok(!saved.includes('{connections}') && !saved.includes('store') && !saved.includes('resume'), saved);
  // What the server took comes back on a new page; a value the option refuses is not taken.
  await page.fill('#control-connections', '65');
  await page.fill('#control-retries', '11');
  await page.click('#sheet-apply');
  await page.reload();
  await page.waitForFunction(() => window.arbormap && window.arbormap.ready, null, { timeout: WAIT });
  for (const [field, value] of Object.entries(values)) assert.equal(await page.inputValue(field), value, field);
  assert.equal(await page.inputValue('#control-keep-alive'), '0');
  assert.equal(await page.isChecked('#control-resume'), true);
  // Back to a plain crawl for the tests that follow.
  for (const field of Object.keys(values)) await page.fill(field, '');
  await page.selectOption('#control-keep-alive', '');
  await page.uncheck('#control-resume');
  await page.click('#sheet-apply');
  await until(() => !['{host-connections}', '{rate}', '{retries}', '{max-retry-wait}'].some((t) => saves(t)()),
    'the limits gone from the control file');
});

test('a crawl waiting on a silent server: the page answers at once and Stop ends the wait', async ({ page, ui }) => {
  const silent = await startSilentServer();
  try {
    await page.fill('#item-202', `http://127.0.0.1:${silent.port}/p0.html`);
    await page.fill('#item-204', path.join(work, 'out', 'slow.htm'));
    const from = await statusCount(page);
    await page.click('#item-211');
    await waitForStatus(page, 'Starting to scan.', from);
    // Now the crawl sits in the read of the status line, for a minute unless cut.
    await new Promise((r) => setTimeout(r, 1500));
    for (let k = 0; k < 3; k++) {
      const { ms, state } = await timedState(ui.port, ui.token);
      assert.ok(ms < 1000, `a status request took ${ms} ms`);
      assert.equal(state.scanning, true);
      // The counts of the running crawl: nothing read yet, the seconds going on.
      assert.equal(state.progress.read, 0);
      assert.ok(state.progress.seconds >= 1, JSON.stringify(state.progress));
    }
    await untilAwaited(async () => /^0 read, \d+ waiting, 0\/s$/.test(await page.locator('#progress').textContent()),
      'the counts and rate on the page');
    // A second Start during the crawl answers at once; the crawl goes on.
    const second = page.waitForResponse((r) => r.url().includes('/api/start'), { timeout: 3000 });
    await page.click('#item-211');
    const answer = await second;
    assert.equal(answer.status(), 200);
    assert.equal((await answer.json()).scanning, true);
    const stopped = Date.now();
    await page.click('#item-216');
    await waitForStatus(page, 'Scan Failed.', from);
    const ms = Date.now() - stopped;
    assert.ok(ms < 2000, `Stop took ${ms} ms to end the crawl`);
    const history = await statusHistory(page, from);
    const cancelled = history.lastIndexOf('SCAN CANCELLED.');
    assert.ok(cancelled >= 0, history.join(' / '));
    assert.equal(history[history.length - 1], 'Scan Failed.');
    assert.ok(cancelled < history.length - 1);
    await untilAwaited(async () => (await page.locator('#progress').textContent()) === '',
      'no counts once the crawl is over');
    assert.equal(fs.existsSync(path.join(work, 'out', 'slow.htm')), false, 'no outline written');
  } finally {
    silent.close();
  }
});

test('half-sent requests do not lock the page out; commands from other origins are refused', async ({ ui }) => {
  // More idle, unfinished requests than the server used to take at all.
  const idle = [];
  for (let k = 0; k < 40; k++) {
    const socket = net.connect(ui.port, '127.0.0.1');
    socket.on('error', () => {});
    socket.write(`GET /api/state?token=${ui.token} HTTP/1.1\r\nHost: 127.0.0.1:${ui.port}\r\n`);
    idle.push(new Promise((resolve) => socket.on('close', () => resolve(Date.now()))));
  }
  const opened = Date.now();
  await new Promise((r) => setTimeout(r, 300));
  const { ms } = await timedState(ui.port, ui.token);
  assert.ok(ms < 1000, `a status request took ${ms} ms beside the idle ones`);
  // The server closes them after its short time-out, not after a minute.
  const closed = await Promise.race([Promise.all(idle), new Promise((r) => setTimeout(() => r(null), 15000))]);
  assert.ok(closed, 'the half-sent requests were not closed within 15 s');
  const last = Math.max(...closed) - opened;
  assert.ok(last < 12000, `the last half-sent request was closed after ${last} ms`);

  const post = (origin) => rawRequest(ui.port, { method: 'POST', pathname: `/api/stop?token=${ui.token}`,
    headers: { 'Content-Type': 'application/x-www-form-urlencoded', ...(origin ? { Origin: origin } : {}) }, body: '' });
  for (const origin of ['http://example.com', 'null', `http://127.0.0.1:${ui.port + 1}`, `https://127.0.0.1:${ui.port}`]) {
    const r = await post(origin);
    assert.equal(r.status, 403, origin);
  }
  assert.equal((await post(`http://127.0.0.1:${ui.port}`)).status, 200);
  assert.equal((await post(`http://localhost:${ui.port}`)).status, 200);
  assert.equal((await post(null)).status, 200, 'a request without Origin (not from a page) keeps working');
});

test('the page lists the registered design-time controls and offers to register', async ({ page, ui }) => {
  assert.match(ui.output(), /not registered/);
  await page.reload();
  await page.waitForFunction(() => window.arbormap && window.arbormap.ready, null, { timeout: WAIT });
  await page.locator('#register-offer').waitFor({ state: 'visible', timeout: WAIT });
  await page.click('#register');
  await page.waitForFunction(() => document.getElementById('register-result').textContent.includes('0x00000000'), null, { timeout: WAIT });
  assert.equal(await page.locator('#register-result').textContent(), 'The control is registered (0x00000000).');
  await page.locator('#register-offer').waitFor({ state: 'hidden', timeout: WAIT });
  assert.match(await page.locator('#controls').textContent(), /Arbormap Control \(ARBORMAP\.ArbormapCtrl\.1\)/);
  const unregister = spawnSync(binary, ['unregister'], { env: { ...process.env, ARBORMAP_HOME: home } });
  assert.equal(String(unregister.stdout).trim(), 'The control is unregistered (0x00000000)');
});

// A CA and an expired certificate for 127.0.0.1, made with the openssl command.
function makeExpiredCertificate(dir) {
  fs.mkdirSync(dir);
  const key = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  run('req', '-x509', ...key, '-keyout', 'ca.key', '-out', 'ca.pem', '-subj', '/CN=Arbormap test ca', '-days', '2');
  run('req', ...key, '-keyout', 'site.key', '-out', 'site.csr', '-subj', '/CN=127.0.0.1');
  fs.writeFileSync(path.join(dir, 'site.ext'), 'subjectAltName=IP:127.0.0.1\n');
  run('x509', '-req', '-in', 'site.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'site.pem', '-days', '-1', '-extfile', 'site.ext');
  return { ca: path.join(dir, 'ca.pem'), key: fs.readFileSync(path.join(dir, 'site.key')),
    cert: fs.readFileSync(path.join(dir, 'site.pem')) };
}

test('an https page with an expired certificate: its reason in the status and the report', async ({ page }) => {
  const certs = makeExpiredCertificate(path.join(work, 'tls'));
  const server = https.createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<html><body>never read</body></html>');
  });
  server.on('tlsClientError', () => {});
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const timer = setTimeout(() => server.close(), 60000);
  timer.unref();
  const settings = path.join(home, 'smart.ini');
  fs.writeFileSync(settings, `[Web Scanner]\nTrusted certificates=${certs.ca}\n`);
  try {
    const url = `https://127.0.0.1:${server.address().port}/`;
    await page.fill('#item-202', url);
    await page.fill('#item-204', path.join(work, 'out', 'expired.htm'));
    const from = await statusCount(page);
    await page.click('#item-211');
    await waitForStatus(page, 'Scan Failed.', from);
    const reason = 'Certificate verify failed for 127.0.0.1: certificate has expired';
    const history = await statusHistory(page, from);
    assert.ok(history.some((t) => t.includes(reason)), history.join(' / '));
    await expectBox(page, 'Error', `Nothing was read from ${url}: ${reason}`);
    await page.waitForSelector('#report-links:not([hidden])', { timeout: WAIT });
    const reportHref = await page.getAttribute('#report-json', 'href');
    const report = await page.evaluate(async (href) => (await fetch(href)).json(), reportHref);
    assert.equal(report.brokenLinks.length, 1);
    assert.equal(report.brokenLinks[0].url, url);
    assert.equal(report.brokenLinks[0].error, reason);
    assert.equal(report.brokenLinks[0].attempts, 1);
  } finally {
    fs.rmSync(settings, { force: true });
    server.close();
  }
});

// "arbormap scan" of a folder into out/NAME; extra options after the four.
function scanInto(name, site, icons, extra) {
  const outline = path.join(work, 'out', name);
  const cli = spawnSync(binary, ['scan', '--quiet', '--site', site + '/',
    '--page-image', path.join(icons, 'page.gif'),
    '--folder-image', path.join(icons, 'folder.gif'),
    '--output', outline, ...extra], { env: { ...process.env, ARBORMAP_HOME: home, TZ: 'UTC' } });
  assert.equal(cli.status, 0, String(cli.stderr));
  return outline;
}

test('the default outline opens and closes its folders by click', async ({ page }) => {
  const outline = scanInto('default-outline.html', path.join(work, 'site'), path.join(work, 'icons'), []);
  assert.ok(fs.readFileSync(outline, 'latin1').includes('document.onclick = function (event)'));
  const view = await page.context().newPage();
  try {
    await view.goto('file://' + outline);
    const block = view.locator('[id="Out1.0d"]');
    const inner = view.locator('[id="Out2.0d"]');
    assert.equal(await block.isVisible(), false, 'folders start closed');
    await view.click('[id="Out1.0"]');
    assert.equal(await block.isVisible(), true, 'a click opens the folder');
    assert.equal(await inner.isVisible(), false, 'the inner folder stays closed');
    await view.click('[id="Out2.0"]');
    assert.equal(await inner.isVisible(), true);
    await view.click('[id="Out1.0"]');
    assert.equal(await block.isVisible(), false, 'a second click closes it');
  } finally {
    await view.close();
  }
});

// The tree style of the example site, opened from disk as a visitor would.
async function openTree(page) {
  const outline = scanInto('tree.html', path.join(work, 'examples', 'site'),
    path.join(work, 'examples', 'icons'), ['--style', 'tree']);
  const view = await page.context().newPage();
  view.on('pageerror', (e) => { throw e; });
  await view.goto('file://' + outline);
  return view;
}

test('tree outline without scripts: complete, folders still open, the script-only tools hidden', async ({ page }) => {
  const outline = scanInto('tree-noscript.html', path.join(work, 'examples', 'site'),
    path.join(work, 'examples', 'icons'), ['--style', 'tree']);
  const view = await page.context().newPage();
  try {
    const cdp = await view.context().newCDPSession(view);
    await cdp.send('Emulation.setScriptExecutionDisabled', { value: true });
    await view.goto('file://' + outline);
    assert.equal(await view.locator('#tools').isVisible(), false, 'no buttons that would do nothing');
    assert.equal(await view.locator('#tree a').count() > 20, true);
    const herbs = view.locator('#tree summary').filter({ has: view.locator('a:text-is("Plant guides")') });
    await herbs.click({ position: { x: 4, y: 6 } });
    assert.equal(await view.locator('a:text-is("Roses")').isVisible(), true, 'a folder opens without script');
  } finally {
    await view.close();
  }
});

// The summary of the folder whose link reads title.
const folder = (view, title) => view.locator('#tree summary').filter({ has: view.locator(`a:text-is("${title}")`) });
const shownLinks = (view) => view.locator('#tree a:visible').allTextContents();

test('tree outline: titles, folders that open by click and by keyboard, closed folders keep their siblings in line', async ({ page }) => {
  const view = await openTree(page);
  try {
    assert.match(await view.title(), /^Site outline: file:\/\/.*examples\/site\/$/);
    assert.match(await view.locator('h1').textContent(), /\d+ pages$/);
    // The start page is open; the folders below it are closed.
    assert.deepEqual(await shownLinks(view),
      ['Riverside Garden Club', 'About us', 'Contact', 'Events', 'Members', 'Plant guides']);
    const members = folder(view, 'Members');
    await members.click({ position: { x: 4, y: 6 } });
    assert.equal(await view.locator('a:text-is("Newsletter")').isVisible(), true, 'a click opens the folder');
    await members.click({ position: { x: 4, y: 6 } });
    assert.equal(await view.locator('a:text-is("Newsletter")').isVisible(), false, 'a second click closes it');

    // Keyboard: Tab reaches the folder, Enter opens it, Space closes it.
    const events = folder(view, 'Events');
    let reached = false;
    for (let k = 0; k < 30 && !reached; k++) {
      await view.keyboard.press('Tab');
      reached = await events.evaluate((e) => e === document.activeElement);
    }
    assert.ok(reached, 'Tab reaches the Events folder');
    await view.keyboard.press('Enter');
    assert.equal(await view.locator('a:text-is("Autumn show")').isVisible(), true, 'Enter opens');
    await view.keyboard.press('Space');
    assert.equal(await view.locator('a:text-is("Autumn show")').isVisible(), false, 'Space closes');

    // After a closed folder the next entry lines up with it, not under it.
    const box = async (title) => view.locator(`#tree a:text-is("${title}")`).first().boundingBox();
    const about = await box('About us');
    const contact = await box('Contact');
    const eventsLink = await box('Events');
    assert.ok(Math.abs(about.x - contact.x) < 1 && Math.abs(contact.x - eventsLink.x) < 1,
      `siblings at x ${about.x}, ${contact.x}, ${eventsLink.x}`);
    const home = await box('Riverside Garden Club');
    assert.ok(about.x > home.x + 8, 'children are indented under their folder');
  } finally {
    await view.close();
  }
});

test('tree outline: the filter narrows to the matching pages and their folders; expand and collapse all', async ({ page }) => {
  const view = await openTree(page);
  try {
    const all = await view.locator('#tree a').count();
    await view.click('#expand');
    assert.equal((await shownLinks(view)).length, all, 'Expand all shows every page');
    await view.click('#collapse');
    assert.deepEqual(await shownLinks(view), ['Riverside Garden Club'], 'Collapse all closes the start page too');

    await view.fill('#filter', 'HERB');
    assert.deepEqual(await shownLinks(view),
      ['Riverside Garden Club', 'Plant guides', 'Herbs', 'Basil', 'Mint', 'Thyme']);
    assert.match(await view.locator('#shown').textContent(), /^4 of \d+ pages match$/);
    await view.fill('#filter', 'cherry');
    assert.deepEqual(await shownLinks(view), ['Riverside Garden Club', 'Plant guides', 'Trees', 'Cherry trees']);
    await view.fill('#filter', '');
    assert.equal(await view.locator('#tree li[hidden]').count(), 0, 'an empty filter shows everything again');

    await view.click('#expand');
    await view.setViewportSize({ width: 900, height: 600 });
    const shot = process.env.ARBORMAP_TREE_SCREENSHOT || path.join(work, 'outline-tree.png');
    await view.screenshot({ path: shot, fullPage: true });
    console.log('  screenshot: ' + shot);
  } finally {
    await view.close();
  }
});

// Serves the fixture folder as a plain web server would; stops after a minute.
function startFolderSite(root) {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      let file = path.join(root, decodeURIComponent(req.url.split('?')[0]));
      if (!file.startsWith(root)) { res.writeHead(403); return res.end(); }
      if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
      if (!fs.existsSync(file)) { res.writeHead(404); return res.end('missing'); }
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(fs.readFileSync(file));
    });
    server.listen(0, '127.0.0.1', () => {
      const timer = setTimeout(() => server.close(), 60000);
      timer.unref();
      resolve({ server, port: server.address().port });
    });
  });
}

test('an outline of a site on another port links to that port: following a link loads the page', async ({ page }) => {
  const site = await startFolderSite(work);
  const outline = path.join(work, 'out', 'port-outline.html');
  try {
    // Not spawnSync: the server lives in this process and must keep answering.
    const cli = await new Promise((resolve) => {
      const child = spawn(binary, ['scan', '--quiet', '--toggle-script', 'javascript',
        '--site', `http://127.0.0.1:${site.port}/site/`,
        '--page-image', path.join(work, 'icons', 'page.gif'),
        '--folder-image', path.join(work, 'icons', 'folder.gif'),
        '--output', outline], { env: { ...process.env, ARBORMAP_HOME: home, TZ: 'UTC' } });
      let stderr = '';
      child.stderr.on('data', (c) => { stderr += c; });
      child.on('exit', (status) => resolve({ status, stderr }));
    });
    assert.equal(cli.status, 0, cli.stderr);
    const view = await page.context().newPage();
    try {
      await view.goto('file://' + outline);
      await view.click('[id="Out1.0"]');
      const link = view.locator('a[href$="/site/a.html"]');
      assert.equal(await link.getAttribute('href'), `http://127.0.0.1:${site.port}/site/a.html`);
      await Promise.all([view.waitForNavigation({ timeout: WAIT }), link.click()]);
      assert.equal(view.url(), `http://127.0.0.1:${site.port}/site/a.html`);
      assert.ok((await view.content()).includes('<html'), 'the page itself was loaded');
    } finally {
      await view.close();
    }
  } finally {
    site.server.close();
  }
});

async function main() {
  prepareFiles();
  const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  // A fresh profile of our own for every run.
  const browser = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: browserPath(),
    headless: true,
    chromiumSandbox: !isRoot,  // root cannot use the sandbox
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 900, height: 900 },
    timeout: 30000,
  });
  const ui = await startUi(['--control', path.join(work, 'control.dat')]);
  let failed = 0;
  try {
    const page = await openPage(browser, ui);
    for (const t of tests) {
      const started = Date.now();
      try {
        await t.fn({ page, ui });
        console.log(`ok - ${t.name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed++;
        console.log(`not ok - ${t.name}\n  ${(e && e.stack) || e}`);
      }
    }
  } finally {
    await browser.close();
    const code = await stopUi(ui);
    if (code !== 0) { failed++; console.log('not ok - arbormap ui ended with ' + code); }
  }
  if (!failed) fs.rmSync(work, { recursive: true, force: true });
  else console.log('files kept in ' + work);
  console.log(failed ? `${failed} failed` : `all ${tests.length} passed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => { console.error(e); process.exit(1); });
