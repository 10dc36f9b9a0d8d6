import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { headerValues, request, startServer } from './harness.mjs';
import { create, jpeg, patch, query, registerGuest, waitRecord } from './uploadutil.mjs';

let srv;
let dbPath;
before(async () => {
  srv = await startServer();
  dbPath = path.join(srv.dir, 'data', 'quenara.db');
});
after(async () => {
  await srv.stop();
  srv.cleanup();
});

async function login(password = 'test-password') {
  return request(srv.port, { method: 'POST', path: '/api/admin/login', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ Password: password }) });
}
const cookieOf = (r) => headerValues(r, 'Set-Cookie')[0].split(';')[0];
const get = (p, cookie) => request(srv.port, { path: p, headers: cookie ? { Cookie: cookie } : {} });

describe('admin endpoints', () => {
  it('logs in, guards the protected routes and logs out', async () => {
    const none = await get('/api/admin/stats');
    assert.equal(none.status, 401);
    assert.equal(none.text, '{"error":"unauthorized"}\n');
    const wrong = await login('nope');
    assert.equal(wrong.status, 401);
    assert.equal(wrong.text, '{"error":"invalid password"}\n');
    assert.deepEqual(headerValues(wrong, 'Set-Cookie'), []);
    const bad = await request(srv.port, { method: 'POST', path: '/api/admin/login', body: 'not json' });
    assert.equal(bad.status, 400);
    assert.equal(bad.text, '{"error":"invalid request"}\n');

    const ok = await login();
    assert.equal(ok.status, 200);
    assert.equal(ok.text, '{"ok":true}\n');
    const setCookie = headerValues(ok, 'Set-Cookie')[0];
    assert.match(setCookie, /^quenara_session=[A-Za-z0-9_-]{22}\.[A-Za-z0-9_-]{43}; Path=\/; Max-Age=604800; HttpOnly; SameSite=Lax$/);
    const cookie = cookieOf(ok);
    const other = cookieOf(await login());
    assert.equal((await get('/api/admin/stats', cookie)).status, 200);
    assert.equal((await get('/api/admin/nothing', cookie)).status, 404);

    const out = await request(srv.port, { method: 'POST', path: '/api/admin/logout', headers: { Cookie: cookie } });
    assert.equal(out.status, 200);
    assert.deepEqual(headerValues(out, 'Set-Cookie'), ['quenara_session=; Path=/; Max-Age=0; HttpOnly']);
    assert.equal((await get('/api/admin/stats', cookie)).status, 401);
    assert.equal((await get('/api/admin/stats', other)).status, 200, 'the other session stays');
    const bare = await request(srv.port, { method: 'POST', path: '/api/admin/logout' });
    assert.equal(bare.status, 200);
  });

  it('reports totals, guests and files from real uploads and serves completed files', async () => {
    const cookie = cookieOf(await login());
    const empty = JSON.parse((await get('/api/admin/stats', cookie)).text);
    assert.equal(empty.totalGuests, 0);
    assert.deepEqual(JSON.parse((await get('/api/admin/guests', cookie)).text), []);

    const guest = await registerGuest(srv.port, 'Host Family');
    const photo = jpeg(100);
    const done = await create(srv.port, { token: guest.token, length: photo.length, body: photo, filename: 'a "quoted"\r\nX-Injected: 1.jpg' });
    const doneRec = await waitRecord(dbPath, done.headers.location.split('/').pop());
    assert.equal(doneRec.status, 'completed');
    const pdf = Buffer.from('%PDF-1.4 xxxxxxxxxxxxxxxxxxxxxx');
    const failed = await create(srv.port, { token: guest.token, length: pdf.length, body: pdf });
    const failedRec = await waitRecord(dbPath, failed.headers.location.split('/').pop());
    const running = await create(srv.port, { token: guest.token, length: 50 });
    assert.equal((await patch(srv.port, running.headers.location, 0, jpeg(10))).status, 204);

    const stats = JSON.parse((await get('/api/admin/stats', cookie)).text);
    assert.deepEqual(Object.keys(stats), ['totalGuests', 'totalFiles', 'totalBytes', 'activeUploads', 'diskFreeBytes', 'diskTotalBytes', 'diskReserveBytes', 'diskLow', 'exportUpto', 'guestUrl', 'lanUrls', 'lanAddresses', 'power', 'firewall', 'phones']);
    assert.equal(stats.totalGuests, 1);
    assert.equal(stats.totalFiles, 1);
    assert.equal(stats.totalBytes, 100);
    assert.equal(stats.activeUploads, 1);
    assert.ok(stats.diskTotalBytes > 0 && stats.diskFreeBytes > 0);
    assert.equal(stats.guestUrl, `http://localhost:${srv.port}/`);
    // The venue: the addresses in lanUrls' order, and every request so far
    // came from this PC, so no phone.
    assert.deepEqual(stats.lanAddresses.map((a) => a.url), stats.lanUrls);
    for (const a of stats.lanAddresses) {
      assert.deepEqual(Object.keys(a), ['url', 'interface', 'kind', 'defaultRoute']);
      assert.ok(['wifi', 'ethernet', 'hotspot', 'virtual', 'other'].includes(a.kind), a.kind);
    }
    assert.deepEqual(Object.keys(stats.power), ['onBattery', 'batteryPercent']);
    // Neither Linux nor wine has a Windows Firewall to ask (wine may name
    // the network, but not the firewall's state).
    assert.deepEqual(stats.firewall.map((f) => [Object.keys(f), f.state]),
      stats.lanUrls.map(() => [['address', 'network', 'category', 'state'], 'unknown']));
    assert.deepEqual(stats.phones, { lastTenMinutes: 0, firstSeenAt: null });

    const guests = JSON.parse((await get('/api/admin/guests', cookie)).text);
    assert.equal(guests.length, 1);
    assert.deepEqual(Object.keys(guests[0]), ['id', 'displayName', 'folderName', 'fileCount', 'totalBytes', 'lastSeenAt', 'createdAt']);
    assert.equal(guests[0].fileCount, 3);
    assert.equal(guests[0].totalBytes, 100);
    assert.match(guests[0].createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z$/);

    const files = JSON.parse((await get(`/api/admin/guests/${guests[0].id}/files`, cookie)).text);
    assert.equal(files.length, 3);
    const byStatus = Object.fromEntries(files.map((f) => [f.status, f]));
    assert.equal(byStatus.completed.mime, 'image/jpeg');
    assert.ok('completedAt' in byStatus.completed);
    assert.equal(byStatus.uploading.mime, '');
    assert.ok(!('completedAt' in byStatus.uploading));
    assert.deepEqual(JSON.parse((await get('/api/admin/guests/nobody/files', cookie)).text), []);

    const dl = await get(`/api/admin/files/${doneRec.id}/download`, cookie);
    assert.equal(dl.status, 200);
    assert.equal(dl.headers['content-type'], 'image/jpeg');
    assert.equal(dl.headers['content-disposition'], 'attachment; filename="a \\"quoted\\"  X-Injected: 1.jpg"');
    assert.equal(dl.headers['x-injected'], undefined);
    assert.deepEqual(dl.body, photo);

    const notDone = await get(`/api/admin/files/${failedRec.id}/download`, cookie);
    assert.equal(notDone.status, 404);
    assert.equal(notDone.text, '{"error":"file not found"}\n');
    fs.rmSync(doneRec.stored_path);
    const gone = await get(`/api/admin/files/${doneRec.id}/download`, cookie);
    assert.equal(gone.status, 404);
    assert.equal(gone.text, '{"error":"file missing on disk"}\n');
  });

  it('streams a large download intact, whole or by range', async () => {
    const cookie = cookieOf(await login());
    const guest = await registerGuest(srv.port, 'Big');
    const big = jpeg(12 * 1024 * 1024 + 7);
    const c = await create(srv.port, { token: guest.token, length: big.length, body: big });
    const rec = await waitRecord(dbPath, c.headers.location.split('/').pop());
    const url = `/api/admin/files/${rec.id}/download`;
    const dl = await get(url, cookie);
    assert.equal(dl.status, 200);
    assert.equal(dl.headers['content-length'], String(big.length));
    assert.equal(dl.headers['accept-ranges'], 'bytes');
    assert.equal(crypto.createHash('sha256').update(dl.body).digest('hex'), crypto.createHash('sha256').update(big).digest('hex'));
    assert.equal(query(dbPath, `SELECT COUNT(*) AS n FROM uploads WHERE status = 'completed'`)[0].n >= 1, true);

    const n = big.length;
    const cases = [
      // [Range, status, from, to (exclusive)]
      ['bytes=5000000-13000000', 206, 5000000, n],
      ['bytes=-4', 206, n - 4, n],
      ['bytes=0-0', 206, 0, 1],
      ['bytes=0-0,5-9', 200, 0, n],
      [`bytes=${n}-`, 416],
      ['bytes=x', 416],
    ];
    for (const [range, status, from, to] of cases) {
      const r = await request(srv.port, { path: url, headers: { Cookie: cookie, Range: range } });
      assert.equal(r.status, status, range);
      if (status === 416) {
        assert.equal(r.headers['content-range'], `bytes */${n}`, range);
        continue;
      }
      assert.equal(r.headers['content-range'], status === 206 ? `bytes ${from}-${to - 1}/${n}` : undefined, range);
      assert.equal(r.headers['content-length'], String(to - from), range);
      assert.ok(r.body.equals(big.subarray(from, to)), range);
    }
    const head = await request(srv.port, { method: 'HEAD', path: url, headers: { Cookie: cookie } });
    assert.equal(head.status, 405);
  });

  it('forgets every session on restart', async () => {
    const cookie = cookieOf(await login());
    await srv.stop();
    srv = await startServer({ reuse: srv });
    assert.equal((await get('/api/admin/stats', cookie)).status, 401);
  });
});
