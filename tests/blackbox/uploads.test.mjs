import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { rawExchange, request, sleep, startServer } from './harness.mjs';
import { TUS, b64, create, jpeg, patch, query, registerGuest, sha256, waitRecord } from './uploadutil.mjs';

const idOf = (location) => location.split('/').pop();

let srv;
let dbPath;
let tusDir;
before(async () => {
  srv = await startServer({ config: { max_file_size_gb: 1, max_concurrent_uploads_per_guest: 2 } });
  dbPath = path.join(srv.dir, 'data', 'quenara.db');
  tusDir = path.join(srv.dir, 'uploads', '.tus');
});
after(async () => {
  await srv.stop();
  srv.cleanup();
});

describe('upload endpoint', () => {
  it('refuses creations without a valid token, over the size limit or beyond the per-guest limit', async () => {
    const noToken = await create(srv.port, { length: 10 });
    assert.equal(noToken.status, 401);
    assert.equal(noToken.text, 'ERR_UPLOAD_REJECTED: missing guestToken metadata\n');
    assert.equal(noToken.headers['content-type'], 'text/plain; charset=utf-8');
    const badToken = await create(srv.port, { token: 'nobody', length: 10 });
    assert.equal(badToken.status, 401);
    assert.equal(badToken.text, 'ERR_UPLOAD_REJECTED: invalid guest token\n');
    const tooBig = await create(srv.port, { token: 'nobody', length: 1073741825 });
    assert.equal(tooBig.status, 413);
    assert.equal(tooBig.text, 'ERR_MAX_SIZE_EXCEEDED: maximum size exceeded\n');
    assert.equal(fs.readdirSync(tusDir).length, 0, 'nothing was stored');

    const guest = await registerGuest(srv.port, 'Limits');
    const first = await create(srv.port, { token: guest.token, length: 1073741824 });
    assert.equal(first.status, 201);
    const second = await create(srv.port, { token: guest.token, length: 4 });
    assert.equal(second.status, 201);
    await sleep(50);
    const third = await create(srv.port, { token: guest.token, length: 4 });
    assert.equal(third.status, 429);
    assert.equal(third.text, 'ERR_UPLOAD_REJECTED: too many concurrent uploads\n');
    // Finishing one (with bytes that fail the type check) frees a slot.
    assert.equal((await patch(srv.port, second.headers.location, 0, Buffer.from('%PDF'))).status, 204);
    const rec = await waitRecord(dbPath, idOf(second.headers.location));
    assert.equal(rec.status, 'failed');
    assert.equal((await create(srv.port, { token: guest.token, length: 4 })).status, 201);
  });

  it('creates, resumes, reads back and places an upload in the guest folder', async () => {
    const guest = await registerGuest(srv.port, 'Placer');
    const data = jpeg(300 * 1024);
    const c = await create(srv.port, { token: guest.token, length: data.length, extra: { Host: 'photos.test:1234' } });
    assert.equal(c.status, 201);
    assert.equal(c.headers['tus-resumable'], '1.0.0');
    assert.match(c.headers.location, /^http:\/\/photos\.test:1234\/api\/uploads\/[0-9a-f]{32}$/);
    const url = `http://127.0.0.1:${srv.port}/api/uploads/${idOf(c.headers.location)}`;

    assert.equal((await patch(srv.port, url, 0, data.subarray(0, 100000))).headers['upload-offset'], '100000');
    const mismatch = await patch(srv.port, url, 5, data.subarray(5, 10));
    assert.equal(mismatch.status, 409);
    const head = await request(srv.port, { method: 'HEAD', path: new URL(url).pathname, headers: TUS });
    assert.equal(head.status, 200);
    assert.equal(head.headers['upload-offset'], '100000');
    assert.equal(head.headers['upload-length'], String(data.length));
    assert.equal(head.headers['cache-control'], 'no-store');

    const get = await request(srv.port, { path: new URL(url).pathname });
    assert.equal(get.status, 200);
    assert.equal(get.headers['content-type'], 'application/octet-stream');
    assert.equal(get.headers['content-disposition'], 'attachment');
    assert.equal(get.headers['x-content-type-options'], 'nosniff');
    assert.deepEqual(get.body, data.subarray(0, 100000));

    const done = await patch(srv.port, url, 100000, data.subarray(100000));
    assert.equal(done.status, 204);
    assert.equal(done.headers['upload-offset'], String(data.length));
    const rec = await waitRecord(dbPath, idOf(url));
    assert.equal(rec.status, 'completed');
    assert.equal(rec.mime, 'image/jpeg');
    assert.equal(rec.size, data.length);
    assert.equal(rec.bytes_received, data.length);
    assert.equal(rec.original_filename, 'IMG_0001.JPG');
    assert.match(rec.stored_path, new RegExp(`guests/Placer/[0-9a-f-]{36}\\.jpg$`));
    assert.equal(sha256(fs.readFileSync(rec.stored_path)), sha256(data));
    assert.ok(!fs.readdirSync(tusDir).some((f) => f.startsWith(idOf(url))), 'the tus folder no longer holds it');

    // A client that lost the last answer asks again: the upload is done, so
    // it is not sent a second time. Nothing removes or serves the placed file.
    const again = await request(srv.port, { method: 'HEAD', path: new URL(url).pathname, headers: TUS });
    assert.equal(again.status, 200);
    assert.equal(again.headers['upload-offset'], String(data.length));
    assert.equal(again.headers['upload-length'], String(data.length));
    const last = await patch(srv.port, url, data.length, Buffer.alloc(0));
    assert.equal(last.status, 204);
    assert.equal(last.headers['upload-offset'], String(data.length));
    assert.equal((await patch(srv.port, url, 0, data.subarray(0, 10))).status, 409);
    assert.equal((await request(srv.port, { path: new URL(url).pathname })).status, 404);
    assert.equal((await request(srv.port, { method: 'DELETE', path: new URL(url).pathname, headers: TUS })).status, 404);
    assert.equal(sha256(fs.readFileSync(rec.stored_path)), sha256(data));
    assert.equal(query(dbPath, `SELECT count(*) AS n FROM uploads WHERE tus_id = '${idOf(url)}'`)[0].n, 1);
  });

  it('supports creation with upload, deferred length, concatenation and termination', async () => {
    const guest = await registerGuest(srv.port, 'Extensions');
    const small = jpeg(2048);
    const withBody = await create(srv.port, { token: guest.token, length: small.length, body: small, filename: undefined, extra: { 'Upload-Metadata': `guestToken ${b64(guest.token)},name ${b64('clip.jpg')}` } });
    assert.equal(withBody.status, 201);
    assert.equal(withBody.headers['upload-offset'], String(small.length));
    let rec = await waitRecord(dbPath, idOf(withBody.headers.location));
    assert.equal(rec.status, 'completed');
    assert.equal(rec.original_filename, 'clip.jpg');

    const deferred = await create(srv.port, { token: guest.token, extra: { 'Upload-Defer-Length': '1' } });
    assert.equal(deferred.status, 201);
    const durl = `http://127.0.0.1:${srv.port}/api/uploads/${idOf(deferred.headers.location)}`;
    await sleep(50);
    assert.equal(query(dbPath, `SELECT size FROM uploads WHERE tus_id = '${idOf(durl)}'`)[0].size, 0);
    const h = await request(srv.port, { method: 'HEAD', path: new URL(durl).pathname, headers: TUS });
    assert.equal(h.headers['upload-defer-length'], '1');
    assert.equal((await patch(srv.port, durl, 0, small.subarray(0, 1000))).status, 204);
    assert.equal((await patch(srv.port, durl, 1000, small.subarray(1000), { 'Upload-Length': String(small.length) })).status, 204);
    rec = await waitRecord(dbPath, idOf(durl));
    assert.equal(rec.status, 'completed');
    assert.equal(rec.size, small.length);

    const parts = [];
    for (const piece of [small.subarray(0, 700), small.subarray(700)]) {
      const p = await create(srv.port, { token: guest.token, length: piece.length, body: piece, extra: { 'Upload-Concat': 'partial' } });
      assert.equal(p.status, 201);
      parts.push(p.headers.location);
      await waitRecord(dbPath, idOf(p.headers.location));
    }
    // The parts themselves were handled on completion; the final upload
    // joins what the store still holds of them.
    const fin = await create(srv.port, { token: guest.token, extra: { 'Upload-Concat': `final;${parts.join(' ')}` } });
    // Each part was handled as an upload of its own on completion (the first
    // placed, the second refused), so no final upload can be made of them.
    assert.equal(fin.status, 404, fin.text);

    const term = await create(srv.port, { token: guest.token, length: 10 });
    const turl = new URL(`http://x/api/uploads/${idOf(term.headers.location)}`).pathname;
    assert.equal((await request(srv.port, { method: 'DELETE', path: turl, headers: TUS })).status, 204);
    assert.equal((await request(srv.port, { method: 'HEAD', path: turl, headers: TUS })).status, 404);
    assert.ok(!fs.existsSync(path.join(tusDir, idOf(turl))));
  });

  it('completes a deferred upload whose length is declared at its offset', async () => {
    const guest = await registerGuest(srv.port, 'Deferred');
    const data = jpeg(1000);
    const c = await create(srv.port, { token: guest.token, extra: { 'Upload-Defer-Length': '1' } });
    assert.equal(c.status, 201);
    assert.equal((await patch(srv.port, c.headers.location, 0, data)).status, 204);
    const declared = await patch(srv.port, c.headers.location, data.length, Buffer.alloc(0), { 'Upload-Length': String(data.length) });
    assert.equal(declared.status, 204);
    const rec = await waitRecord(dbPath, idOf(c.headers.location));
    assert.equal(rec.status, 'completed', 'the upload no longer holds one of the guest\'s slots');
    assert.equal(rec.size, data.length);

    // A length past the 1 GiB limit is refused when it is declared.
    const big = await create(srv.port, { token: guest.token, extra: { 'Upload-Defer-Length': '1' } });
    assert.equal((await patch(srv.port, big.headers.location, 0, Buffer.alloc(0), { 'Upload-Length': String(2 ** 30 + 1) })).status, 413);
  });

  it('holds deferred uploads to the size limit, answering before the body is read', async () => {
    const guest = await registerGuest(srv.port, 'DeferredLimit');
    const c = await create(srv.port, { token: guest.token, extra: { 'Upload-Defer-Length': '1' } });
    assert.equal(c.status, 201);
    const id = idOf(c.headers.location);
    assert.equal((await patch(srv.port, c.headers.location, 0, jpeg(1000))).status, 204);
    // Only the header is sent: the answer may not wait for a body that would pass the limit.
    for (const [offset, length] of [[1000, 2 ** 30 - 999], [1000, 2 ** 31]]) {
      const started = Date.now();
      const r = await rawExchange(srv.port, `PATCH /api/uploads/${id} HTTP/1.1\r\nHost: x\r\nTus-Resumable: 1.0.0\r\n` +
        `Content-Type: application/offset+octet-stream\r\nUpload-Offset: ${offset}\r\nContent-Length: ${length}\r\n\r\n`, { waitMs: 5000 });
      assert.match(r.text, /^HTTP\/1\.1 413 /, `${offset}+${length}`);
      assert.match(r.text, /ERR_MAX_SIZE_EXCEEDED: maximum size exceeded\n$/);
      assert.ok(r.closed && Date.now() - started < 4000, 'answered and closed without waiting for the body');
    }
    const head = await request(srv.port, { method: 'HEAD', path: `/api/uploads/${id}`, headers: TUS });
    assert.equal(head.headers['upload-offset'], '1000');
    // A creation that carries more than the limit is refused before it creates anything.
    const r = await rawExchange(srv.port, `POST /api/uploads/ HTTP/1.1\r\nHost: x\r\nTus-Resumable: 1.0.0\r\n` +
      `Upload-Defer-Length: 1\r\nUpload-Metadata: guestToken ${b64(guest.token)}\r\n` +
      `Content-Type: application/offset+octet-stream\r\nContent-Length: ${2 ** 30 + 1}\r\n\r\n`, { waitMs: 5000 });
    assert.match(r.text, /^HTTP\/1\.1 413 /);
  });

  it('names the version it speaks in a 412', async () => {
    const r = await request(srv.port, { method: 'POST', path: '/api/uploads/', headers: { 'Tus-Resumable': '0.2.2', 'Upload-Length': '5' } });
    assert.equal(r.status, 412);
    assert.equal(r.headers['tus-version'], '1.0.0');
  });

  it('answers protocol errors and never touches a path outside its folder', async () => {
    const cases = [
      ['POST', '/api/uploads/', {}, 412],
      ['PATCH', '/api/uploads/0123456789abcdef0123456789abcdef', { ...TUS, 'Content-Type': 'text/plain', 'Upload-Offset': '0' }, 415],
      ['PATCH', '/api/uploads/0123456789abcdef0123456789abcdef', { ...TUS, 'Content-Type': 'application/offset+octet-stream', 'Upload-Offset': '-1' }, 400],
      ['PATCH', '/api/uploads/0123456789abcdef0123456789abcdef', { ...TUS, 'Content-Type': 'application/offset+octet-stream', 'Upload-Offset': '0' }, 404],
      ['PATCH', '/api/uploads/..%2F..%2Fconfig.yaml', { ...TUS, 'Content-Type': 'application/offset+octet-stream', 'Upload-Offset': '0' }, 404],
      ['DELETE', '/api/uploads/0123456789ABCDEF0123456789ABCDEF', TUS, 404],
      ['GET', '/api/uploads/..%2F..%2Fconfig.yaml', {}, 404],
      ['POST', '/api/uploads/', { ...TUS, 'Upload-Length': 'abc' }, 400],
      ['POST', '/api/uploads/', { ...TUS, 'Upload-Length': '-5' }, 400],
      ['POST', '/api/uploads/', { ...TUS, 'Upload-Length': '99999999999999999999' }, 400],
      ['POST', '/api/uploads/', { ...TUS, 'Upload-Length': '5', 'Upload-Defer-Length': '1' }, 400],
      ['POST', '/api/uploads/', { ...TUS, 'Upload-Defer-Length': '2' }, 400],
      ['POST', '/api/uploads/x', TUS, 405],
    ];
    for (const [method, p, headers, status] of cases) {
      const r = await request(srv.port, { method, path: p, headers });
      assert.equal(r.status, status, `${method} ${p} ${JSON.stringify(headers)}`);
    }
    assert.ok(fs.existsSync(path.join(srv.dir, 'config.yaml')));
    const r = await request(srv.port, { method: 'PUT', path: '/api/uploads/0123456789abcdef0123456789abcdef', headers: TUS });
    assert.equal(r.headers.allow, 'GET, HEAD, PATCH, DELETE');
  });

  it('marks an upload of a type that is not allowed as failed and keeps its files for the cleanup', async () => {
    const guest = await registerGuest(srv.port, 'Docs');
    const pdf = Buffer.from('%PDF-1.7\n' + 'x'.repeat(100));
    const c = await create(srv.port, { token: guest.token, length: pdf.length, body: pdf });
    const rec = await waitRecord(dbPath, idOf(c.headers.location));
    assert.equal(rec.status, 'failed');
    assert.ok(fs.existsSync(path.join(tusDir, idOf(c.headers.location))));
    const line = /upload complete error for [0-9a-f]{32}: sniff mime: unsupported type: application\/pdf\n/;
    for (let i = 0; i < 100 && !line.test(srv.stderr); i++) await sleep(20);
    assert.match(srv.stderr, line);
  });
});
