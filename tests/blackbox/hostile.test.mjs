import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { WINE, headerValues, rawExchange, request, sleep, startServer } from './harness.mjs';
import { TUS, b64, create, jpeg, patch, query, registerGuest, sha256, waitRecord } from './uploadutil.mjs';

let srv;
let dbPath;
// 1,000 held connections need more descriptors than a default soft limit.
before(async () => {
  srv = await startServer({ fdLimit: 4096 });
  dbPath = path.join(srv.dir, 'data', 'quenara.db');
});
after(async () => {
  await srv.stop();
  // The upload server logs its steps ("tus: ..."); any other line is a failure.
  const unexpected = srv.stderr.split('\n').filter((l) => l !== '' && !l.startsWith('tus: '));
  assert.deepEqual(unexpected, [], 'no failure was printed');
  srv.cleanup();
});

const idOf = (location) => location.split('/').pop();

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

describe('many connections held open', () => {
  it('serves a new client and an upload while 1,000 connections are held, then frees them', { timeout: 60000 }, async (t) => {
    const pid = srv.child.pid;
    const limit = Number(fs.readFileSync(`/proc/${pid}/limits`, 'utf8').match(/Max open files\s+(\d+)/)[1]);
    if (limit < 1100) {
      t.skip(`the server may open only ${limit} descriptors`);
      return;
    }
    const descriptors = () => fs.readdirSync(`/proc/${pid}/fd`).length;
    const baseline = descriptors();
    const start = Date.now();
    // Half of them idle, half stopped in the middle of a header.
    const held = await Promise.all(Array.from({ length: 1000 }, (_, i) => new Promise((resolve, reject) => {
      const s = net.connect(srv.port, '127.0.0.1');
      s.closedAt = 0;
      s.on('close', () => { s.closedAt = Date.now(); });
      s.once('error', reject);
      s.once('connect', () => {
        if (i % 2) s.write('POST /api/guest/register HTTP/1.1\r\nHost: x\r\nContent-Type: appl');
        resolve(s);
      });
    })));
    held.forEach((s) => s.on('error', () => {}));
    // A program under wine keeps its sockets' descriptors in the wine server,
    // so there its own descriptor table says nothing of them.
    if (WINE) {
      await sleep(1000);
    } else {
      while (descriptors() < baseline + 1000 && Date.now() - start < 5000) await sleep(20);
      assert.ok(descriptors() >= baseline + 1000, 'the server accepted all of them');
    }
    const acceptedMs = Date.now() - start;

    let t0 = Date.now();
    assert.equal((await request(srv.port, { path: '/health' })).status, 200);
    const healthMs = Date.now() - t0;
    assert.ok(healthMs < 2000, `a new client waited ${healthMs} ms`);

    t0 = Date.now();
    const guest = await registerGuest(srv.port, 'Crowd');
    const data = jpeg(1024 * 1024);
    const c = await create(srv.port, { token: guest.token, length: data.length });
    assert.equal(c.status, 201);
    assert.equal((await patch(srv.port, c.headers.location, 0, data)).status, 204);
    const rec = await waitRecord(dbPath, idOf(c.headers.location));
    assert.equal(rec.status, 'completed');
    assert.equal(sha256(fs.readFileSync(rec.stored_path)), sha256(data));
    const uploadMs = Date.now() - t0;
    assert.equal(held.filter((s) => s.closedAt).length, 0, 'every held connection was still open meanwhile');

    // The header deadline (10 s) ends every one of them, and their
    // descriptors go back.
    while (held.some((s) => !s.closedAt) && Date.now() - start < 15000) await sleep(100);
    assert.equal(held.filter((s) => !s.closedAt).length, 0, 'the server closed every held connection');
    const lastClosed = Math.max(...held.map((s) => s.closedAt)) - start;
    if (!WINE) {
      for (let i = 0; i < 50 && descriptors() > baseline + 5; i++) await sleep(20);
      assert.ok(descriptors() <= baseline + 5, `${descriptors() - baseline} descriptors more than before`);
    }
    t.diagnostic(`1,000 connections accepted in ${acceptedMs} ms; /health took ${healthMs} ms and a 1 MiB upload ${uploadMs} ms while they were held; all closed after ${lastClosed} ms`);
  });
});

