// The web client in a real browser (Debian's Chromium through playwright-core)
// against the real server: the guest screen on a phone-sized window, the
// admin screen on a desktop-sized one. Screenshots of each screen go to
// output/ beside this file and, when it is set, to $QUENARA_SCREENSHOT_DIR.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import jsQR from 'jsqr';
import { chromium } from 'playwright-core';

import { CHROMIUM, DESKTOP, PHONE, SKIP, openPage as openPageOf, screenshot } from './browserutil.mjs';
import { sleep, startServer } from './harness.mjs';
import { jpeg, query, sha256, waitRecord } from './uploadutil.mjs';

const MESSAGE = 'به جشن ما خوش آمدید!';
const GUEST_NAME = 'سارا';

let srv;
let origin;
const origins = new Set(); // the servers' own origins
let context;
let work;
const files = {};
const foreign = []; // requests to any other origin
const consoleErrors = [];
const pageErrors = [];
const requests = [];

before(async () => {
  if (SKIP) return;
  srv = await startServer({ env: { QUENARA_MESSAGE: MESSAGE } });
  origin = `http://127.0.0.1:${srv.port}`;
  origins.add(origin);
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'quenara-browser-'));
  for (const [name, data] of [
    ['IMG_0001.jpg', jpeg(30_000)],
    ['IMG_0002.jpg', jpeg(45_000)],
    ['IMG_0003.jpg', jpeg(20_000)],
    ['VID_0004.jpg', jpeg(2_000_000)], // small enough for the browser to keep a copy
    ['VID_0005.jpg', jpeg(12_000_000)], // too large for that
    ['menu.pdf', Buffer.from('%PDF-1.4\n%\xe2\xe3\xcf\xd3\n')],
  ]) {
    files[name] = { path: path.join(work, name), data };
    fs.writeFileSync(files[name].path, data);
  }
  context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: CHROMIUM,
    headless: true,
    acceptDownloads: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  context.on('request', (req) => {
    const url = req.url();
    requests.push({ method: req.method(), url, headers: req.headers() });
    if (!url.startsWith('data:') && !url.startsWith('blob:') && !origins.has(new URL(url).origin)) foreign.push(url);
  });
});

