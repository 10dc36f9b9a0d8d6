// The guest page's previews on a slow phone: headless Chromium with its CPU
// slowed 4 times (CDP Emulation.setCPUThrottlingRate), against a running
// server.
//  - From the pick of a 12-megapixel photo (4000 × 3000 JPEG, made by
//    Chromium with grain so that it weighs what a camera's does) to its
//    preview leaving the page (the PUT of the preview starts as soon as it
//    is made, the upload's id being known long before).
//  - The upload throughput of a batch of such photos with previews on and
//    off (off: the page has no createImageBitmap, so it makes none), runs
//    alternating.
//
//   node webpreview.mjs URL CHROMIUM WORKDIR [PICKS] [BATCH] [RUNS]
//
// Prints one JSON object. playwright-core comes from tests/blackbox.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const [url, chromiumPath, workDir, picksArg = '5', batchArg = '12', runsArg = '3'] = process.argv.slice(2);
const PICKS = Number(picksArg);
const BATCH = Number(batchArg);
const RUNS = Number(runsArg);
const THROTTLE = 4;
const require = createRequire(path.join(import.meta.dirname, '../../tests/blackbox/package.json'));
const { chromium } = require('playwright-core');
const { makePhoto } = await import('../../tests/blackbox/media.mjs');

const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});

let guestCount = 0;
// A fresh context and guest on a throttled page; `previews` false takes
// away the decoder the previews need.
async function guestPage(previews) {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
  if (!previews) await context.addInitScript(() => { delete window.createImageBitmap; });
  const page = await context.newPage();
  await page.goto(`${url}/`);
  await page.getByRole('dialog').locator('input').fill(`Bench ${++guestCount}`);
  await page.getByRole('dialog').locator('button').click();
  await page.locator('.name-badge').waitFor();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: THROTTLE });
  return { context, page };
}

const median = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  const m = Math.floor(v.length / 2);
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};

let photo;
const copies = [];
try {
  const maker = await browser.newPage();
  photo = await makePhoto(maker, { width: 4000, height: 3000, label: '12 MP', noise: true });
  await maker.close();
  for (let i = 0; i < Math.max(PICKS, BATCH * RUNS * 2); i++) {
    const file = path.join(workDir, `IMG_${String(i).padStart(4, '0')}.jpg`);
    fs.writeFileSync(file, photo);
    copies.push(file);
  }

  // Pick to preview, one photo at a time on one page.
  const previewMs = [];
  {
    const { context, page } = await guestPage(true);
    let sent = null;
    page.on('request', (req) => {
      if (req.method() === 'PUT' && req.url().endsWith('/preview')) sent = Date.now();
    });
    for (let i = 0; i < PICKS; i++) {
      sent = null;
      const start = Date.now();
      await page.setInputFiles('input[type=file]', [copies[i]]);
      while (sent === null) await new Promise((r) => setTimeout(r, 5));
      previewMs.push(sent - start);
      await page.waitForFunction((n) => document.querySelectorAll('li.file-row .file-done').length === n, i + 1, { timeout: 60_000 });
    }
    await context.close();
  }

  // A batch's throughput, previews on and off in turn.
  const throughput = { on: [], off: [] };
  let next = 0;
  for (let run = 0; run < RUNS; run++) {
    for (const mode of ['on', 'off']) {
      const { context, page } = await guestPage(mode === 'on');
      let previewsSent = 0;
      page.on('request', (req) => {
        if (req.method() === 'PUT' && req.url().endsWith('/preview')) previewsSent++;
      });
      const batch = copies.slice(next, next + BATCH);
      next += BATCH;
      const start = Date.now();
      await page.setInputFiles('input[type=file]', batch);
      await page.waitForFunction((n) => document.querySelectorAll('li.file-row .file-done').length === n, BATCH, { timeout: 300_000 });
      const seconds = (Date.now() - start) / 1000;
      throughput[mode].push({ mibPerSecond: (photo.length * BATCH) / 1048576 / seconds, previewsSent });
      await context.close();
    }
  }

  console.log(JSON.stringify({
    chromium: browser.version(),
    throttle: THROTTLE,
    photoBytes: photo.length,
    picks: PICKS,
    previewMs: { median: median(previewMs), min: Math.min(...previewMs), max: Math.max(...previewMs) },
    batch: BATCH,
    runs: RUNS,
    throughput: {
      on: { median: median(throughput.on.map((t) => t.mibPerSecond)), runs: throughput.on },
      off: { median: median(throughput.off.map((t) => t.mibPerSecond)), runs: throughput.off },
    },
  }));
} finally {
  await browser.close();
}
