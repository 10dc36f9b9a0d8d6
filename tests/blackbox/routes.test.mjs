import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { headerValues, request, startServer } from './harness.mjs';

const MESSAGE = 'Welcome <guests> & friends';
let srv;
let assetJs;
let assetCss;
before(async () => {
  srv = await startServer({ env: { QUENARA_MESSAGE: MESSAGE } });
  const index = (await request(srv.port, { path: '/' })).text;
  assetJs = index.match(/src="(\/assets\/[^"]+\.js)"/)[1];
  assetCss = index.match(/href="(\/assets\/[^"]+\.css)"/)[1];
});
after(async () => {
  await srv.stop();
  srv.cleanup();
});

describe('routes', () => {
  it('serves /health and refuses other methods on it', async () => {
    const ok = await request(srv.port, { path: '/health' });
    assert.equal(ok.status, 200);
    assert.equal(ok.text, 'ok');
    assert.equal(ok.headers['content-type'], 'text/plain; charset=utf-8');
    for (const method of ['HEAD', 'POST']) {
      const r = await request(srv.port, { method, path: '/health' });
      assert.equal(r.status, 405, method);
      assert.deepEqual(headerValues(r, 'Allow'), ['GET']);
      assert.equal(r.text, '');
    }
  });

  it('publishes the greeting from the environment', async () => {
    const r = await request(srv.port, { path: '/api/config/public' });
    assert.equal(r.status, 200);
    assert.equal(r.headers['content-type'], 'application/json');
    assert.equal(r.text, '{"quenaraMessage":"Welcome \\u003cguests\\u003e \\u0026 friends"}\n');
  });

  it('answers each path as the table says', async () => {
    const index = await request(srv.port, { path: '/' });
    assert.equal(index.status, 200);
    assert.equal(index.headers['content-type'], 'text/html; charset=utf-8');
    assert.match(index.text, /<div id="root"><\/div>/);
    assert.equal(index.headers['last-modified'], undefined);
    assert.equal(index.headers.etag, undefined);

    const cases = [
      // [method, path, status, location, allow]
      ['GET', '/admin', 200],
      ['GET', '/?x=1', 302, '/'],
      ['GET', '/admin?tab=2', 302, '/admin'],
      ['GET', '/admin/', 302, '/'],
      ['GET', '/slideshow', 200],
      ['GET', '/slideshow?interval=3', 200],
      ['GET', '/poster', 200],
      ['GET', '/poster?print=1', 200],
      ['GET', '/poster/', 302, '/'],
      ['GET', '/Poster', 302, '/'],
      ['GET', '/Admin', 302, '/'],
      ['GET', '/index.html', 301, './'],
      ['GET', '/assets/missing.js', 302, '/'],
      ['GET', '/assets/', 302, '/'],
      ['GET', '/assets', 302, '/'],
      ['GET', '/favicon.ico', 302, '/'],
      ['GET', '/assets/../index.html', 302, '/'],
      ['GET', '/assets/%2e%2e/index.html', 302, '/'],
      ['GET', '/api/nothing', 302, '/'],
      ['POST', '/', 405, undefined, ['GET']],
      ['PUT', '/api/nothing', 405, undefined, ['GET']],
      ['HEAD', '/', 405, undefined, ['GET']],
      ['BREW', '/health', 405, undefined, []],
      ['GET', '/api/guest', 404],
      ['GET', '/api/guest/', 404],
      ['GET', '/api/admin/nothing', 404],
      ['GET', '/api/admin', 404],
    ];
    for (const [method, path, status, location, allow] of cases) {
      const r = await request(srv.port, { method, path });
      assert.equal(r.status, status, `${method} ${path}`);
      if (location !== undefined) assert.equal(r.headers.location, location, `${method} ${path}`);
      if (allow !== undefined) assert.deepEqual(headerValues(r, 'Allow'), allow, `${method} ${path}`);
      if (status === 404) assert.equal(r.text, '404 page not found\n', `${method} ${path}`);
    }
    for (const page of ['/admin', '/slideshow', '/poster']) {
      assert.equal((await request(srv.port, { path: page })).text, index.text, page);
    }
  });

  it('gives redirects a short HTML body on GET only', async () => {
    const r = await request(srv.port, { path: '/nothing' });
    assert.equal(r.text, '<a href="/">Found</a>.\n\n');
    assert.equal(r.headers['content-type'], 'text/html; charset=utf-8');
  });

  it('serves assets with their types, with a query, and in byte ranges', async () => {
    for (const [p, type] of [[assetJs, 'text/javascript; charset=utf-8'], [assetCss, 'text/css; charset=utf-8'], [`${assetJs}?v=2`, 'text/javascript; charset=utf-8']]) {
      const r = await request(srv.port, { path: p });
      assert.equal(r.status, 200, p);
      assert.equal(r.headers['content-type'], type, p);
      assert.ok(r.body.length > 0);
    }
    const full = (await request(srv.port, { path: assetJs })).body;
    const part = await request(srv.port, { path: assetJs, headers: { Range: 'bytes=2-5' } });
    assert.equal(part.status, 206);
    assert.equal(part.headers['content-range'], `bytes 2-5/${full.length}`);
    assert.deepEqual(part.body, full.subarray(2, 6));
    const tail = await request(srv.port, { path: assetJs, headers: { Range: 'bytes=-3' } });
    assert.deepEqual(tail.body, full.subarray(full.length - 3));
    const beyond = await request(srv.port, { path: assetJs, headers: { Range: `bytes=${full.length}-` } });
    assert.equal(beyond.status, 416);
    assert.equal(beyond.headers['content-range'], `bytes */${full.length}`);
  });

  it('mounts the upload endpoint for every method, with and without the slash', async () => {
    // Each request reaches the upload server (its Tus-Resumable header), none
    // falls through to the web client.
    const tus = { 'Tus-Resumable': '1.0.0' };
    for (const [method, path, status, headers] of [
      ['POST', '/api/uploads', 412, {}],
      ['POST', '/api/uploads/', 412, {}],
      ['PATCH', '/api/uploads/abc', 404, tus],
      ['HEAD', '/api/uploads/abc', 404, {}],
      ['PUT', '/api/uploads/', 405, tus],
    ]) {
      const r = await request(srv.port, { method, path, headers });
      assert.equal(r.status, status, `${method} ${path}`);
      assert.equal(r.headers['tus-resumable'], '1.0.0', `${method} ${path}`);
    }
  });
});
