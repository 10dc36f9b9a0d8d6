import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { request, sleep, startServer } from './harness.mjs';

const SECURITY = {
  'content-security-policy': "default-src 'self'; connect-src 'self'; font-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; worker-src 'self'; frame-src 'none'; base-uri 'self'; form-action 'self'",
  'x-content-type-options': 'nosniff',
  'referrer-policy': 'same-origin',
  'x-frame-options': 'DENY',
};
const FIXED_CORS = {
  'access-control-allow-methods': 'GET, POST, PATCH, HEAD, OPTIONS, DELETE',
  'access-control-allow-headers': 'Content-Type, Upload-Offset, Upload-Length, Tus-Resumable, Upload-Metadata, X-Guest-Token, X-Requested-With',
  'access-control-expose-headers': 'Upload-Offset, Upload-Length, Tus-Resumable, Location',
};

let srv;
before(async () => { srv = await startServer(); });
after(async () => {
  await srv.stop();
  srv.cleanup();
});

function assertHeaders(r, expected, what) {
  for (const [k, v] of Object.entries(expected)) assert.equal(r.headers[k], v, `${what}: ${k}`);
}

describe('middleware', () => {
  it('puts the security and access-control headers on every kind of answer', async () => {
    for (const [method, path] of [['GET', '/'], ['GET', '/health'], ['GET', '/nothing'], ['POST', '/'], ['GET', '/api/guest'], ['PATCH', '/api/uploads/x'], ['OPTIONS', '/anything']]) {
      const r = await request(srv.port, { method, path });
      assertHeaders(r, SECURITY, `${method} ${path}`);
      assertHeaders(r, FIXED_CORS, `${method} ${path}`);
    }
  });

  it('answers OPTIONS 204 for any path, echoing a same-origin Origin', async () => {
    const host = `127.0.0.1:${srv.port}`;
    for (const path of ['/api/guest/register', '/nope', '/api/uploads/', '/api/uploads/abc']) {
      const r = await request(srv.port, { method: 'OPTIONS', path, headers: { Host: host, Origin: `http://${host}` } });
      assert.equal(r.status, 204, path);
      assert.equal(r.text, '');
      assert.equal(r.headers['access-control-allow-origin'], `http://${host}`);
      assert.equal(r.headers.vary, 'Origin');
      assert.equal(r.headers['access-control-allow-credentials'], 'true');
    }
  });

  it('matches the origin ignoring case, and only with the same scheme, host and port', async () => {
    const host = `127.0.0.1:${srv.port}`;
    const cases = [
      [`HTTP://127.0.0.1:${srv.port}`, true],
      [`http://127.0.0.1:${srv.port + 1}`, false],
      ['http://127.0.0.1', false],
      [`https://${host}`, false],
      [`http://localhost:${srv.port}`, false],
    ];
    for (const [origin, same] of cases) {
      const r = await request(srv.port, { path: '/health', headers: { Host: host, Origin: origin } });
      assert.equal(r.status, 200, origin);
      assert.equal(r.headers['access-control-allow-origin'], same ? origin : undefined, origin);
      assert.equal(r.headers['access-control-allow-credentials'], same ? 'true' : undefined, origin);
      assert.equal(r.headers.vary, same ? 'Origin' : undefined, origin);
      assertHeaders(r, FIXED_CORS, origin);
    }
  });

  it('logs one line per request after the answer, none under /api/uploads', async () => {
    await sleep(100);
    const start = srv.stdout.length;
    await request(srv.port, { path: '/health?x=1' });
    await request(srv.port, { method: 'POST', path: '/api/uploads' });
    await request(srv.port, { method: 'PATCH', path: '/api/uploads/abc' });
    await request(srv.port, { method: 'OPTIONS', path: '/x' });
    await request(srv.port, { path: '/api/guest/me', headers: { 'X-Forwarded-For': 'log-test' } });
    await sleep(50);
    const lines = srv.stdout.slice(start).trimEnd().split('\n');
    assert.equal(lines.length, 3, lines.join('|'));
    assert.match(lines[0], /^GET \/health \d+(\.\d+)?(ns|µs|ms|s)$/);
    assert.match(lines[1], /^OPTIONS \/x \d+(\.\d+)?(ns|µs|ms|s)$/);
    assert.match(lines[2], /^GET \/api\/guest\/me \d+(\.\d+)?(ns|µs|ms|s)$/);
  });

  it('limits the guest group to 30 requests per key in a window, shared by every guest path', async () => {
    const key = { 'X-Forwarded-For': '10.9.8.7' };
    // OPTIONS never reaches the limiter.
    for (let i = 0; i < 5; i++) await request(srv.port, { method: 'OPTIONS', path: '/api/guest/me', headers: key });
    for (let i = 0; i < 30; i++) {
      const path = ['/api/guest', '/api/guest/me', '/api/guest/register'][i % 3];
      const r = await request(srv.port, { path, headers: key });
      assert.notEqual(r.status, 429, `request ${i + 1}`);
    }
    const refused = await request(srv.port, { path: '/api/guest/me', headers: key });
    assert.equal(refused.status, 429);
    assert.equal(refused.headers['content-type'], 'application/json');
    assert.equal(refused.text, '{"error":"rate limit exceeded"}\n');
    assertHeaders(refused, SECURITY, '429');
    // Other keys, and a list of addresses, count apart.
    assert.notEqual((await request(srv.port, { path: '/api/guest/me', headers: { 'X-Forwarded-For': '10.9.8.7, 1.2.3.4' } })).status, 429);
    assert.notEqual((await request(srv.port, { path: '/api/guest/me', headers: { 'X-Forwarded-For': '10.9.8.8' } })).status, 429);
    // The admin group is not limited.
    assert.equal((await request(srv.port, { path: '/api/admin/x', headers: key })).status, 404);
  });

  it('takes the client address from forwarding headers for the limiter key', async () => {
    // True-Client-IP that is no address leaves the connection's address and
    // port, so two connections count apart; X-Real-IP alone becomes the key.
    for (let i = 0; i < 30; i++) {
      await request(srv.port, { path: '/api/guest/me', headers: { 'X-Real-IP': '10.0.0.7' } });
    }
    assert.equal((await request(srv.port, { path: '/api/guest/me', headers: { 'X-Real-IP': '10.0.0.7' } })).status, 429);
    assert.notEqual((await request(srv.port, { path: '/api/guest/me', headers: { 'True-Client-IP': 'word', 'X-Real-IP': '10.0.0.7' } })).status, 429);
  });
});
