// The links a browser finds in pages: loads each URL given in the system's
// chromium with scripts off and prints, as JSON, the URL every link-bearing
// attribute resolves to in the DOM (fragment removed), page by page.
// Usage: node links.judge.js URL...    Environment: CHROMIUM (the browser).
'use strict';

const { execFileSync } = require('node:child_process');
const { chromium } = require('playwright-core');

function browserPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'])
    .toString().trim();
}

// Runs in the page: every attribute a browser fetches or follows.
function linksOfPage() {
  const rows = [
    ['a', 'href'], ['area', 'href'], ['link', 'href'], ['img', 'src'], ['img', 'srcset'],
    ['source', 'src'], ['source', 'srcset'], ['video', 'src'], ['video', 'poster'],
    ['audio', 'src'], ['track', 'src'], ['object', 'data'], ['iframe', 'src'],
    ['frame', 'src'], ['embed', 'src'], ['script', 'src'], ['blockquote', 'cite'],
    ['q', 'cite'], ['input', 'src'], ['body', 'background'],
  ];
  const out = [];
  const add = (text) => {
    try {
      const url = new URL(text, document.baseURI);
      url.hash = '';
      out.push(url.href);
    } catch (e) { /* not a URL: a browser follows nothing */ }
  };
  for (const [tag, attr] of rows) {
    for (const el of document.querySelectorAll(tag + '[' + attr + ']')) {
      if (tag === 'link' && /(^|\s)(preconnect|dns-prefetch)(\s|$)/i.test(el.rel)) continue;
      const value = el.getAttribute(attr);
      if (attr === 'srcset') {
        for (const candidate of value.split(/,\s+|,(?=\S)/)) {
          const url = candidate.trim().split(/\s+/)[0];
          if (url) add(url);
        }
      } else {
        add(value);
      }
    }
  }
  for (const meta of document.querySelectorAll('meta[http-equiv]')) {
    if (meta.httpEquiv.toLowerCase() !== 'refresh') continue;
    const m = /url\s*=\s*['"]?([^'"]*)/i.exec(meta.content);
    if (m) add(m[1].trim());
  }
  return out;
}

(async () => {
  const browser = await chromium.launch({ executablePath: browserPath(), args: ['--no-sandbox'] });
  const context = await browser.newContext({ javaScriptEnabled: false });
  const page = await context.newPage();
  const result = {};
  // A page is judged where it stands: a meta refresh must not take it away
  // (a 204 answer to a navigation leaves the page as it is).
  let target = '';
  await page.route('**/*', (route) => {
    const request = route.request();
    if (request.isNavigationRequest() && request.frame() === page.mainFrame() &&
        request.url() !== target) return route.fulfill({ status: 204 });
    return route.continue();
  });
  for (const url of process.argv.slice(2)) {
    target = url;
    await page.goto(url, { waitUntil: 'domcontentloaded' });
    result[url] = await page.evaluate(linksOfPage);
  }
  await browser.close();
  process.stdout.write(JSON.stringify(result) + '\n');
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
