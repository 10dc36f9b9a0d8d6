// The guests' album, the host's approval and the screen copies in a real
// browser (Debian's Chromium through playwright-core): two guests on
// phone-sized pages, the host's admin screen and the slideshow. Screenshots
// go to output/ beside this file and, when it is set, to
// $QUENARA_SCREENSHOT_DIR.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { chromium } from 'playwright-core';

import { CHROMIUM, DESKTOP, PHONE, SKIP, openPage as openPageOf, screenshot } from './browserutil.mjs';
import { request, sleep, startServer } from './harness.mjs';
import { makePhoto } from './media.mjs';
import { create, query, registerGuest, sha256, waitRecord } from './uploadutil.mjs';

const TV = { width: 1280, height: 720 };
const ALBUM = 'آلبوم';
const EXPORT = 'دانلود همهٔ فایل‌های من';

let srv;
let origin;
let dbPath;
let browser;
let work;
const photos = {}; // name -> { path, data }
const consoleErrors = [];
const pageErrors = [];
let host; // the admin screen
let show; // the slideshow
let guestA;
let guestB;
const seen = []; // "METHOD path status" of every answer the pages got

before(async () => {
  if (SKIP) return;
  srv = await startServer();
  origin = `http://127.0.0.1:${srv.port}`;
  dbPath = path.join(srv.dir, 'data', 'quenara.db');
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'quenara-album-'));
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const maker = await browser.newPage();
  // Larger than the screen copy's 1920 pixels, so that the copy shows by its
  // width.
  for (const [name, hue] of [['A1.jpg', 20], ['A2.jpg', 150], ['B1.jpg', 260]]) {
    const data = await makePhoto(maker, { width: 2400, height: 1800, label: name, hue });
    photos[name] = { path: path.join(work, name), data };
    fs.writeFileSync(photos[name].path, data);
  }
  photos.preview = { data: await makePhoto(maker, { width: 480, height: 360, label: 'Clip', hue: 300 }) };
  await maker.close();
});

after(async () => {
  await browser?.close();
  if (srv) {
    await srv.stop();
    srv.cleanup();
  }
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// A page in a context of its own: a phone (touch, downloads) or a desktop.
async function newPage(viewport, phone = false) {
  const context = await browser.newContext({ viewport, hasTouch: phone, isMobile: phone, acceptDownloads: true });
  const page = await openPageOf(context, viewport, { consoleErrors, pageErrors });
  page.on('response', (r) => {
    const url = new URL(r.url());
    if (url.origin === origin) seen.push(`${r.request().method()} ${url.pathname} ${r.status()}`);
  });
  return page;
}

async function signIn(page) {
  await page.getByPlaceholder('Password').fill('test-password');
  await page.getByRole('button', { name: 'Sign in' }).click();
}

async function registerOn(page, name) {
  await page.goto(`${origin}/`);
  await page.getByPlaceholder('نام شما').fill(name);
  await page.getByRole('button', { name: 'ادامه' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
}

// Picks `name` on the guest's page and waits until its upload is done and
// its screen copy stored. Returns the file's id and the screen copy's PUT.
async function upload(page, name) {
  const screenPut = page.waitForResponse(
    (r) => r.request().method() === 'PUT' && /\/api\/guest\/uploads\/[0-9a-f]+\/screen$/.test(new URL(r.url()).pathname),
    { timeout: 60_000 },
  );
  if (await page.getByRole('tab', { name: 'آپلود' }).count()) await page.getByRole('tab', { name: 'آپلود' }).click();
  await page.setInputFiles('input[type=file]', photos[name].path);
  const put = await screenPut;
  assert.equal(put.status(), 204);
  const [row] = query(dbPath, `SELECT id FROM uploads WHERE original_filename = '${name}' AND status = 'completed'`);
  assert.ok(row, name);
  return { id: row.id, put };
}

const settingsOf = (page) => page.evaluate(async () => (await fetch('/api/admin/settings')).json());

// The album's tiles, as the ids of their files (the preview each shows).
async function albumIds(page) {
  return page.evaluate(() => [...document.querySelectorAll('.album-tile')].map((t) => t.dataset.fileId));
}

// A downward drag from the top of the album, as a thumb pulls to refresh.
async function pullToRefresh(page) {
  const box = await page.locator('.album').boundingBox();
  const cdp = await page.context().newCDPSession(page);
  const x = box.x + box.width / 2;
  const y = box.y + 10;
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
  for (let dy = 15; dy <= 150; dy += 15) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x, y: y + dy }] });
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
}

