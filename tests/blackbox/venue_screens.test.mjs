// At the venue, in a real browser (Debian's Chromium through playwright-core)
// against the real server: a guest phone on plain HTTP that loses the
// network in the middle of a large upload, the host's notices about the
// PC and the network, and the poster to print. Screenshots go to output/
// beside this file and, when it is set, to $QUENARA_SCREENSHOT_DIR.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import jsQR from 'jsqr';
import { chromium } from 'playwright-core';

import { CHROMIUM, DESKTOP, PHONE, SKIP, openPage as openPageOf, screenshot } from './browserutil.mjs';
import { startServer } from './harness.mjs';
import { jpeg, query, sha256, waitRecord } from './uploadutil.mjs';

// Phones reach the server by a LAN address over plain HTTP, which is not a
// secure context (no Screen Wake Lock). The browser resolves this name to
// loopback, so that the page has such an origin too; it reaches the server
// through `wifi`, which can drop every connection as a lost network does.
const LAN_HOST = 'party.test';
const KEEP_OPEN = 'تا پایان ارسال، این صفحه را باز نگه دارید';
const WAITING = 'در انتظار اتصال به شبکه…';

let srv;
let origin; // as the host's browser on this PC opens it
let browser;
let context;
let work;
const consoleErrors = [];
const pageErrors = [];
const requests = [];

before(async () => {
  if (SKIP) return;
  srv = await startServer();
  origin = `http://127.0.0.1:${srv.port}`;
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'quenara-venue-'));
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', `--host-resolver-rules=MAP ${LAN_HOST} 127.0.0.1`],
  });
  context = await browser.newContext();
  context.on('request', (req) => requests.push({ method: req.method(), url: req.url(), headers: req.headers(), body: req.postData() }));
});

