import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';

import { rawExchange, request, sleep, startServer } from './harness.mjs';

let srv;
before(async () => { srv = await startServer(); });
after(async () => {
  await srv.stop();
  assert.equal(srv.stderr, '', 'no failure was printed');
  srv.cleanup();
});

async function stillServes() {
  const r = await request(srv.port, { path: '/health' });
  assert.equal(r.status, 200);
}

describe('bad input from outside', () => {
  it('answers each malformed request with its status and closes, then serves the next client', async () => {
    const cases = [
      ['garbage bytes', Buffer.from([0x16, 0x03, 0x01, 0x00, 0xff, 0x00, 0x0d, 0x0a, 0x0d, 0x0a]), /^HTTP\/1\.1 400 /],
      ['a request line without version', 'GET /\r\n\r\n', /^HTTP\/1\.1 400 /],
      ['a bad percent escape', 'GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n', /^HTTP\/1\.1 400 /],
      ['no Host header', 'GET /health HTTP/1.1\r\n\r\n', /^HTTP\/1\.1 400 /],
      ['a header of 2 MiB', `GET /health HTTP/1.1\r\nHost: x\r\nX-Big: ${'a'.repeat(2 * 1024 * 1024)}\r\n\r\n`, /^HTTP\/1\.1 431 /],
      ['a broken chunk size', 'POST /api/guest/me HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n', /^HTTP\/1\.1 /],
    ];
    for (const [what, data, expected] of cases) {
      const r = await rawExchange(srv.port, data);
      assert.match(r.text, expected, what);
      assert.ok(r.closed, `${what}: the connection is closed`);
      await stillServes();
    }
  });

  it('answers an unknown method 405 and a huge path without harm', async () => {
    const unknown = await rawExchange(srv.port, 'FOO /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    assert.match(unknown.text, /^HTTP\/1\.1 405 /);
    assert.doesNotMatch(unknown.text, /\r\nAllow:/i);
    const huge = await request(srv.port, { path: `/${'a/'.repeat(200000)}` });
    assert.equal(huge.status, 302);
    const hugeHeader = await request(srv.port, { path: `/${'x'.repeat(1100000)}` }).catch((e) => e);
    assert.ok(hugeHeader instanceof Error || hugeHeader.status === 431);
    await stillServes();
  });

  it('serves pipelined keep-alive requests on one connection in order', async () => {
    const r = await rawExchange(srv.port,
      'GET /health HTTP/1.1\r\nHost: x\r\n\r\nGET /nothing HTTP/1.1\r\nHost: x\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    const statuses = [...r.text.matchAll(/HTTP\/1\.1 (\d+)/g)].map((m) => m[1]);
    assert.deepEqual(statuses, ['200', '302', '200']);
    assert.ok(r.closed);
  });

  it('drops a client that trickles its header past 10 s while others are served', { timeout: 30000 }, async () => {
    const sock = net.connect(srv.port, '127.0.0.1');
    await new Promise((r) => sock.on('connect', r));
    let closedAt = 0;
    sock.on('close', () => { closedAt = Date.now(); });
    sock.on('error', () => {});
    const start = Date.now();
    const text = 'GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ' + 'y'.repeat(100);
    for (let i = 0; i < text.length && !closedAt; i++) {
      sock.write(text[i]);
      if (i % 20 === 0) await stillServes();
      await sleep(120);
    }
    while (!closedAt && Date.now() - start < 15000) await sleep(50);
    assert.ok(closedAt, 'the slow client was cut off');
    const took = closedAt - start;
    assert.ok(took >= 9500 && took < 12000, `cut off after ${took} ms`);
  });
});
