// Size and rendering time of the tree outline of a generated site in the
// system's Chromium. Usage: node bench/tree-render.js ARBORMAP [PAGES] [RUNS]
// Environment: CHROMIUM (else `chromium` on PATH).
'use strict';

const { spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require(path.join(__dirname, '..', 'tests', 'browser', 'node_modules', 'playwright-core'));

const binary = process.argv[2];
const pages = Number(process.argv[3] || 10000);
const runs = Number(process.argv[4] || 5);
if (!binary) {
  console.error('usage: node bench/tree-render.js ARBORMAP [PAGES] [RUNS]');
  process.exit(2);
}

// Page i links to pages 10i+1 .. 10i+10: a tree ten wide, every page a title.
function generate(dir) {
  const words = 'garden rose season members soil water spring autumn planting club tulip herbs'.split(' ');
  for (let i = 0; i < pages; i++) {
    const links = [];
    for (let k = 10 * i + 1; k <= 10 * i + 10 && k < pages; k++) links.push(`<a href="p${k}.html">p${k}</a>`);
    const title = `Page ${i}: ${words[i % words.length]} ${words[(i * 7) % words.length]}`;
    const name = i === 0 ? 'index.html' : `p${i}.html`;
    fs.writeFileSync(path.join(dir, name), `<html><head><title>${title}</title></head><body>${links.join(' ')}</body></html>`);
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'arbormap-tree-bench-'));
  const site = path.join(work, 'site');
  fs.mkdirSync(site);
  generate(site);
  fs.writeFileSync(path.join(work, 'page.gif'), 'GIF89a');
  fs.writeFileSync(path.join(work, 'folder.gif'), 'GIF89a');
  const outline = path.join(work, 'outline.html');
  const started = Date.now();
  const scan = spawnSync(binary, ['scan', '--quiet', '--style', 'tree', '--site', site + '/',
    '--page-image', path.join(work, 'page.gif'), '--folder-image', path.join(work, 'folder.gif'),
    '--output', outline], { env: { ...process.env, ARBORMAP_HOME: work } });
  if (scan.status !== 0) throw new Error('scan failed: ' + scan.stderr);
  const crawlMs = Date.now() - started;
  const html = fs.readFileSync(outline, 'utf8');
  const listed = (html.match(/<li/g) || []).length;

  const executablePath = process.env.CHROMIUM ||
    execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser']).toString().trim();
  const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  const browser = await chromium.launch({ executablePath, headless: true, chromiumSandbox: !isRoot,
    args: ['--disable-gpu', '--no-first-run'] });
  const figures = { load: [], paint: [], expand: [], filter: [], collapse: [] };
  try {
    for (let run = 0; run < runs; run++) {
      const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
      await page.goto('file://' + outline, { waitUntil: 'load' });
      const timing = await page.evaluate(() => {
        const nav = performance.getEntriesByType('navigation')[0];
        const paint = performance.getEntriesByName('first-contentful-paint')[0];
        return { load: nav.loadEventEnd, paint: paint ? paint.startTime : NaN };
      });
      figures.load.push(timing.load);
      figures.paint.push(timing.paint);
      // Time from the action to the frame after it is drawn.
      const act = (code) => page.evaluate((c) => new Promise((resolve) => {
        const t0 = performance.now();
        new Function(c)();
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
      }), code);
      figures.expand.push(await act("document.getElementById('expand').click()"));
      figures.filter.push(await act(
        "const f = document.getElementById('filter'); f.value = 'tulip'; f.dispatchEvent(new Event('input'))"));
      figures.collapse.push(await act(
        "const f = document.getElementById('filter'); f.value = ''; f.dispatchEvent(new Event('input'));" +
        "document.getElementById('collapse').click()"));
      await page.close();
    }
  } finally {
    await browser.close();
  }
  const ms = (values) => `${median(values).toFixed(0)} ms`;
  console.log(`pages generated ${pages}, listed ${listed}; crawl and write ${crawlMs} ms`);
  console.log(`file size ${html.length} bytes (${(html.length / listed).toFixed(0)} bytes per page)`);
  console.log(`median of ${runs}: load event ${ms(figures.load)}, first contentful paint ${ms(figures.paint)}`);
  console.log(`expand all ${ms(figures.expand)}, filter "tulip" ${ms(figures.filter)}, clear and collapse all ${ms(figures.collapse)}`);
  fs.rmSync(work, { recursive: true, force: true });
}

main().catch((e) => { console.error(e); process.exit(1); });
