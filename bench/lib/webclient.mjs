// The web client's weight and start-up, measured against a running server:
// the built script and style sheet the server hands out (raw, gzip -9, and as
// sent to a client that accepts gzip), and the time from navigation start to
// a usable guest screen (the registration dialog's name field visible and
// enabled) in headless Chromium, each load in a fresh browser context.
//
//   node webclient.mjs URL LOADS CHROMIUM
//
// Prints one JSON object. playwright-core comes from tests/blackbox.
import { createRequire } from 'node:module';
import path from 'node:path';
import zlib from 'node:zlib';

const [url, loadsArg, chromiumPath] = process.argv.slice(2);
const LOADS = Number(loadsArg);
const require = createRequire(path.join(import.meta.dirname, '../../tests/blackbox/package.json'));
const { chromium } = require('playwright-core');

const html = await (await fetch(`${url}/`)).text();
const assetPaths = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);

const assets = [];
for (const p of assetPaths) {
  const raw = Buffer.from(await (await fetch(`${url}${p}`, { headers: { 'Accept-Encoding': 'identity' } })).arrayBuffer());
  // What travels to a browser: node's fetch would decompress, so ask raw.
  const sent = await new Promise((resolve, reject) => {
    import('node:http').then(({ default: http }) => {
      http.get(`${url}${p}`, { headers: { 'Accept-Encoding': 'gzip, deflate, br' } }, (res) => {
        let n = 0;
        res.on('data', (c) => { n += c.length; });
        res.on('end', () => resolve({ bytes: n, encoding: res.headers['content-encoding'] || 'identity' }));
      }).on('error', reject);
    });
  });
  assets.push({
    path: p,
    kind: p.endsWith('.js') ? 'script' : 'style sheet',
    raw: raw.length,
    gzip9: zlib.gzipSync(raw, { level: 9 }).length,
    sentBytes: sent.bytes,
    sentEncoding: sent.encoding,
  });
}

// Records, inside the page, the first moment the name field is there,
// enabled and laid out, checked on every DOM change and every frame.
const WATCH = () => {
  window.__usableAt = null;
  const check = () => {
    if (window.__usableAt !== null) return true;
    const input = document.querySelector('[role=dialog] input');
    if (input && !input.disabled && input.getClientRects().length > 0 && getComputedStyle(input).visibility !== 'hidden') {
      window.__usableAt = performance.now();
      return true;
    }
    return false;
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true, attributes: true });
  const frame = () => { if (!check()) requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
};

const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const version = browser.version();
const samples = [];
try {
  for (let i = 0; i <= LOADS; i++) { // load 0 warms the browser up and is not counted
    const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
    await context.addInitScript(WATCH);
    const page = await context.newPage();
    await page.goto(`${url}/`, { waitUntil: 'commit' });
    await page.waitForFunction(() => window.__usableAt !== null, null, { timeout: 20_000 });
    const s = await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const fcp = performance.getEntriesByName('first-contentful-paint')[0];
      return { usable: window.__usableAt, dcl: nav.domContentLoadedEventEnd, fcp: fcp ? fcp.startTime : null };
    });
    if (i > 0) samples.push(s);
    await context.close();
  }
} finally {
  await browser.close();
}

const median = (xs) => {
  const v = xs.filter((x) => x !== null).sort((a, b) => a - b);
  if (v.length === 0) return null;
  const m = Math.floor(v.length / 2);
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};
const usable = samples.map((s) => s.usable);
console.log(JSON.stringify({
  assets,
  loads: samples.length,
  usable: { median: median(usable), min: Math.min(...usable), max: Math.max(...usable) },
  dcl: median(samples.map((s) => s.dcl)),
  fcp: median(samples.map((s) => s.fcp)),
  chromium: version,
}));