after(async () => {
  await browser?.close();
  if (srv) {
    await srv.stop();
    srv.cleanup();
  }
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// A TCP relay on a free loopback port to the server at `port`. cut() ends
// every connection at once and refuses new ones until restore().
async function relay(port) {
  const sockets = new Set();
  let up = true;
  const server = net.createServer((client) => {
    if (!up) {
      client.destroy();
      return;
    }
    const upstream = net.connect(port, '127.0.0.1');
    const pair = [client, upstream];
    for (const s of pair) {
      sockets.add(s);
      s.on('error', () => {});
      s.on('close', () => {
        sockets.delete(s);
        for (const other of pair) other.destroy();
      });
    }
    client.pipe(upstream);
    upstream.pipe(client);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    cut() {
      up = false;
      for (const s of sockets) s.destroy();
    },
    restore() {
      up = true;
    },
    close() {
      this.cut();
      server.close();
    },
  };
}

const openPage = (viewport) => openPageOf(context, viewport, { consoleErrors, pageErrors });

// The keeper video's state: null when there is none.
const keeper = (page) =>
  page.evaluate(() => {
    const v = document.querySelector('video.keep-awake');
    return v && { paused: v.paused, time: v.currentTime, muted: v.muted, loop: v.loop };
  });

describe('a phone that loses the network in the middle of an upload', { skip: SKIP }, () => {
  const name = 'VID_0100.jpg';
  const data = jpeg(20 * 1024 * 1024);
  let page;
  let file;
  let cutAt;
  // A server of its own, which the phone reaches through the relay.
  let phoneSrv;
  let wifi;
  let lanOrigin;

  before(async () => {
    phoneSrv = await startServer();
    wifi = await relay(phoneSrv.port);
    lanOrigin = `http://${LAN_HOST}:${wifi.port}`;
  });
  after(async () => {
    wifi?.close();
    if (phoneSrv) {
      await phoneSrv.stop();
      phoneSrv.cleanup();
    }
  });

  it('keeps the screen on with its video from the tap that picked the file', { timeout: 60_000 }, async () => {
    file = path.join(work, name);
    fs.writeFileSync(file, data);
    page = await openPage(PHONE);
    await page.goto(`${lanOrigin}/`);
    assert.equal(await page.evaluate(() => window.isSecureContext), false);
    await page.getByPlaceholder('نام شما').fill('Leila');
    await page.getByRole('button', { name: 'ادامه' }).click();
    await page.locator('.name-badge').waitFor();
    assert.equal(await keeper(page), null);

    // Slow enough to be cut off in the middle.
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 2 * 1024 * 1024 });
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: 'افزودن عکس و ویدیو' }).click()]);
    await chooser.setFiles(file);
    await page.waitForFunction(() => {
      const bar = document.querySelector('li.file-row [role=progressbar]');
      return bar && Number(bar.getAttribute('aria-valuenow')) >= 10;
    });
    await page.getByText(KEEP_OPEN, { exact: true }).waitFor();
    // Playing, muted, looping, and its time goes on.
    const first = await keeper(page);
    assert.deepEqual({ ...first, time: undefined }, { paused: false, muted: true, loop: true, time: undefined });
    await page.waitForFunction((t) => document.querySelector('video.keep-awake').currentTime !== t, first.time);
    const box = await page.locator('video.keep-awake').boundingBox();
    assert.ok(box.width <= 1 && box.height <= 1, JSON.stringify(box));
  });


  it('waits for the network while offline and goes on by itself once back', { timeout: 120_000 }, async () => {
    // The browser says it is offline, and the request under way is cut off.
    cutAt = requests.length;
    await context.setOffline(true);
    wifi.cut();
    const row = page.locator('li.file-row');
    await row.getByText(WAITING).waitFor();
    // No failure and nothing to tap while it waits, for a while.
    await page.waitForTimeout(4000);
    assert.match(await row.locator('.file-meta').textContent(), new RegExp(`· ${WAITING}$`));
    assert.equal(await row.getByRole('button').count(), 0);
    assert.equal(await page.getByText(KEEP_OPEN, { exact: true }).count(), 1);
    await screenshot(page, 'quenara-guest-offline-phone.png', { fullPage: true });

    wifi.restore();
    await context.setOffline(false);
    await row.locator('.file-done').waitFor({ timeout: 90_000 });
    // It asked the server for its offset and sent only the rest.
    const later = requests.slice(cutAt).filter((r) => new URL(r.url).pathname.startsWith('/api/uploads/'));
    assert.equal(later.filter((r) => r.method === 'POST').length, 0);
    assert.ok(later.some((r) => r.method === 'HEAD'));
    const patches = later.filter((r) => r.method === 'PATCH');
    assert.ok(patches.length >= 1);
    for (const p of patches) assert.ok(Number(p.headers['upload-offset']) > 0, `PATCH from ${p.headers['upload-offset']}`);

    const db = path.join(phoneSrv.dir, 'data', 'quenara.db');
    const [record] = query(db, `SELECT tus_id FROM uploads WHERE original_filename = '${name}'`);
    const placed = await waitRecord(db, record.tus_id);
    assert.equal(placed.status, 'completed');
    assert.equal(sha256(fs.readFileSync(placed.stored_path)), sha256(data));
  });

  it('lets the screen sleep again once the queue is empty', async () => {
    await page.getByText(KEEP_OPEN, { exact: true }).waitFor({ state: 'detached' });
    assert.equal((await keeper(page)).paused, true);
    await page.close();
  });
});

// The statistics with the members a test needs, on top of the server's own.
async function withStats(page, extra) {
  await page.route('**/api/admin/stats', async (route) => {
    const res = await route.fetch();
    if (res.status() !== 200) return route.fulfill({ response: res });
    return route.fulfill({ response: res, json: { ...(await res.json()), ...extra } });
  });
}

async function signIn(page) {
  await page.getByPlaceholder('Password').fill('test-password');
  await page.getByRole('button', { name: 'Sign in' }).click();
}

