// Previews, the host's gallery and the live slideshow in a real browser
// (Debian's Chromium through playwright-core) against the real server: a
// guest picks a photo and a video that Chromium itself made, the previews
// their page makes reach the server, the gallery shows them, and the
// slideshow on a TV-sized window follows new uploads, hidden files and a
// server restart. Screenshots go to output/ beside this file and, when it
// is set, to $QUENARA_SCREENSHOT_DIR.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { chromium } from 'playwright-core';

import { CHROMIUM, DESKTOP, PHONE, SKIP, openPage as openPageOf, screenshot } from './browserutil.mjs';
import { request, startServer } from './harness.mjs';
import { makePhoto, makeVideo } from './media.mjs';
import { jpeg } from './uploadutil.mjs';

const TV = { width: 1920, height: 1080 };
const GUEST = 'Mina';
// The slideshow asks for news every 3 seconds. Within one poll: the poll,
// the item on screen finishing (the 2-second video at most), and loading,
// with room for a machine busy with a sanitizer build and a second browser
// test.
const ONE_POLL_MS = 9000;

let srv;
let origin;
let browser;
let context;
let work;
let guestPage;
let adminPage;
let address; // the guest address the QR codes should show
const files = {};
const foreign = [];
const consoleErrors = [];
const pageErrors = [];

before(async () => {
  if (SKIP) return;
  srv = await startServer();
  origin = `http://127.0.0.1:${srv.port}`;
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'quenara-slideshow-'));
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
  context = await browser.newContext();
  context.on('request', (req) => {
    const url = req.url();
    if (!url.startsWith('data:') && !url.startsWith('blob:') && new URL(url).origin !== origin) foreign.push(url);
  });
  const maker = await context.newPage();
  for (const [name, data] of [
    ['IMG_2000.jpg', jpeg(20_000)], // random bytes behind a JPEG signature: no browser decodes it
    ['IMG_2001.jpg', await makePhoto(maker, { label: 'Garden', hue: 30 })],
    ['VID_2002.webm', await makeVideo(maker, { label: 'Dance' })],
    ['IMG_2003.jpg', await makePhoto(maker, { width: 900, height: 1200, label: 'Cake', hue: 320 })],
  ]) {
    files[name] = path.join(work, name);
    fs.writeFileSync(files[name], data);
  }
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

const openPage = (viewport) => openPageOf(context, viewport, { consoleErrors, pageErrors });

// The admin API from here, with a session of its own.
let cookie;
async function admin(p) {
  if (!cookie) {
    const res = await request(srv.port, {
      method: 'POST',
      path: '/api/admin/login',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ password: 'test-password' }),
    });
    cookie = res.headers['set-cookie'][0].split(';')[0];
  }
  return request(srv.port, { path: p, headers: { Cookie: cookie } });
}

async function guestFiles() {
  const [guest] = JSON.parse((await admin('/api/admin/guests')).text);
  return JSON.parse((await admin(`/api/admin/guests/${guest.id}/files`)).text);
}

