// The slideshow's screen in a real browser (Debian's Chromium through
// playwright-core): where the guest's name goes on a TV and on a phone, and
// how one photo gives way to the next. Screenshots go to output/ beside this
// file and, when it is set, to $QUENARA_SCREENSHOT_DIR.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { chromium } from 'playwright-core';

import { CHROMIUM, PHONE, SKIP, openPage, screenshot } from './browserutil.mjs';
import { startServer } from './harness.mjs';
import { makePhoto } from './media.mjs';
import { create, registerGuest, waitRecord } from './uploadutil.mjs';

const TV = { width: 1920, height: 1080 };
// Long enough to need more than two lines on a phone.
const GUEST = 'Khadijeh Mohammadzadeh-Esfahani, her sister Fereshteh and the whole Tehrani family of Isfahan';

let srv;
let browser;
let page;
const ids = {}; // file name -> upload id
const consoleErrors = [];
const pageErrors = [];

before(async () => {
  if (SKIP) return;
  srv = await startServer();
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const maker = await browser.newPage();
  const photos = {
    'wide.jpg': await makePhoto(maker, { width: 1600, height: 1200, label: 'Wide', hue: 60 }),
    'tall.jpg': await makePhoto(maker, { width: 900, height: 1200, label: 'Tall', hue: 200 }),
    'panorama.jpg': await makePhoto(maker, { width: 2400, height: 600, label: 'Panorama', hue: 120 }),
  };
  await maker.close();
  const guest = await registerGuest(srv.port, GUEST);
  const dbPath = path.join(srv.dir, 'data', 'quenara.db');
  for (const [name, body] of Object.entries(photos)) {
    const c = await create(srv.port, { token: guest.token, length: body.length, body, filename: name });
    assert.equal(c.status, 201);
    const rec = await waitRecord(dbPath, c.headers.location.split('/').pop());
    assert.equal(rec.status, 'completed');
    ids[name] = rec.id;
  }
  // One page in its own context: the page in front, as on a TV.
  const context = await browser.newContext();
  page = await openPage(context, TV, { consoleErrors, pageErrors });
  await page.goto(`http://127.0.0.1:${srv.port}/slideshow?interval=2`);
  await page.getByPlaceholder('Password').fill('test-password');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.locator('.slide-corner svg.qr-code').waitFor();
});

after(async () => {
  await browser?.close();
  if (srv) {
    await srv.stop();
    srv.cleanup();
  }
});

// Once the photo `id` is on screen and its fade is over: the boxes of the
// caption, the QR panel and the picture itself (the part of the slide its
// image fills), and the caption's lines.
async function layoutOf(id) {
  await page.waitForFunction(
    (want) => {
      const slides = document.querySelectorAll('.slide');
      const shown = document.querySelector('.slide-shown');
      return slides.length === 1 && shown?.dataset.fileId === want && getComputedStyle(shown).opacity === '1';
    },
    id,
    { timeout: 30_000, polling: 50 },
  );
  return page.evaluate(() => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    };
    const slide = document.querySelector('.slide-shown');
    const frame = box(slide);
    const scale = Math.min((frame.right - frame.left) / slide.naturalWidth, (frame.bottom - frame.top) / slide.naturalHeight);
    const w = slide.naturalWidth * scale;
    const h = slide.naturalHeight * scale;
    const left = frame.left + (frame.right - frame.left - w) / 2;
    const top = frame.top + (frame.bottom - frame.top - h) / 2;
    const caption = document.querySelector('.slide-caption');
    // The lines of the name that show, even in part: more than 4 pixels of
    // them left by the elements of the caption that clip. (A line's box
    // reaches a little beyond its line height, into the next line's.)
    const clips = [caption, ...caption.querySelectorAll('*')].filter((el) => getComputedStyle(el).overflow !== 'visible').map(box);
    const text = document.createTreeWalker(caption, NodeFilter.SHOW_TEXT);
    const rects = [];
    while (text.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(text.currentNode);
      rects.push(...range.getClientRects());
    }
    const tops = new Set();
    for (const r of rects) {
      const top = Math.max(r.top, ...clips.map((c) => c.top));
      const bottom = Math.min(r.bottom, ...clips.map((c) => c.bottom));
      if (r.width > 0 && bottom - top > 4) tops.add(Math.round(r.top));
    }
    return {
      caption: box(caption),
      corner: box(document.querySelector('.slide-corner')),
      picture: { left, top, right: left + w, bottom: top + h },
      view: { left: 0, top: 0, right: innerWidth, bottom: innerHeight },
      lines: tops.size,
      text: caption.textContent,
    };
  });
}