const GUEST_URL = 'http://192.168.1.20:8080/';
const VENUE = {
  lanUrls: [GUEST_URL, 'http://172.31.0.1:8080/'],
  lanAddresses: [
    { url: GUEST_URL, interface: 'Wi-Fi', kind: 'wifi', defaultRoute: true },
    { url: 'http://172.31.0.1:8080/', interface: 'vEthernet (WSL)', kind: 'virtual', defaultRoute: false },
  ],
  power: { onBattery: true, batteryPercent: 42 },
  firewall: [
    { address: '192.168.1.20', network: 'Garden Hall', category: 'public', state: 'blocked' },
    { address: '172.31.0.1', network: 'Unidentified network', category: 'public', state: 'open' },
  ],
  phones: { lastTenMinutes: 0, firstSeenAt: null },
};

describe("the host's notices", { skip: SKIP }, () => {
  it('tell of the battery, the firewall and the phones that have not come', async () => {
    const page = await openPage(DESKTOP);
    await withStats(page, VENUE);
    await page.goto(`${origin}/admin`);
    await signIn(page);
    await page.locator('.power-card').waitFor();
    assert.equal(await page.locator('.power-card').textContent(), 'This PC is running on battery (42 %). Plug it in for the event.');
    assert.equal(
      await page.locator('.firewall-card').textContent(),
      "Windows Firewall blocks phones on Garden Hall (public network): run Allow-Phones.cmd in the program's folder, or set this network to Private.",
    );
    const checklist = page.locator('.phones-card');
    assert.equal(await checklist.getByRole('heading').textContent(), 'No phone has reached this PC yet');
    const items = await checklist.locator('li').allTextContents();
    assert.equal(items[0], 'The phone is on the same network as this PC: Garden Hall');
    assert.equal(items[1], `Or type this address on the phone: ${GUEST_URL}`);
    assert.equal(await page.locator('.guest-url').textContent(), GUEST_URL);
    await screenshot(page, 'quenara-admin-venue-desktop.png', { fullPage: true });

    // Once the firewall lets phones in and one has come, the notices go.
    await page.unrouteAll();
    await withStats(page, { ...VENUE, power: { onBattery: false, batteryPercent: 100 }, firewall: [{ ...VENUE.firewall[0], state: 'open' }], phones: { lastTenMinutes: 2, firstSeenAt: new Date().toISOString() } });
    await page.reload();
    await page.locator('.phones-line').waitFor();
    assert.equal(await page.locator('.phones-line').textContent(), '2 phones in the last 10 minutes');
    assert.equal(await page.locator('.power-card, .firewall-card, .phones-card').count(), 0);
    await page.close();
  });
});

// Reads the QR code in `locator` from a screenshot of it with a white margin.
async function readQr(page, locator) {
  const box = await locator.boundingBox();
  const margin = 24;
  const png = await page.screenshot({ clip: { x: box.x - margin, y: box.y - margin, width: box.width + 2 * margin, height: box.height + 2 * margin } });
  const { width, height, pixels } = await page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    return { width: img.width, height: img.height, pixels: Array.from(g.getImageData(0, 0, img.width, img.height).data) };
  }, png.toString('base64'));
  return jsQR(Uint8ClampedArray.from(pixels), width, height)?.data;
}