after(async () => {
  await context?.close();
  if (srv) {
    await srv.stop();
    srv.cleanup();
  }
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

const openPage = (viewport) => openPageOf(context, viewport, { consoleErrors, pageErrors });

const apiCalls = (method, pathname) =>
  requests.filter((r) => r.method === method && new URL(r.url).pathname === pathname);

// The row texts of the guest's file list, "name|meta".
const rowTexts = (page) =>
  page.$$eval('li.file-row', (rows) =>
    rows.map((r) => `${r.querySelector('.file-name').textContent}|${r.querySelector('.file-meta').textContent}`),
  );

async function waitRowsComplete(page, count) {
  await page.waitForFunction(
    (n) => {
      const rows = document.querySelectorAll('li.file-row');
      return rows.length === n && [...rows].every((r) => r.querySelector('.file-done'));
    },
    count,
    { timeout: 30_000 },
  );
}

describe('guest screen', { skip: SKIP }, () => {
  let page;

  it('asks for a name first, refusing a blank one without a request', async () => {
    page = await openPage(PHONE);
    await page.goto(`${origin}/`);
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    assert.equal(await dialog.locator('h2').textContent(), 'خوش آمدید!');
    assert.equal(await page.locator('h1.event-title').textContent(), MESSAGE);
    assert.equal(await page.getByRole('button', { name: 'افزودن عکس و ویدیو' }).isDisabled(), true);
    // The name field has the focus.
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('placeholder')), 'نام شما');
    await screenshot(page, 'quenara-guest-dialog-phone.png');

    await page.getByPlaceholder('نام شما').fill('   ');
    await page.getByRole('button', { name: 'ادامه' }).click();
    await page.getByText('لطفاً نام خود را وارد کنید', { exact: true }).waitFor();
    assert.equal(apiCalls('POST', '/api/guest/register').length, 0);
  });

  it('registers, uploads the picked photos and drops the document', async () => {
    await page.getByPlaceholder('نام شما').fill(`  ${GUEST_NAME}  `);
    await page.getByRole('button', { name: 'ادامه' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    assert.equal(await page.locator('.name-badge').textContent(), `در حال آپلود به نام: ${GUEST_NAME}`);
    const token = await page.evaluate(() => localStorage.getItem('quenara_guest_token'));
    assert.match(token, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(await page.evaluate(() => localStorage.getItem('quenara_guest_name')), GUEST_NAME);

    await page.setInputFiles('input[type=file]', [
      files['IMG_0001.jpg'].path,
      files['menu.pdf'].path,
      files['IMG_0002.jpg'].path,
    ]);
    await waitRowsComplete(page, 2);
    assert.deepEqual(await rowTexts(page), ['IMG_0001.jpg|29.3 KB · تمام شد', 'IMG_0002.jpg|43.9 KB · تمام شد']);

    // The upload requests carry the token only in their metadata.
    const creations = apiCalls('POST', '/api/uploads/');
    assert.equal(creations.length, 2);
    for (const c of creations) {
      assert.equal(c.headers['x-guest-token'], undefined);
      const meta = Object.fromEntries(
        c.headers['upload-metadata'].split(',').map((pair) => {
          const [k, v] = pair.split(' ');
          return [k, Buffer.from(v, 'base64').toString()];
        }),
      );
      assert.deepEqual(Object.keys(meta).sort(), ['filename', 'guestToken']);
      assert.equal(meta.guestToken, token);
    }
    // Finished uploads leave no resume record behind.
    const keys = await page.evaluate(() => Object.keys(localStorage));
    assert.deepEqual(keys.filter((k) => k.startsWith('tus::')), []);

    // The same photo picked again is not added twice.
    await page.setInputFiles('input[type=file]', [files['IMG_0001.jpg'].path]);
    await page.waitForTimeout(300);
    assert.equal(await page.locator('li.file-row').count(), 2);
    assert.equal(apiCalls('POST', '/api/uploads/').length, 2);
    await screenshot(page, 'quenara-guest-phone.png', { fullPage: true });
  });

  it('retries an upload that the server reports as locked (423)', async () => {
    let locked = 0;
    await page.route('**/api/uploads/**', (route) => {
      if (route.request().method() === 'PATCH' && locked === 0) {
        locked++;
        return route.fulfill({ status: 423, contentType: 'text/plain', body: 'file currently locked\n' });
      }
      return route.continue();
    });
    await page.setInputFiles('input[type=file]', [files['IMG_0003.jpg'].path]);
    await waitRowsComplete(page, 3);
    await page.unrouteAll();
    assert.equal(locked, 1);
    // The refused PATCH was followed by a HEAD for the offset and a new PATCH.
    const calls = requests.filter((r) => r.url.includes('/api/uploads/') && !r.url.endsWith('/api/uploads/'));
    assert.equal(calls.filter((r) => r.method === 'PATCH').length, 4);
    assert.ok(calls.some((r) => r.method === 'HEAD'));
  });

  it('keeps the registration across a reload and starts with an empty list', async () => {
    const before = apiCalls('POST', '/api/guest/register').length;
    await page.reload();
    await page.locator('.name-badge').waitFor();
    assert.equal(await page.locator('.name-badge').textContent(), `در حال آپلود به نام: ${GUEST_NAME}`);
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal(await page.locator('li.file-row').count(), 0);
    assert.equal(apiCalls('POST', '/api/guest/register').length, before);
    const lookups = apiCalls('GET', '/api/guest/me');
    assert.equal(lookups.length, 1);
    assert.equal(lookups[0].headers['x-guest-token'], await page.evaluate(() => localStorage.getItem('quenara_guest_token')));

    // What reached the server is listed all the same, newest first.
    await page.locator('li.server-file').nth(2).waitFor();
    const held = await page.$$eval('li.server-file', (rows) =>
      rows.map((r) => `${r.querySelector('.file-name').textContent}|${r.querySelector('.file-meta').textContent}|${r.querySelector('.file-done') ? '✓' : ''}`),
    );
    // The first two were picked together, so their order is the server's.
    assert.equal(held[0], 'IMG_0003.jpg|19.5 KB · دریافت شد|✓');
    assert.deepEqual(held.slice(1).sort(), ['IMG_0001.jpg|29.3 KB · دریافت شد|✓', 'IMG_0002.jpg|43.9 KB · دریافت شد|✓']);
    assert.equal(await page.locator('.server-files-title').textContent(), 'رسیده به سرور: 3 فایل');
    await screenshot(page, 'quenara-guest-received-phone.png', { fullPage: true });
    await page.close();
  });
});

describe('admin screen', { skip: SKIP }, () => {
  let page;

  it('refuses a wrong password, then signs in', async () => {
    page = await openPage(DESKTOP);
    await page.goto(`${origin}/admin`);
    await page.getByRole('heading', { name: 'Organizer Login' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('placeholder')), 'Password');
    await screenshot(page, 'quenara-admin-login-desktop.png');

    await page.getByPlaceholder('Password').fill('wrong');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByText('Invalid password', { exact: true }).waitFor();

    await page.getByPlaceholder('Password').fill('test-password');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('heading', { name: 'Quenara Upload Admin' }).waitFor();
  });

  it('shows the totals, the disk and the guest address as a QR code', async () => {
    await page.locator('.stat-card').first().waitFor();
    const stats = await page.$$eval('.stat-card', (cards) =>
      cards.map((c) => `${c.querySelector('.stat-label').textContent}=${c.querySelector('.stat-value').textContent}`),
    );
    assert.deepEqual(stats, ['Guests=1', 'Files=3', 'Uploaded=92.8 KB', 'Active uploads=0']);
    assert.match(await page.locator('.disk-figures').textContent(), /^\d+(\.\d)? [KMGT]?B free of \d+(\.\d)? [KMGT]?B$/);

    // Phones cannot open the server's default "localhost" address: the code
    // shows this PC's first address on the network instead, when it has one.
    const { guestUrl: serverUrl, lanUrls = [] } = await page.evaluate(async () => (await fetch('/api/admin/stats')).json());
    assert.match(serverUrl, /^http:\/\/localhost:\d+\/$/);
    const guestUrl = lanUrls[0] ?? serverUrl;
    await page.getByText("Phones cannot open localhost: use this PC's address on the venue network").waitFor();
    assert.equal(await page.locator('.guest-url').textContent(), guestUrl);
    const svg = page.locator('svg.qr-code');
    assert.equal(await svg.getAttribute('width'), '180');
    // Draw the code as an image, with a white margin, and read it back.
    const image = await page.evaluate(async () => {
      const source = new XMLSerializer().serializeToString(document.querySelector('svg.qr-code'));
      const url = URL.createObjectURL(new Blob([source], { type: 'image/svg+xml' }));
      const img = new Image();
      img.src = url;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 260;
      const g = canvas.getContext('2d');
      g.fillStyle = '#fff';
      g.fillRect(0, 0, 260, 260);
      g.drawImage(img, 40, 40, 180, 180);
      URL.revokeObjectURL(url);
      return Array.from(g.getImageData(0, 0, 260, 260).data);
    });
    assert.equal(jsQR(Uint8ClampedArray.from(image), 260, 260)?.data, guestUrl);
  });

  it("lists the guest and, once clicked, the guest's files with downloads", async () => {
    const row = page.locator('tr.guest-row');
    assert.equal(await row.count(), 1);
    const [listed] = await page.evaluate(async () => (await fetch('/api/admin/guests')).json());
    assert.deepEqual(await row.locator('td').allTextContents(), [GUEST_NAME, listed.folderName, '3', '92.8 KB']);
    await page.getByText('Select a guest to view files', { exact: true }).waitFor();
    await row.click();
    await page.getByRole('heading', { name: `${GUEST_NAME}'s files` }).waitFor();
    // These photos are random bytes behind a JPEG signature: no browser made
    // a preview of them, so the files come as a table, newest first.
    const table = page.locator('table.file-table');
    await table.locator('tbody tr').nth(2).waitFor();
    assert.equal(await page.getByRole('button', { name: 'List' }).getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await table.locator('th').allTextContents(), ['Filename', 'Size', 'Status', '']);
    const cells = await table.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
    assert.deepEqual(cells[0], ['IMG_0003.jpg', '19.5 KB', 'completed', 'Download']);
    // The first two were picked together, so their order is the server's.
    assert.deepEqual(cells.slice(1).map((c) => c.join('|')).sort(), [
      'IMG_0001.jpg|29.3 KB|completed|Download',
      'IMG_0002.jpg|43.9 KB|completed|Download',
    ]);
    // Long names are cut at 200 pixels; the whole name is the title.
    const name = table.locator('.file-cell-name').first();
    assert.equal(await name.getAttribute('title'), 'IMG_0003.jpg');
    assert.deepEqual(
      await name.evaluate((el) => {
        const st = getComputedStyle(el);
        return [st.maxWidth, st.overflow, st.textOverflow, st.whiteSpace];
      }),
      ['200px', 'hidden', 'ellipsis', 'nowrap'],
    );
    await screenshot(page, 'quenara-admin-desktop.png', { fullPage: true });

    // The gallery beside it: each tile shows the drawing of a photo.
    await page.getByRole('button', { name: 'Gallery' }).click();
    await page.locator('.file-grid .tile').nth(2).waitFor();
    const names = await page.locator('.tile-name').allTextContents();
    assert.deepEqual(names, cells.map((c) => c[0]));
    assert.deepEqual(await page.locator('.file-grid .badge').allTextContents(), ['completed', 'completed', 'completed']);
    assert.equal(await page.locator('.file-grid a', { hasText: 'Download' }).count(), 3);
    assert.equal(await page.locator('.file-grid .kind-photo').count(), 3);
    await screenshot(page, 'quenara-admin-gallery-no-previews-desktop.png', { fullPage: true });

    // Both archives are fixed at the newest completion the statistics named.
    const { exportUpto } = await page.evaluate(async () => (await fetch('/api/admin/stats')).json());
    const all = page.getByRole('link', { name: 'Download all (3 files, 92.8 KB)' });
    assert.equal(await all.getAttribute('href'), `/api/admin/export.zip?upto=${exportUpto}`);
    const mine = page.getByRole('link', { name: `Download ${GUEST_NAME}'s files`, exact: true });
    assert.equal(await mine.getAttribute('href'), `/api/admin/guests/${listed.id}/export.zip?upto=${exportUpto}`);
    const [archive] = await Promise.all([page.waitForEvent('download'), all.click()]);
    const zip = fs.readFileSync(await archive.path());
    assert.equal(zip.subarray(0, 4).toString('latin1'), 'PK\x03\x04');
    for (const name of ['IMG_0001.jpg', 'IMG_0002.jpg', 'IMG_0003.jpg']) {
      assert.ok(zip.includes(Buffer.from(`${listed.folderName}/${name}`)), name);
    }

    const link = page.locator('.file-grid .tile', { hasText: 'IMG_0002.jpg' }).getByRole('link', { name: 'Download' });
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    assert.equal(download.suggestedFilename(), 'IMG_0002.jpg');
    assert.equal(sha256(fs.readFileSync(await download.path())), sha256(files['IMG_0002.jpg'].data));
  });

  it('keeps the session across a reload and ends it on log out', async () => {
    await page.reload();
    await page.getByRole('heading', { name: 'Quenara Upload Admin' }).waitFor();
    await page.getByRole('button', { name: 'Log out' }).click();
    await page.getByRole('heading', { name: 'Organizer Login' }).waitFor();
    await page.reload();
    await page.getByRole('heading', { name: 'Organizer Login' }).waitFor();
    await page.waitForLoadState('networkidle');
    assert.equal(await page.getByRole('heading', { name: 'Quenara Upload Admin' }).count(), 0);
  });

  it('returns to the login form after a server restart', { timeout: 60_000 }, async () => {
    await page.getByPlaceholder('Password').fill('test-password');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('heading', { name: 'Quenara Upload Admin' }).waitFor();
    await srv.stop();
    srv = await startServer({ reuse: srv, env: { QUENARA_MESSAGE: MESSAGE } });
    // The next 10-second refresh meets the emptied session store.
    await page.getByRole('heading', { name: 'Organizer Login' }).waitFor({ timeout: 15_000 });
    await page.close();
  });
});

describe('the admin screen of a disk under its reserve', { skip: SKIP }, () => {
  let full;

  after(async () => {
    if (full) {
      await full.stop();
      full.cleanup();
    }
  });

  it('warns, in a card of its own, that uploads are being refused now', async () => {
    full = await startServer({ config: { disk_reserve_gb: 1000000 } });
    const fullOrigin = `http://127.0.0.1:${full.port}`;
    origins.add(fullOrigin);
    const page = await openPage(DESKTOP);
    await page.goto(`${fullOrigin}/admin`);
    await page.getByPlaceholder('Password').fill('test-password');
    await page.getByRole('button', { name: 'Sign in' }).click();
    const card = page.locator('.warning-card');
    await card.waitFor();
    assert.equal(await card.getByRole('heading').textContent(), 'Disk space is running low');
    assert.match(
      await card.locator('p').textContent(),
      /^\d+(\.\d)? [KMGT]?B left\. Free space is below the reserve of 976\.6 TB: new uploads are being refused now\. Free some space on this PC\.$/,
    );
    // The text keeps away from the card's edges, and the card from the next.
    const gaps = await card.evaluate((el) => {
      const outer = el.getBoundingClientRect();
      const text = el.querySelector('p').getBoundingClientRect();
      const title = el.querySelector('h2').getBoundingClientRect();
      const next = el.nextElementSibling.getBoundingClientRect();
      return {
        left: text.left - outer.left,
        right: outer.right - text.right,
        top: title.top - outer.top,
        bottom: outer.bottom - text.bottom,
        below: next.top - outer.bottom,
      };
    });
    for (const [side, px] of Object.entries(gaps)) assert.ok(px >= 12, `${side}: ${px} px`);
    await screenshot(page, 'quenara-admin-disk-full-desktop.png', { fullPage: true });
    await page.close();
  });
});

describe('a guest whose token the server does not know', { skip: SKIP }, () => {
  it('is asked to register again and keeps the new token', async () => {
    const page = await openPage(PHONE);
    // Stored from the admin screen, which leaves the guest keys alone (a
    // guest screen's lookup in flight would store the valid token again).
    await page.goto(`${origin}/admin`);
    await page.evaluate(() => localStorage.setItem('quenara_guest_token', '00000000-0000-4000-8000-000000000000'));
    await page.goto(`${origin}/`);
    await page.getByRole('dialog').waitFor();
    await page.getByPlaceholder('نام شما').fill('Reza');
    await page.getByRole('button', { name: 'ادامه' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    const token = await page.evaluate(() => localStorage.getItem('quenara_guest_token'));
    assert.notEqual(token, '00000000-0000-4000-8000-000000000000');
    await page.close();
  });
});

describe('an upload cut off by a reload', { skip: SKIP }, () => {
  // Picks the file on a throttled connection, reloads the page in the middle
  // of its PATCH, picks it again and checks that the server received only
  // the rest.
  async function cutAndResume(name, bytesPerSecond, shot) {
    const page = await openPage(PHONE);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    const throttle = (uploadThroughput) =>
      cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput });
    await throttle(bytesPerSecond);
    await page.goto(`${origin}/`);
    await page.locator('.name-badge').waitFor();
    const postsBefore = apiCalls('POST', '/api/uploads/').length;
    await page.setInputFiles('input[type=file]', [files[name].path]);
    await page.waitForFunction(() => {
      const bar = document.querySelector('li.file-row [role=progressbar]');
      return bar && Number(bar.getAttribute('aria-valuenow')) >= 20;
    });
    if (shot) await screenshot(page, shot);
    const cutAt = requests.length;

    await page.reload();
    await throttle(-1);
    await page.locator('.name-badge').waitFor();
    await page.setInputFiles('input[type=file]', [files[name].path]);
    await waitRowsComplete(page, 1);

    // No second upload was created, and every later PATCH began past zero.
    assert.equal(apiCalls('POST', '/api/uploads/').length, postsBefore + 1);
    const patches = requests.slice(cutAt).filter((r) => r.method === 'PATCH');
    assert.ok(patches.length >= 1);
    for (const p of patches) assert.ok(Number(p.headers['upload-offset']) > 0, `PATCH from ${p.headers['upload-offset']}`);
    const dbPath = path.join(srv.dir, 'data', 'quenara.db');
    const records = query(dbPath, `SELECT tus_id FROM uploads WHERE original_filename = '${name}'`);
    assert.equal(records.length, 1);
    // The file is placed by the server's own step after the last answer.
    const record = await waitRecord(dbPath, records[0].tus_id);
    assert.equal(record.status, 'completed');
    assert.equal(sha256(fs.readFileSync(record.stored_path)), sha256(files[name].data));
    const keys = await page.evaluate(() => Object.keys(localStorage));
    assert.deepEqual(keys.filter((k) => k.startsWith('tus::')), []);
    await page.close();
  }

  it('continues a small file from the copy the browser kept', { timeout: 90_000 }, () =>
    cutAndResume('VID_0004.jpg', 256 * 1024, 'quenara-guest-uploading-phone.png'));

  it('continues a large file once it is picked again', { timeout: 90_000 }, () =>
    cutAndResume('VID_0005.jpg', 2 * 1024 * 1024));
});

describe('a server out of disk space', { skip: SKIP }, () => {
  it('tells the guest when the server is out of disk space and leaves that file alone', async () => {
    let refused = 0;
    const page = await openPage(PHONE);
    await page.goto(`${origin}/`);
    await page.locator('.name-badge').waitFor();
    // Only one of the two files is refused; the other goes on.
    const refusedName = `filename ${Buffer.from('IMG_0003.jpg').toString('base64')}`;
    await page.route('**/api/uploads/', (route) => {
      const meta = route.request().headers()['upload-metadata'] || '';
      if (route.request().method() !== 'POST' || !meta.split(',').includes(refusedName)) return route.continue();
      refused++;
      return route.fulfill({
        status: 507,
        headers: { 'Tus-Resumable': '1.0.0' },
        contentType: 'text/plain',
        body: 'ERR_INSUFFICIENT_STORAGE: not enough free disk space on the server\n',
      });
    });
    await page.setInputFiles('input[type=file]', [files['IMG_0003.jpg'].path, files['IMG_0001.jpg'].path]);
    const alert = page.locator('li.file-row', { hasText: 'IMG_0003.jpg' }).getByRole('alert');
    await alert.waitFor();
    assert.equal(await alert.textContent(), 'فضای ذخیره‌سازی سرور پر است. لطفاً به میزبان خبر دهید.');
    // The row shows its failure; a retry is offered only once the host has
    // had a while to make room.
    const refusedRow = page.locator('li.file-row', { hasText: 'IMG_0003.jpg' });
    assert.equal(await refusedRow.locator('.file-failed').count(), 1);
    assert.equal(await refusedRow.getByRole('button', { name: 'تلاش مجدد' }).count(), 0);
    // Retrying by itself would only meet the same refusal.
    await page.waitForTimeout(1500);
    await page.unrouteAll();
    assert.equal(refused, 1);
    await page.locator('li.file-row', { hasText: 'IMG_0001.jpg' }).locator('.file-done').waitFor();
    await screenshot(page, 'quenara-guest-disk-full-phone.png', { fullPage: true });
    await page.close();
  });
});

describe('uploads refused with 429 (too many at once)', { skip: SKIP }, () => {
  // A server of its own that lets a guest run one upload at a time. The
  // page's network holds back every creation but the first until the
  // server has recorded that upload, and holds its data back until a
  // refusal has come, so the other creations meet a running upload and are
  // refused however fast the machine is.
  let limited;

  after(async () => {
    if (limited) {
      await limited.stop();
      limited.cleanup();
    }
  });

  it('are tried again after a pause until every file is in', { timeout: 90_000 }, async () => {
    limited = await startServer({ config: { max_concurrent_uploads_per_guest: 1 } });
    const limitedOrigin = `http://127.0.0.1:${limited.port}`;
    origins.add(limitedOrigin);
    const db = path.join(limited.dir, 'data', 'quenara.db');
    const page = await openPage(PHONE);
    await page.goto(`${limitedOrigin}/`);
    await page.getByPlaceholder('نام شما').fill('Nima');
    await page.getByRole('button', { name: 'ادامه' }).click();
    await page.locator('.name-badge').waitFor();

    const creations = [];
    page.on('response', (res) => {
      const req = res.request();
      if (req.method() === 'POST' && new URL(req.url()).pathname === '/api/uploads/') creations.push(res.status());
    });
    const refused = () => creations.includes(429);
    const until = async (cond, what) => {
      const deadline = Date.now() + 20_000;
      while (!cond()) {
        if (Date.now() > deadline) throw new Error(`no ${what} within 20 s (creations answered ${creations})`);
        await sleep(20);
      }
    };
    let first = true;
    let holding = true;
    await page.route('**/api/uploads/**', async (route) => {
      const req = route.request();
      if (!holding) return route.continue();
      if (req.method() === 'POST') {
        if (first) {
          first = false;
          return route.continue();
        }
        // Released once the first upload is on record and still running.
        await until(() => query(db, "SELECT id FROM uploads WHERE status = 'uploading'").length === 1,
          'running upload on record').catch(() => {});
        return route.continue();
      }
      if (req.method() === 'PATCH') await until(refused, '429').catch(() => {});
      return route.continue();
    });

    const names = ['BIG_0001.jpg', 'BIG_0002.jpg', 'BIG_0003.jpg'];
    const picked = names.map((n, i) => {
      const data = jpeg(1_000_000 + i * 400_000);
      const file = path.join(work, n);
      fs.writeFileSync(file, data);
      return { name: n, file, data };
    });
    await page.setInputFiles('input[type=file]', picked.map((p) => p.file));
    try {
      await until(refused, '429');
    } finally {
      holding = false;
    }
    await waitRowsComplete(page, names.length);
    await page.unrouteAll();

    assert.ok(creations.filter((s) => s === 429).length >= 1, `creations answered ${creations}`);
    assert.equal(creations.filter((s) => s === 201).length, names.length);
    // The page shows "done" when the last PATCH is answered; the record
    // follows once the completion has placed the file.
    for (const { tus_id: id } of query(db, 'SELECT tus_id FROM uploads')) await waitRecord(db, id);
    const records = query(db, 'SELECT original_filename, status, stored_path FROM uploads ORDER BY original_filename');
    assert.deepEqual(records.map((r) => `${r.original_filename}:${r.status}`), names.map((n) => `${n}:completed`));
    for (const [i, r] of records.entries()) assert.equal(sha256(fs.readFileSync(r.stored_path)), sha256(picked[i].data));
    await page.close();
  });
});

describe('page hygiene', { skip: SKIP }, () => {
  it('loaded nothing from another origin and logged no errors', () => {
    assert.deepEqual(foreign, []);
    assert.deepEqual(pageErrors, []);
    // The browser notes every refused or failed request ("Failed to load
    // resource: ..."); the tests cause some by design (401 on the admin
    // screen's session check and the wrong password, the 423, the restart).
    // Anything else, such as a blocked load or a script error, is a fault.
    // Uppy also reports the upload refused for want of disk space (507).
    const unexpected = consoleErrors.filter((t) => !t.startsWith('Failed to load resource: ') &&
      !(t.startsWith('[Uppy] ') && t.includes('response code: 507,')));
    assert.deepEqual(unexpected, []);
    assert.equal(consoleErrors.filter((t) => /Content Security Policy/i.test(t)).length, 0);
  });
});