const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
const inside = (a, b, slack = 0.5) =>
  a.left >= b.left - slack && a.top >= b.top - slack && a.right <= b.right + slack && a.bottom <= b.bottom + slack;

describe('the caption', { skip: SKIP }, () => {
  for (const [size, viewport, onPicture] of [
    ['a TV', TV, true],
    ['a phone', PHONE, false],
  ]) {
    it(`on ${size}: clear of the QR panel, on at most two lines${onPicture ? ', over the picture itself' : ''}`, { timeout: 90_000 }, async () => {
      await page.setViewportSize(viewport);
      for (const name of ['wide.jpg', 'tall.jpg', 'panorama.jpg']) {
        const l = await layoutOf(ids[name]);
        const what = `${name} on ${size}: ${JSON.stringify(l)}`;
        assert.equal(l.text, GUEST, what);
        assert.equal(overlap(l.caption, l.corner), false, what);
        assert.ok(l.lines >= 1 && l.lines <= 2, what);
        assert.ok(inside(l.caption, l.view), what);
        if (onPicture) assert.ok(inside(l.caption, l.picture), what);
        await screenshot(page, `quenara-slideshow-caption-${name.replace('.jpg', '')}-${size === 'a TV' ? 'tv' : 'phone'}.png`);
      }
    });
  }
});

describe('the change from one photo to the next', { skip: SKIP }, () => {
  it('fades the new photo in over the old, which stays whole until the new is fully in', { timeout: 60_000 }, async () => {
    await page.setViewportSize(TV);
    // Every frame for a while: each slide's photo and opacity, oldest first;
    // and, at each removal of a slide, what stays on the stage. (Frames can
    // be far apart on a busy machine; the removals are seen as they happen.)
    const { frames, removals } = await page.evaluate(
      (ms) =>
        new Promise((resolve) => {
          const slides = () => [...document.querySelectorAll('.slide')].map((s) => [s.dataset.fileId, Number(getComputedStyle(s).opacity)]);
          const out = [];
          const gone = [];
          const observer = new MutationObserver((records) => {
            for (const r of records) {
              for (const n of r.removedNodes) if (n.classList?.contains('slide')) gone.push({ removed: n.dataset.fileId, left: slides() });
            }
          });
          observer.observe(document.querySelector('.slide').parentElement, { childList: true });
          const end = performance.now() + ms;
          const sample = () => {
            out.push(slides());
            if (performance.now() < end) requestAnimationFrame(sample);
            else {
              observer.disconnect();
              resolve({ frames: out, removals: gone });
            }
          };
          requestAnimationFrame(sample);
        }),
      7000,
    );
    let fading = false; // the new one has been seen below full opacity
    for (const [i, slides] of frames.entries()) {
      const at = `frame ${i}: ${JSON.stringify(slides)}`;
      assert.ok(slides.length >= 1 && slides.length <= 2, at);
      if (slides.length === 2) {
        const [[, old], [, fresh]] = slides;
        assert.equal(old, 1, `the old photo faded: ${at}`);
        if (fresh < 1) fading = true;
        continue;
      }
      assert.equal(slides[0][1], 1, `a photo alone on screen below full opacity: ${at}`);
    }
    // The old one went only as the new one came fully in, and the new one
    // is what stays.
    for (const { removed, left } of removals) {
      assert.equal(left.length, 1, `two photos left after ${removed} went: ${JSON.stringify(left)}`);
      assert.notEqual(left[0][0], removed);
      assert.equal(left[0][1], 1, `the old photo went before the new was in: ${JSON.stringify(left)}`);
    }
    assert.ok(removals.length >= 2, `${removals.length} changes seen in ${frames.length} frames`);
    assert.ok(fading, 'no frame caught the new photo fading in');
  });
});

describe('page hygiene', { skip: SKIP }, () => {
  it('logged no errors', () => {
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(consoleErrors.filter((t) => !t.startsWith('Failed to load resource: ')), []);
  });
});