describe('header floods', () => {
  const fields = (n, size = 1) => Array.from({ length: n }, (_, i) => `X-F${i}: ${'v'.repeat(size)}\r\n`).join('');
  it('refuses too many or too long header fields with 431 and keeps serving', async () => {
    const cases = [
      // A field of 64 KiB or more ended the process (Beast throws from inside the read).
      ['10,000 small fields', `GET /health HTTP/1.1\r\nHost: x\r\n${fields(10000)}\r\n`, /^HTTP\/1\.1 431 /],
      ['a field value of 64 KiB', `GET /health HTTP/1.1\r\nHost: x\r\nX-Big: ${'a'.repeat(65536)}\r\n\r\n`, /^HTTP\/1\.1 431 /],
      ['a field name of 64 KiB', `GET /health HTTP/1.1\r\nHost: x\r\nX-${'n'.repeat(65536)}: 1\r\n\r\n`, /^HTTP\/1\.1 431 /],
      ['Upload-Metadata of 600 KB', `POST /api/uploads/ HTTP/1.1\r\nHost: x\r\nTus-Resumable: 1.0.0\r\nUpload-Length: 5\r\nUpload-Metadata: filename ${b64('a'.repeat(450000))}\r\n\r\n`, /^HTTP\/1\.1 431 /],
      ['Upload-Metadata of 2 MiB', `POST /api/uploads/ HTTP/1.1\r\nHost: x\r\nTus-Resumable: 1.0.0\r\nUpload-Length: 5\r\nUpload-Metadata: filename ${b64('a'.repeat(1600000))}\r\n\r\n`, /^HTTP\/1\.1 431 /],
      ['a trailer field of 64 KiB', `POST /api/guest/register HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n2\r\n{}\r\n0\r\nX-T: ${'b'.repeat(65536)}\r\n\r\n`, /^HTTP\/1\.1 400 /],
      ['200 fields, as many as a client may send', `GET /health HTTP/1.1\r\nHost: x\r\n${fields(200, 40)}Connection: close\r\n\r\n`, /^HTTP\/1\.1 200 /],
    ];
    for (const [what, data, expected] of cases) {
      const r = await rawExchange(srv.port, data);
      assert.match(r.text, expected, what);
      assert.ok(r.closed, `${what}: the connection is closed`);
      await stillServes();
    }
  });
});

// Everything in the install folder outside the two folders the server
// writes, with size and time of last change.
function snapshot(dir) {
  const out = [];
  const walk = (rel) => {
    for (const e of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
      const r = path.join(rel, e.name);
      if (r === 'uploads' || r === 'data') continue;
      const st = fs.lstatSync(path.join(dir, r));
      out.push(`${r} ${st.size} ${st.mtimeMs}`);
      if (e.isDirectory()) walk(r);
    }
  };
  walk('');
  return out.sort();
}

// A PATCH whose body is sent chunked, so the server learns its length only
// by reading it.
function chunkedPatch(location, offset, parts) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1', port: srv.port, method: 'PATCH', path: new URL(location).pathname,
      headers: { ...TUS, 'Content-Type': 'application/offset+octet-stream', 'Upload-Offset': String(offset), 'Transfer-Encoding': 'chunked' },
    }, (res) => { res.resume(); res.on('end', () => resolve(res)); });
    req.on('error', reject);
    for (const p of parts) req.write(p);
    req.end();
  });
}

