// The web client's assets as the executable serves them: the script, the
// style sheet and the 24 Vazirmatn files behind its 12 font faces. (The
// page itself is checked by the webfiles unit tests.)
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { request, startServer } from './harness.mjs';

let srv;
let page;
before(async () => {
  srv = await startServer();
  page = (await request(srv.port, { path: '/' })).text;
});
after(async () => {
  await srv.stop();
  srv.cleanup();
});

const get = (p) => request(srv.port, { path: p });

describe('web client assets', () => {
  it('serves the script, the style sheet and 24 font files with their types', async () => {
    const js = await get(page.match(/src="(\/assets\/[^"]+)"/)[1]);
    assert.equal(js.status, 200);
    assert.equal(js.headers['content-type'], 'text/javascript; charset=utf-8');
    const css = await get(page.match(/href="(\/assets\/[^"]+\.css)"/)[1]);
    assert.equal(css.headers['content-type'], 'text/css; charset=utf-8');

    const faces = css.text.match(/@font-face\s*{[^}]*}/g);
    assert.equal(faces.length, 12);
    const fonts = new Set();
    const seen = new Set();
    for (const face of faces) {
      assert.match(face, /font-family: 'Vazirmatn';/);
      assert.match(face, /font-display: swap;/);
      assert.match(face, /font-style: normal;/);
      const weight = face.match(/font-weight: (\d+);/)[1];
      const urls = [...face.matchAll(/url\((\/assets\/[^)]+)\) format\('(woff2?)'\)/g)];
      assert.deepEqual(urls.map((u) => u[2]), ['woff2', 'woff']); // WOFF2 first
      const subset = urls[0][1].match(/^\/assets\/vazirmatn-(arabic|latin-ext|latin)-(\d+)-normal-[\w-]+\.woff2$/);
      assert.ok(subset, urls[0][1]);
      assert.equal(subset[2], weight);
      const range = face.match(/unicode-range: ([^;]+);/)[1];
      const first = { arabic: 'U+0600-06FF', latin: 'U+0000-00FF', 'latin-ext': 'U+0100-02BA' }[subset[1]];
      assert.ok(range.startsWith(`${first},`), `${subset[1]}: ${range.slice(0, 40)}`);
      if (subset[1] === 'arabic') assert.match(range, /U\+200C-200E/); // the zero-width joiners
      seen.add(`${subset[1]}-${weight}`);
      for (const u of urls) fonts.add(u[1]);
    }
    assert.equal(seen.size, 12);
    assert.deepEqual([...new Set([...seen].map((s) => s.split('-').pop()))].sort(), ['400', '500', '600', '700']);
    assert.equal(fonts.size, 24);
    for (const url of fonts) {
      const font = await get(url);
      assert.equal(font.status, 200, url);
      assert.equal(font.headers['content-type'], url.endsWith('.woff2') ? 'font/woff2' : 'font/woff');
      assert.equal(font.body.subarray(0, 4).toString('latin1'), url.endsWith('.woff2') ? 'wOF2' : 'wOFF');
    }
  });
});