// A sideways swipe over the full view; `dx` > 0 moves the finger right.
async function swipe(page, dx) {
  const cdp = await page.context().newCDPSession(page);
  const x = PHONE.width / 2 - dx / 2;
  const y = PHONE.height / 2;
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
  for (let i = 1; i <= 5; i++) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: x + (dx * i) / 5, y }] });
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
}

// Waits until the album on `page`, refreshed by one pull, shows `want`.
async function albumAfterPull(page, want) {
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/guest/album');
  await pullToRefresh(page);
  await answered;
  await page.waitForFunction((ids) => {
    const shown = [...document.querySelectorAll('.album-tile')].map((t) => t.dataset.fileId);
    return JSON.stringify(shown) === JSON.stringify(ids);
  }, want);
}

const ids = {};
const titles = {}; // the album's title in each mode, as a guest saw it

describe('the album, approvals and screen copies', { skip: SKIP }, () => {
  it('the host opens the album to everyone in the settings card', async () => {
    host = await newPage(DESKTOP);
    await host.goto(`${origin}/admin`);
    await signIn(host);
    const card = host.locator('.settings-card');
    await card.waitFor();
    assert.equal(await card.getByRole('heading').textContent(), 'Album for guests');
    assert.equal(await card.getByRole('radio', { name: /^off/ }).isChecked(), true);
    await card.getByRole('radio', { name: /^all/ }).check();
    await host.waitForFunction(async () => (await (await fetch('/api/admin/settings')).json()).album === 'all');
    assert.deepEqual(await settingsOf(host), { album: 'all', approveFirst: false });
    await screenshot(host, 'quenara-album-settings-desktop.png', { clip: await card.boundingBox() });
  });

  it("guest B sees guest A's photo within one refresh, made from the screen copy A's phone sent", { timeout: 120_000 }, async () => {
    guestA = await newPage(PHONE, true);
    guestB = await newPage(PHONE, true);
    await registerOn(guestA, 'Amir');
    await registerOn(guestB, 'Bahar');
    // The album tab shows beside the upload screen; with nothing in it yet,
    // it says what will come.
    await guestB.getByRole('tab', { name: ALBUM }).click();
    await guestB.locator('.album-empty').waitFor();
    titles.all = await guestB.locator('.album-title').textContent();
    assert.match(await guestB.locator('.album-empty').textContent(), /اینجا نمایش داده می‌شوند/);

    const { id, put } = await upload(guestA, 'A1.jpg');
    ids.A1 = id;
    // Chromium writes WebP: the copy is one, at 1920 pixels, within its limit.
    assert.equal(put.request().headers()['content-type'], 'image/webp');
    const copy = await host.evaluate(async (id) => {
      const res = await fetch(`/api/admin/files/${id}/screen`);
      const bytes = new Uint8Array(await res.arrayBuffer());
      const bitmap = await createImageBitmap(new Blob([bytes]));
      return { type: res.headers.get('Content-Type'), riff: String.fromCharCode(...bytes.subarray(8, 12)), size: bytes.length, width: bitmap.width, height: bitmap.height };
    }, id);
    assert.equal(copy.riff, 'WEBP', JSON.stringify(copy));
    assert.ok(copy.size <= 1.5 * 1024 * 1024, JSON.stringify(copy));
    assert.deepEqual([copy.width, copy.height], [1920, 1440]);

    await albumAfterPull(guestB, [ids.A1]);
    await guestB.locator('.album-tile img').first().waitFor();
    assert.equal(await guestB.locator('.album-tile img').count(), 1);
    assert.ok(seen.includes(`GET /api/guest/files/${ids.A1}/preview 200`));
  });

  it('B opens it full size, from its screen copy, and likes it; the host sees the like', { timeout: 60_000 }, async () => {
    await guestB.locator('.album-tile').first().click();
    const full = guestB.getByRole('dialog');
    await full.waitFor();
    assert.equal(await full.getAttribute('aria-label'), 'Amir');
    await guestB.waitForFunction(() => document.querySelector('.album-full-picture')?.naturalWidth === 1920);
    assert.ok(seen.includes(`GET /api/guest/files/${ids.A1}/screen 200`));
    assert.ok(!seen.some((s) => s.startsWith(`GET /api/guest/files/${ids.A1}/original`)));

    const heart = full.getByRole('button', { name: 'پسندیدن' });
    assert.equal(await heart.getAttribute('aria-pressed'), 'false');
    const [liked] = await Promise.all([
      guestB.waitForResponse((r) => r.url().endsWith(`/api/guest/files/${ids.A1}/like`) && r.request().method() === 'PUT'),
      heart.click(),
    ]);
    assert.equal(liked.status(), 204);
    assert.equal(await heart.getAttribute('aria-pressed'), 'true');
    assert.equal(await heart.locator('bdi').textContent(), '1');
    await screenshot(guestB, 'quenara-album-full-phone.png');

    // The original, as it was sent, under its own name.
    const [download] = await Promise.all([guestB.waitForEvent('download'), full.getByRole('button', { name: 'دانلود' }).click()]);
    assert.equal(download.suggestedFilename(), 'A1.jpg');
    assert.equal(sha256(fs.readFileSync(await download.path())), sha256(photos['A1.jpg'].data));
    await full.getByRole('button', { name: 'بستن' }).click();
    await guestB.locator('.album-likes').getByText('1').waitFor();

    await host.locator('tr.guest-row', { hasText: 'Amir' }).click();
    await host.getByRole('button', { name: 'Gallery' }).click();
    await host.locator(`.tile[data-file-id="${ids.A1}"] .likes`).waitFor();
    assert.equal(await host.locator(`.tile[data-file-id="${ids.A1}"] .likes`).textContent(), '♥ 1');
  });

  it('the slideshow shows the screen copy', { timeout: 60_000 }, async () => {
    show = await newPage(TV);
    await show.goto(`${origin}/slideshow?interval=2`);
    await signIn(show);
    await show.waitForFunction(
      (id) => {
        const slide = document.querySelector('.slide-shown');
        return slide?.dataset.fileId === id && slide.naturalWidth === 1920;
      },
      ids.A1,
      { timeout: 30_000 },
    );
    assert.match(srv.stdout, new RegExp(`GET /api/admin/files/${ids.A1}/screen `));
    assert.doesNotMatch(srv.stdout, new RegExp(`GET /api/admin/files/${ids.A1}/view `));
  });

  it('with approval on, a new photo waits: only its sender sees it until the host approves', { timeout: 120_000 }, async () => {
    await host.locator('.settings-check input').check();
    await host.waitForFunction(async () => (await (await fetch('/api/admin/settings')).json()).approveFirst === true);

    const { id } = await upload(guestA, 'A2.jpg');
    ids.A2 = id;
    // Two polls of the feed and more: the slideshow still has the one photo.
    await sleep(7000);
    assert.equal(await show.locator('.slideshow').getAttribute('data-items'), '1');
    // (The admin screen's gallery shows its preview: that is the host's.)
    assert.doesNotMatch(srv.stdout, new RegExp(`/api/admin/files/${ids.A2}/(view|screen) `));
    await albumAfterPull(guestB, [ids.A1]);
    // Its sender sees it as theirs.
    await guestA.getByRole('tab', { name: ALBUM }).click();
    await guestA.waitForFunction(
      (want) => [...document.querySelectorAll('.album-tile')].map((t) => t.dataset.fileId).join() === want,
      [ids.A2, ids.A1].join(),
    );

    const filter = host.getByRole('button', { name: 'Waiting for approval (1)' });
    await filter.waitFor({ timeout: 15_000 });
    await filter.click();
    const tile = host.locator(`.tile[data-file-id="${ids.A2}"]`);
    await tile.waitFor();
    assert.equal(await tile.locator('.tile-guest').textContent(), 'Amir');
    await screenshot(host, 'quenara-admin-approval-desktop.png', { fullPage: true });
    await tile.getByRole('button', { name: 'Approve' }).click();
    await host.getByText('Nothing is waiting for approval').waitFor();

    await show.waitForFunction(() => document.querySelector('.slideshow').dataset.items === '2', null, { timeout: 15_000 });
    await albumAfterPull(guestB, [ids.A2, ids.A1]);
    await guestB.waitForFunction(() => [...document.querySelectorAll('.album-tile img')].every((img) => img.complete) && document.querySelectorAll('.album-tile img').length === 2);
    await screenshot(guestB, 'quenara-album-phone.png');
  });

  it('B swipes between the photos of the full view', async () => {
    await guestB.locator('.album-tile').first().click();
    const full = guestB.getByRole('dialog');
    await full.waitFor();
    const shown = async () => [
      await full.getAttribute('data-file-id'),
      await full.getByRole('button', { name: 'قبلی' }).isDisabled(),
      await full.getByRole('button', { name: 'بعدی' }).isDisabled(),
    ];
    assert.deepEqual(await shown(), [ids.A2, true, false]);
    // Right to left: the older photo lies to the left, brought in by a
    // swipe to the right.
    await swipe(guestB, 200);
    await guestB.waitForFunction((id) => document.querySelector('.album-full').dataset.fileId === id, ids.A1);
    assert.deepEqual(await shown(), [ids.A1, false, true]);
    await guestB.waitForFunction(() => document.querySelector('.album-full-picture')?.naturalWidth === 1920);
    await swipe(guestB, 100); // nothing older
    await swipe(guestB, -200);
    await guestB.waitForFunction((id) => document.querySelector('.album-full').dataset.fileId === id, ids.A2);
    await full.getByRole('button', { name: 'بستن' }).click();
  });

  it('a hidden photo leaves the album of the other guests, not its sender\'s list', { timeout: 60_000 }, async () => {
    await host.getByRole('button', { name: /^Waiting for approval/ }).click();
    const tile = host.locator(`.tile[data-file-id="${ids.A1}"]`);
    await tile.getByRole('button', { name: 'Hide from slideshow' }).click();
    await tile.getByText('Hidden from slideshow').waitFor();
    await albumAfterPull(guestB, [ids.A2]);
    const mine = await guestA.evaluate(async () =>
      (await fetch('/api/guest/files', { headers: { 'X-Guest-Token': localStorage.getItem('quenara_guest_token') } })).json(),
    );
    assert.equal(mine.length, 2);
  });

  it('a video this browser cannot play shows on the slideshow as its preview, marked, with its caption', { timeout: 90_000 }, async () => {
    const guest = await registerGuest(srv.port, 'Camera Club');
    // An MP4 by its first box, whose insides no browser can play.
    const body = Buffer.concat([
      Buffer.from([0, 0, 0, 0x18]),
      Buffer.from('ftypmp42'),
      Buffer.from([0, 0, 0, 0]),
      Buffer.from('mp42isom'),
      crypto.randomBytes(40_000),
    ]);
    const c = await create(srv.port, { token: guest.token, length: body.length, body, filename: 'clip.mp4' });
    assert.equal(c.status, 201);
    const tusId = c.headers.location.split('/').pop();
    const rec = await waitRecord(dbPath, tusId);
    assert.equal(rec.mime, 'video/mp4');
    const put = await request(srv.port, {
      method: 'PUT',
      path: `/api/guest/uploads/${tusId}/preview`,
      headers: { 'X-Guest-Token': guest.token, 'Content-Type': 'image/jpeg' },
      body: photos.preview.data,
    });
    assert.equal(put.status, 204);
    const approved = await host.evaluate(async (id) => (await fetch(`/api/admin/files/${id}/approve`, { method: 'POST' })).status, rec.id);
    assert.equal(approved, 204);

    await show.waitForFunction(
      (id) => {
        const slide = document.querySelector('.slide-shown');
        return slide?.dataset.fileId === id && getComputedStyle(slide).opacity === '1';
      },
      rec.id,
      { timeout: 45_000, polling: 100 },
    );
    const slide = await show.evaluate(() => {
      const el = document.querySelector('.slide-shown');
      return {
        still: el.classList.contains('slide-still'),
        mark: el.querySelector('.slide-play')?.textContent,
        width: el.querySelector('img')?.naturalWidth,
        caption: document.querySelector('.slide-caption')?.textContent,
      };
    });
    assert.deepEqual(slide, { still: true, mark: '▶', width: 480, caption: 'Camera Club' });
    await screenshot(show, 'quenara-slideshow-video-still-tv.png');
    assert.match(srv.stdout, new RegExp(`GET /api/admin/files/${rec.id}/view `));
    assert.match(srv.stdout, new RegExp(`GET /api/admin/files/${rec.id}/preview `));
  });

  it("in the guest's own album, each guest sees only their own files, and takes them all in one download", { timeout: 90_000 }, async () => {
    await host.locator('.settings-card').getByRole('radio', { name: /^own/ }).check();
    await host.waitForFunction(async () => (await (await fetch('/api/admin/settings')).json()).album === 'own');
    await albumAfterPull(guestB, []);
    titles.own = await guestB.locator('.album-title').textContent();
    assert.match(await guestB.locator('.album-empty').textContent(), /می‌فرستید/);
    await screenshot(guestB, 'quenara-album-own-empty-phone.png');

    const { id } = await upload(guestB, 'B1.jpg');
    await guestB.getByRole('tab', { name: ALBUM }).click();
    await guestB.waitForFunction((want) => document.querySelector('.album-tile')?.dataset.fileId === want, id);
    assert.deepEqual(await albumIds(guestB), [id]);

    await guestA.getByRole('tab', { name: ALBUM }).click();
    await albumAfterPull(guestA, [ids.A2, ids.A1]);
    const [archive] = await Promise.all([guestA.waitForEvent('download'), guestA.getByRole('button', { name: EXPORT }).click()]);
    const zip = fs.readFileSync(await archive.path());
    assert.equal(zip.subarray(0, 4).toString('latin1'), 'PK\x03\x04');
    for (const name of ['A1.jpg', 'A2.jpg']) assert.ok(zip.includes(photos[name].data.subarray(0, 4096)), name);
    assert.ok(!zip.includes(Buffer.from('B1.jpg')));
  });

  // The page learns the mode from the album's answer (its member `album`).
  it("the album's title says whose album it is", () => {
    assert.deepEqual(titles, { all: 'آلبوم مراسم', own: 'آلبوم شما' });
  });

  it('with the album off, the tab goes', async () => {
    await host.locator('.settings-card').getByRole('radio', { name: /^off/ }).check();
    await host.waitForFunction(async () => (await (await fetch('/api/admin/settings')).json()).album === 'off');
    await pullToRefresh(guestB);
    await guestB.getByRole('tab', { name: ALBUM }).waitFor({ state: 'detached' });
    await guestB.locator('.pick-area').waitFor();
  });
});

describe('page hygiene', { skip: SKIP }, () => {
  it('logged no errors', () => {
    assert.deepEqual(pageErrors, []);
    // Refused requests are noted by the browser; the tests cause some (the
    // admin screen's session check, the album's 404 once it is off).
    assert.deepEqual(consoleErrors.filter((t) => !t.startsWith('Failed to load resource: ')), []);
  });
});