describe('upload protocol abuse', () => {
  it('refuses bad numbers and overlong bodies, and keeps only the declared bytes', async () => {
    const guest = await registerGuest(srv.port, 'Numbers');
    const c = await create(srv.port, { token: guest.token, length: 10 });
    const deferred = await create(srv.port, { token: guest.token, extra: { 'Upload-Defer-Length': '1' } });
    const up = new URL(c.headers.location).pathname;
    const dp = new URL(deferred.headers.location).pathname;
    const octets = { ...TUS, 'Content-Type': 'application/offset+octet-stream' };
    const cases = [
      // [what, method, path, headers, body, status]
      ['an offset above int64', 'PATCH', up, { ...octets, 'Upload-Offset': '99999999999999999999' }, 'x', 400],
      ['a hexadecimal offset', 'PATCH', up, { ...octets, 'Upload-Offset': '0x0' }, 'x', 400],
      ['an offset with a sign', 'PATCH', up, { ...octets, 'Upload-Offset': '+0' }, 'x', 400],
      ['an offset in exponent form', 'PATCH', up, { ...octets, 'Upload-Offset': '0e0' }, 'x', 400],
      ['a fractional offset', 'PATCH', up, { ...octets, 'Upload-Offset': '0.0' }, 'x', 400],
      ['an empty offset', 'PATCH', up, { ...octets, 'Upload-Offset': '' }, 'x', 400],
      ['an offset past the length', 'PATCH', up, { ...octets, 'Upload-Offset': '11' }, 'x', 409],
      ['a body longer than the rest', 'PATCH', up, { ...octets, 'Upload-Offset': '0', 'Content-Length': '11' }, jpeg(11), 413],
      ['a hexadecimal length', 'POST', '/api/uploads/', { ...TUS, 'Upload-Length': '0x10', 'Upload-Metadata': `guestToken ${b64(guest.token)}` }, undefined, 400],
      ['a length with a sign', 'POST', '/api/uploads/', { ...TUS, 'Upload-Length': '+5', 'Upload-Metadata': `guestToken ${b64(guest.token)}` }, undefined, 400],
      ['a length in exponent form', 'POST', '/api/uploads/', { ...TUS, 'Upload-Length': '1e3', 'Upload-Metadata': `guestToken ${b64(guest.token)}` }, undefined, 400],
      ['a negative deferred length', 'PATCH', dp, { ...octets, 'Upload-Offset': '0', 'Upload-Length': '-1' }, 'x', 400],
      ['a deferred length above int64', 'PATCH', dp, { ...octets, 'Upload-Offset': '0', 'Upload-Length': '99999999999999999999' }, 'x', 400],
      ['a deferred length that is not decimal', 'PATCH', dp, { ...octets, 'Upload-Offset': '0', 'Upload-Length': '1e3' }, 'x', 400],
    ];
    for (const [what, method, p, headers, body, status] of cases) {
      const r = await request(srv.port, { method, path: p, headers, body });
      assert.equal(r.status, status, `${what}: ${r.text}`);
    }
    for (const p of [up, dp]) {
      const head = await request(srv.port, { method: 'HEAD', path: p, headers: TUS });
      assert.equal(head.headers['upload-offset'], '0', `${p}: refused requests wrote nothing`);
    }

    // Sent without a length, the excess can only be seen while reading: the
    // upload keeps its own 10 bytes and nothing after them.
    const data = jpeg(10);
    const r = await chunkedPatch(c.headers.location, 0, [data, Buffer.alloc(20, 0x41)]);
    assert.equal(r.statusCode, 204);
    assert.equal(r.headers['upload-offset'], '10');
    const rec = await waitRecord(dbPath, idOf(c.headers.location));
    assert.equal(rec.status, 'completed');
    assert.deepEqual(fs.readFileSync(rec.stored_path), data);
  });

  it('refuses unknown and forged guest tokens, and reads bad base64 as absent', async () => {
    const guest = await registerGuest(srv.port, 'Tokens');
    const flipped = guest.token.slice(0, -1) + (guest.token.endsWith('0') ? '1' : '0');
    const cases = [
      // [what, Upload-Metadata, status, message]
      ['a token in bad base64', 'guestToken !!!!', 401, 'missing guestToken metadata'],
      ['a token with padding in the middle', `guestToken ${b64('ab')}${b64(guest.token)}`, 401, 'missing guestToken metadata'],
      ['a random token', `guestToken ${b64(crypto.randomUUID())}`, 401, 'invalid guest token'],
      ['a token with one digit changed', `guestToken ${b64(flipped)}`, 401, 'invalid guest token'],
      ['the token in capitals', `guestToken ${b64(guest.token.toUpperCase())}`, 401, 'invalid guest token'],
      ['the token with SQL after it', `guestToken ${b64(`${guest.token}' OR '1'='1`)}`, 401, 'invalid guest token'],
      ['the token with a NUL after it', `guestToken ${b64(`${guest.token}\0`)}`, 401, 'invalid guest token'],
      ['a token of 40,000 bytes', `guestToken ${b64('7'.repeat(40000))}`, 401, 'invalid guest token'],
    ];
    for (const [what, meta, status, message] of cases) {
      const r = await request(srv.port, { method: 'POST', path: '/api/uploads/', headers: { ...TUS, 'Upload-Length': '5', 'Upload-Metadata': meta } });
      assert.equal(r.status, status, what);
      assert.equal(r.text, `ERR_UPLOAD_REJECTED: ${message}\n`, what);
    }
    const badName = await request(srv.port, { method: 'POST', path: '/api/uploads/', headers: { ...TUS, 'Upload-Length': '5', 'Upload-Metadata': `guestToken ${b64(guest.token)},filename ***` } });
    assert.equal(badName.status, 201);
    let row;
    for (let i = 0; i < 100 && !row; i++) {
      [row] = query(dbPath, `SELECT original_filename FROM uploads WHERE tus_id = '${idOf(badName.headers.location)}'`);
      if (!row) await sleep(20);
    }
    assert.equal(row.original_filename, 'upload');
  });

  it('never reaches outside its folders through upload ids or asset paths', async () => {
    const before = snapshot(srv.dir);
    const config = fs.readFileSync(path.join(srv.dir, 'config.yaml'));
    const hex = '0123456789abcdef0123456789abcdef';
    const ids = [
      '/api/uploads/../../x',
      '/api/uploads/..%2f..%2fconfig.yaml',
      '/api/uploads/%2e%2e%2f%2e%2e%2fconfig.yaml',
      '/api/uploads/%252e%252e%252fconfig.yaml',
      '/api/uploads/..\\..\\config.yaml',
      '/api/uploads/..%5c..%5cconfig.yaml',
      `/api/uploads/${hex}/..`,
      `/api/uploads/${hex}%2f..%2f..%2fconfig.yaml`,
      '/api/uploads//etc/passwd',
      '/api/uploads/%2fetc%2fpasswd',
    ];
    for (const p of ids) {
      for (const method of ['GET', 'HEAD', 'PATCH', 'DELETE']) {
        const r = await request(srv.port, { method, path: p, headers: { ...TUS, 'Content-Type': 'application/offset+octet-stream', 'Upload-Offset': '0' }, body: method === 'PATCH' ? 'x' : undefined });
        assert.equal(r.status, 404, `${method} ${p}`);
      }
    }
    const assets = [
      '/assets/../../config.yaml',
      '/assets/%2e%2e/%2e%2e/config.yaml',
      '/assets/%2e%2e%2f%2e%2e%2fconfig.yaml',
      '/assets/%252e%252e%252f%252e%252e%252fconfig.yaml',
      '/assets/..%5c..%5cconfig.yaml',
      '/assets//etc/passwd',
      '/assets/%2fetc%2fpasswd',
      `/assets/${encodeURIComponent(path.join(srv.dir, 'config.yaml'))}`,
      '//etc/passwd',
      '/config.yaml',
      '/../config.yaml',
      '/data/quenara.db',
      '/assets/../data/quenara.db',
      '/uploads/.tus/',
    ];
    for (const p of assets) {
      const r = await request(srv.port, { path: p });
      assert.equal(r.status, 302, p);
      assert.equal(r.headers.location, '/', p);
      assert.doesNotMatch(r.text, /admin_password|SQLite format|root:/, p);
    }
    assert.deepEqual(snapshot(srv.dir), before, 'nothing changed in the install folder');
    assert.deepEqual(fs.readFileSync(path.join(srv.dir, 'config.yaml')), config);
    assert.deepEqual(fs.readdirSync(path.join(srv.dir, 'uploads')).sort(), ['.tus', 'guests']);
    for (const f of fs.readdirSync(path.join(srv.dir, 'uploads', '.tus'))) assert.match(f, /^([0-9a-f]{32}(\.info)?|spare-[0-9a-f]{32})$/);
  });
});