async function until(cond, what, ms = 20_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await cond();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`no ${what} within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function pick(names) {
  const before = await guestPage.locator('li.file-row .file-done').count();
  await guestPage.setInputFiles('input[type=file]', names.map((n) => files[n]));
  await guestPage.waitForFunction(
    (n) => document.querySelectorAll('li.file-row .file-done').length === n,
    before + names.length,
    { timeout: 30_000 },
  );
}

// The natural size of an image at `url`, as the browser decodes it.
const imageSize = (page, url) =>
  page.evaluate(async (src) => {
    const img = new Image();
    img.src = src;
    await img.decode();
    return `${img.naturalWidth}x${img.naturalHeight}`;
  }, url);

// The TV page, open from the start, and what it put on screen: { id, at }
// each time an item went up.
let tv;
const shown = [];

describe('the slideshow before anything arrives', { skip: SKIP }, () => {
  it('asks for the password, then shows the QR code large with the invitation', { timeout: 60_000 }, async () => {
    tv = await openPage(TV);
    await tv.exposeFunction('slideShown', (id) => shown.push({ id, at: Date.now() }));
    await tv.addInitScript(() => {
      const seen = new WeakSet();
      new MutationObserver(() => {
        const slide = document.querySelector('.slide-shown');
        if (slide && !seen.has(slide)) {
          seen.add(slide);
          window.slideShown(slide.dataset.fileId);
        }
      }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
    });
    await tv.goto(`${origin}/slideshow?interval=1`);
    await tv.getByPlaceholder('Password').fill('test-password');
    await tv.getByRole('button', { name: 'Sign in' }).click();
    const empty = tv.locator('.slide-empty');
    await empty.waitFor();
    const { guestUrl, lanUrls = [] } = JSON.parse((await admin('/api/admin/stats')).text);
    address = lanUrls[0] ?? guestUrl;
    assert.equal(await empty.locator('svg.qr-code').getAttribute('width'), '360');
    assert.equal(await empty.locator('svg.qr-code').getAttribute('aria-label'), address);
    assert.equal(await empty.locator('p[dir=rtl]').textContent(), 'برای اشتراک عکس‌هایتان اسکن کنید');
    assert.match(await empty.textContent(), /Scan to share your photos/);
    assert.equal(await tv.locator('.slide-caption').count(), 0);
  });
});

describe('previews made by the guest page', { skip: SKIP }, () => {
  it('reach the server for a photo and a video, and not for what the browser cannot decode', { timeout: 60_000 }, async () => {
    guestPage = await openPage(PHONE);
    await guestPage.goto(`${origin}/`);
    await guestPage.getByPlaceholder('نام شما').fill(GUEST);
    await guestPage.getByRole('button', { name: 'ادامه' }).click();
    await guestPage.locator('.name-badge').waitFor();
    await pick(['IMG_2000.jpg', 'IMG_2001.jpg', 'VID_2002.webm']);

    // Previews are made one at a time, in the order of picking: once the
    // last has arrived, the undecodable one has had its turn.
    const list = await until(async () => {
      const byName = Object.fromEntries((await guestFiles()).map((f) => [f.originalFilename, f]));
      return byName['VID_2002.webm']?.hasPreview && byName['IMG_2001.jpg']?.hasPreview ? byName : null;
    }, 'previews');
    assert.equal(list['IMG_2000.jpg'].hasPreview, false);
    assert.equal((await admin(`/api/admin/files/${list['IMG_2000.jpg'].id}/preview`)).status, 404);
    for (const name of ['IMG_2001.jpg', 'VID_2002.webm']) {
      const res = await admin(`/api/admin/files/${list[name].id}/preview`);
      assert.equal(res.status, 200, name);
      assert.match(res.headers['content-type'], /^image\/(jpeg|webp)$/, name);
      assert.ok(res.body.length > 1000 && res.body.length <= 256 * 1024, `${name}: ${res.body.length} bytes`);
    }
    // Chromium writes WebP, so that is what it sends.
    assert.equal((await admin(`/api/admin/files/${list['IMG_2001.jpg'].id}/preview`)).headers['content-type'], 'image/webp');
  });
});

describe("the host's gallery", { skip: SKIP }, () => {
  it('shows the previews, the drawing of a photo without one, and each file full size', { timeout: 60_000 }, async () => {
    adminPage = await openPage(DESKTOP);
    // Signed in already: the slideshow's login holds for the whole browser.
    await adminPage.goto(`${origin}/admin`);
    await adminPage.locator('tr.guest-row').click();
    await adminPage.locator('.file-grid .tile').nth(2).waitFor();
    const tile = (name) => adminPage.locator('.tile', { hasText: name });
    await adminPage.waitForFunction(() => [...document.querySelectorAll('.tile-thumb img')].filter((i) => i.complete && i.naturalWidth > 0).length === 2);
    const sizes = {};
    for (const name of ['IMG_2001.jpg', 'VID_2002.webm']) {
      sizes[name] = await tile(name).locator('img').evaluate((i) => `${i.naturalWidth}x${i.naturalHeight}`);
    }
    assert.deepEqual(sizes, { 'IMG_2001.jpg': '480x360', 'VID_2002.webm': '480x360' });
    assert.equal(await tile('IMG_2000.jpg').locator('.kind-photo').count(), 1);
    assert.equal(await adminPage.getByRole('link', { name: 'Slideshow' }).getAttribute('href'), '/slideshow');
    await screenshot(adminPage, 'quenara-admin-gallery-desktop.png', { fullPage: true });

    // A photo opens as itself, full size; Escape closes it.
    await tile('IMG_2001.jpg').locator('.tile-thumb').click();
    const view = adminPage.getByRole('dialog', { name: 'IMG_2001.jpg' });
    await view.waitFor();
    assert.equal(await imageSize(adminPage, await view.locator('img').getAttribute('src')), '1600x1200');
    await adminPage.keyboard.press('Escape');
    await view.waitFor({ state: 'detached' });

    // A video loads from the file's view address, with the player's controls.
    await tile('VID_2002.webm').locator('.tile-thumb').click();
    const video = adminPage.getByRole('dialog', { name: 'VID_2002.webm' }).locator('video');
    await adminPage.waitForFunction(() => document.querySelector('.lightbox video')?.readyState >= 2);
    assert.equal(await video.getAttribute('controls'), '');
    assert.equal(await video.evaluate((v) => v.videoWidth), 640);
    await adminPage.getByRole('button', { name: 'Close' }).click();
    await adminPage.getByRole('dialog').waitFor({ state: 'detached' });
  });
});

describe('the slideshow on a TV', { skip: SKIP }, () => {
  const ids = {};

  before(async () => {
    if (SKIP) return;
    for (const f of await guestFiles()) ids[f.originalFilename] = f.id;
  });

  it('shows the photos and the video with the guest name and the QR code', { timeout: 60_000 }, async () => {
    await until(() => new Set(shown.map((s) => s.id)).size === 2, 'photo and video on screen');
    // The undecodable "photo" fails to load and is skipped.
    assert.deepEqual([...new Set(shown.map((s) => s.id))].sort(), [ids['IMG_2001.jpg'], ids['VID_2002.webm']].sort());
    assert.equal(await tv.locator('.slide-caption').textContent(), GUEST);

    const corner = tv.locator('.slide-corner');
    assert.equal(await corner.locator('svg.qr-code').getAttribute('aria-label'), address);
    assert.equal(await corner.locator('p[dir=rtl]').textContent(), 'برای اشتراک عکس‌هایتان اسکن کنید');
    assert.match(await corner.textContent(), /Scan to share your photos/);
    assert.equal(await tv.locator('video.slide').evaluate((v) => v.muted), true);
  });

  it('puts a new upload up within one poll', { timeout: 60_000 }, async () => {
    await pick(['IMG_2003.jpg']);
    const done = Date.now();
    ids['IMG_2003.jpg'] = (await guestFiles()).find((f) => f.originalFilename === 'IMG_2003.jpg').id;
    await until(() => shown.some((s) => s.id === ids['IMG_2003.jpg'] && s.at >= done - 1000), 'new upload on screen', ONE_POLL_MS);
    await tv.waitForFunction((id) => document.querySelector('.slide-shown')?.dataset.fileId === id, ids['IMG_2003.jpg']);
    // The screen a TV shows is the tab in front; a tab behind others is not
    // painted.
    await tv.bringToFront();
    await tv.waitForTimeout(800); // the fade
    await screenshot(tv, 'quenara-slideshow-tv.png');
  });

  it('drops a file the host hides within one poll', { timeout: 60_000 }, async () => {
    const id = ids['IMG_2003.jpg'];
    await adminPage.locator('.tile', { hasText: 'IMG_2003.jpg' }).getByRole('button', { name: 'Hide from slideshow' }).click();
    await adminPage.locator('.tile', { hasText: 'IMG_2003.jpg' }).getByText('Hidden from slideshow').waitFor({ timeout: 15_000 });
    const hidden = Date.now();
    // Four in the feed before: the undecodable photo is one, skipped on screen.
    await tv.waitForFunction(() => document.querySelector('.slideshow')?.dataset.items === '3', null, { timeout: ONE_POLL_MS });
    const from = Date.now();
    await until(() => shown.filter((s) => s.at > from).length >= 3, 'three more slides');
    assert.ok(from - hidden < ONE_POLL_MS);
    assert.deepEqual(shown.filter((s) => s.at > from && s.id === id), []);
  });

  it('hides the cursor and the full-screen button while the mouse rests', async () => {
    // Nothing has moved the mouse over this page for more than 3 seconds.
    assert.equal(await tv.locator('.slideshow.is-idle').count(), 1);
    assert.equal(await tv.locator('.slideshow').evaluate((e) => getComputedStyle(e).cursor), 'none');
    await tv.mouse.move(300, 300);
    await tv.locator('.slideshow:not(.is-idle)').waitFor();
    await tv.waitForFunction(() => getComputedStyle(document.querySelector('.slide-fullscreen')).opacity === '1');
  });

  it('keeps showing through a server restart, and after it under a sign-in panel', { timeout: 90_000 }, async () => {
    await srv.stop();
    const down = shown.length;
    await until(() => shown.length >= down + 2, 'slides cycling while the server is down', 10_000);
    assert.equal(await tv.getByRole('heading', { name: 'Organizer Login' }).count(), 0);
    srv = await startServer({ reuse: srv });
    cookie = undefined;
    // Sessions live in the server's memory: the restart ended this one. The
    // pictures the screen holds go on meanwhile.
    await tv.getByRole('heading', { name: 'Organizer Login' }).waitFor({ timeout: 30_000 });
    const signedOut = shown.length;
    await until(() => shown.length >= signedOut + 2, 'slides cycling under the sign-in panel', 10_000);
    await tv.bringToFront();
    await tv.waitForTimeout(800);
    await screenshot(tv, 'quenara-slideshow-signed-out-tv.png');
    await tv.getByPlaceholder('Password').fill('test-password');
    await tv.getByRole('button', { name: 'Sign in' }).click();
    const back = shown.length;
    await until(() => shown.length > back, 'slides after signing in again');
    assert.equal(await tv.locator('.slideshow').getAttribute('data-items'), '3');
  });
});

describe('page hygiene', { skip: SKIP }, () => {
  it('loaded nothing from another origin and logged no errors', () => {
    assert.deepEqual(foreign, []);
    assert.deepEqual(pageErrors, []);
    // Refused requests are noted by the browser ("Failed to load resource"):
    // the undecodable photo's missing preview, the 401s after the restart.
    assert.deepEqual(consoleErrors.filter((t) => !t.startsWith('Failed to load resource: ')), []);
  });
});