describe('the poster', { skip: SKIP }, () => {
  const A4 = { width: 794, height: 1123 }; // 210 × 297 mm at 96 px to the inch
  const CM = 96 / 2.54;
  const WIFI_NAME = 'Garden "Hall"; 2:1,a\\b';
  const WIFI_PASSWORD = 'p@ss;word:1';

  it('asks for the password without a session', async () => {
    const fresh = await browser.newContext();
    const page = await openPageOf(fresh, DESKTOP, { consoleErrors, pageErrors });
    await page.goto(`${origin}/poster`);
    await page.getByRole('heading', { name: 'Organizer Login' }).waitFor();
    assert.equal(await page.locator('.poster-sheet').count(), 0);
    await signIn(page);
    await page.locator('.poster-sheet svg.qr-code').waitFor();
    await fresh.close();
  });

  it('prints the address and the venue Wi-Fi as codes that phones read, on A4', { timeout: 60_000 }, async () => {
    const page = await openPage(DESKTOP);
    await withStats(page, VENUE);
    await page.goto(`${origin}/admin`); // signed in by the notices' test
    const [poster] = await Promise.all([context.waitForEvent('page'), page.getByRole('link', { name: 'Print a poster' }).click()]);
    poster.on('console', (msg) => msg.type() === 'error' && consoleErrors.push(msg.text()));
    poster.on('pageerror', (err) => pageErrors.push(err.message));
    await withStats(poster, VENUE);
    await poster.reload();
    await poster.setViewportSize(DESKTOP);
    await poster.locator('.poster-sheet').waitFor();
    assert.equal(new URL(poster.url()).pathname, '/poster');
    assert.equal(await poster.locator('svg.qr-code').count(), 1);

    const before = requests.length;
    await poster.locator('input[name=wifi-name]').fill(WIFI_NAME);
    await poster.locator('input[name=wifi-password]').fill(WIFI_PASSWORD);
    await poster.locator('svg.qr-code').nth(1).waitFor();
    await screenshot(poster, 'quenara-poster-desktop.png', { fullPage: true });

    // On paper: only the sheet, no form and no button.
    await poster.emulateMedia({ media: 'print' });
    await poster.setViewportSize(A4);
    assert.equal(await poster.getByRole('button', { name: 'Print' }).isVisible(), false);
    assert.equal(await poster.locator('input[name=wifi-name]').isVisible(), false);
    const sheet = await poster.locator('.poster-sheet').boundingBox();
    assert.ok(sheet.height <= A4.height + 1, `the sheet is ${sheet.height} px high`);
    const address = poster.locator('.poster-address svg.qr-code');
    const wifi = poster.locator('.poster-wifi svg.qr-code');
    const size = await address.boundingBox();
    assert.ok(size.width >= 9 * CM && size.height >= 9 * CM, `${(size.width / CM).toFixed(1)} cm`);
    assert.equal(await readQr(poster, address), GUEST_URL);
    assert.equal(await readQr(poster, wifi), 'WIFI:T:WPA;S:Garden \\"Hall\\"\\; 2\\:1\\,a\\\\b;P:p@ss\\;word\\:1;;');
    assert.equal(await poster.locator('.poster-address .poster-text').textContent(), GUEST_URL);
    // Persian first, then English.
    const texts = await poster.locator('.poster-sheet').evaluate((el) => el.innerText.split('\n').filter(Boolean));
    assert.deepEqual(texts.slice(0, 2), ['برای اشتراک عکس‌هایتان اسکن کنید', 'Scan to share your photos']);
    assert.ok(texts.indexOf('۱. به وای‌فای وصل شوید') < texts.indexOf('1. Join the Wi-Fi'));
    assert.ok(texts.indexOf('۲. صفحه را باز کنید') < texts.indexOf('2. Open the page'));
    await screenshot(poster, 'quenara-poster-print-a4.png', { fullPage: true });

    // A print of the whole page holds one sheet.
    const pdf = await poster.pdf({ format: 'A4', printBackground: true });
    assert.equal((pdf.toString('latin1').match(/\/Type\s*\/Page\b/g) ?? []).length, 1);

    // The Wi-Fi details stayed in this browser.
    assert.deepEqual(JSON.parse(await poster.evaluate(() => localStorage.getItem('quenara_poster_wifi'))), { name: WIFI_NAME, password: WIFI_PASSWORD });
    for (const r of requests.slice(before)) {
      assert.ok(!`${r.url} ${r.body ?? ''}`.includes('Garden'), r.url);
    }
    await poster.close();
    await page.close();
  });
});

describe('page hygiene', { skip: SKIP }, () => {
  it('logged no errors other than refused or cut-off requests', () => {
    assert.deepEqual(pageErrors, []);
    // Requests cut off by the lost network and the 401 of the session checks
    // are logged as failed loads; tus logs its retries through Uppy.
    const unexpected = consoleErrors.filter((t) => !t.startsWith('Failed to load resource: ') && !t.startsWith('[Uppy] '));
    assert.deepEqual(unexpected, []);
  });
});