describe('file names and sessions', () => {
  async function login(port) {
    const r = await request(port, { method: 'POST', path: '/api/admin/login', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ password: 'test-password' }) });
    assert.equal(r.status, 200);
    return headerValues(r, 'Set-Cookie')[0].split(';')[0];
  }

  it('keeps odd file names inside the guest folder and sends each as one well-formed header', async () => {
    const cookie = await login(srv.port);
    const guest = await registerGuest(srv.port, 'Names');
    const folder = path.join(srv.dir, 'uploads', 'guests', 'Names');
    const cases = [
      // [what, file name, the quoted name in Content-Disposition]
      ['parameters after a semicolon', `a.jpg"; filename*=UTF-8''evil.html; x="`, String.raw`a.jpg\"; filename*=UTF-8''evil.html; x=\"`],
      ['lone CR and LF', 'a\rSet-Cookie: x=1\nLocation: /evil.jpg', 'a Set-Cookie: x=1 Location: /evil.jpg'],
      ['non-ASCII letters', 'عکس عروسی 📷.jpg', 'عکس عروسی 📷.jpg'],
      ['parent folders', '../../../../config.yaml', '../../../../config.yaml'],
      ['backslashes', '..\\..\\quenara.db', String.raw`..\\..\\quenara.db`],
      // A header value of 64 KiB or more made every download of the file fail.
      ['40,000 double quotes', '"'.repeat(40000), '\\"'.repeat(2048)],
      ['a long name cut between two characters', `${'a'.repeat(4094)}ö.jpg`, 'a'.repeat(4094)],
    ];
    for (const [what, name, quoted] of cases) {
      const data = jpeg(64);
      const c = await create(srv.port, { token: guest.token, length: data.length, body: data, filename: name });
      assert.equal(c.status, 201, what);
      const rec = await waitRecord(dbPath, idOf(c.headers.location));
      assert.equal(rec.status, 'completed', what);
      assert.equal(rec.original_filename, name, what);
      assert.equal(path.dirname(rec.stored_path), folder, what);
      assert.match(path.basename(rec.stored_path), /^[0-9a-f-]{36}\.jpg$/, what);
      assert.deepEqual(fs.readFileSync(rec.stored_path), data, what);

      const r = await rawExchange(srv.port, `GET /api/admin/files/${rec.id}/download HTTP/1.1\r\nHost: x\r\nCookie: ${cookie}\r\nConnection: close\r\n\r\n`);
      const lines = Buffer.from(r.text, 'latin1').toString('utf8').split('\r\n\r\n')[0].split('\r\n');
      assert.match(lines[0], /^HTTP\/1\.1 200 /, what);
      for (const line of lines.slice(1)) assert.match(line, /^[A-Za-z-]+: [^\r\n]*$/, what);
      const names = lines.slice(1).map((l) => l.split(':')[0].toLowerCase());
      assert.deepEqual(names.filter((n) => n === 'content-disposition'), ['content-disposition'], what);
      assert.ok(!names.includes('set-cookie') && !names.includes('location'), what);
      assert.ok(lines.includes(`Content-Disposition: attachment; filename="${quoted}"`), what);
    }
    for (const e of fs.readdirSync(path.join(srv.dir, 'uploads', 'guests'), { withFileTypes: true })) assert.ok(e.isDirectory(), e.name);
  });

  it('refuses forged, foreign, empty and huge session cookies', async () => {
    const own = await login(srv.port);
    const other = await startServer();
    let foreign;
    try {
      foreign = await login(other.port);
    } finally {
      await other.stop();
      other.cleanup();
    }
    const value = own.slice('quenara_session='.length);
    const [id, signature] = value.split('.');
    const swap = (s, i) => s.slice(0, i) + (s[i] === 'A' ? 'B' : 'A') + s.slice(i + 1);
    const cases = [
      ['random text', 'quenara_session=hello'],
      ['a random token of the right form', `quenara_session=${crypto.randomBytes(16).toString('base64url')}.${crypto.randomBytes(32).toString('base64url')}`],
      ['a signature with one byte changed', `quenara_session=${id}.${swap(signature, 10)}`],
      ['an id with one byte changed', `quenara_session=${swap(id, 5)}.${signature}`],
      ['no signature', `quenara_session=${id}`],
      ["another server's session", foreign],
      ['an empty cookie', 'quenara_session='],
      ['a name without value', 'quenara_session'],
      ['a cookie of 60 KB', `quenara_session=${value}${'A'.repeat(60000)}`],
    ];
    for (const [what, cookie] of cases) {
      const r = await request(srv.port, { path: '/api/admin/stats', headers: { Cookie: cookie } });
      assert.equal(r.status, 401, what);
      assert.equal(r.text, '{"error":"unauthorized"}\n', what);
    }
    assert.equal((await request(srv.port, { path: '/api/admin/stats', headers: { Cookie: own } })).status, 200);
  });
});
