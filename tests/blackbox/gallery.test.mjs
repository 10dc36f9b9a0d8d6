// Previews, the full view of a file, the slideshow's feed, hiding files and
// the LAN addresses of the statistics, against the real executable.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { headerValues, request, startServer } from './harness.mjs';
import { create, jpeg, query, registerGuest, waitRecord } from './uploadutil.mjs';

let srv;
let dbPath;
let cookie;
before(async () => {
  srv = await startServer();
  dbPath = path.join(srv.dir, 'data', 'quenara.db');
  const ok = await request(srv.port, {
    method: 'POST',
    path: '/api/admin/login',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ password: 'test-password' }),
  });
  cookie = headerValues(ok, 'Set-Cookie')[0].split(';')[0];
});
after(async () => {
  await srv.stop();
  srv.cleanup();
});

const admin = (p, { method = 'GET', headers = {}, session = cookie } = {}) =>
  request(srv.port, { method, path: p, headers: session ? { Cookie: session, ...headers } : headers });
const json = async (p) => {
  const r = await admin(p);
  assert.equal(r.status, 200, `${p}: ${r.text}`);
  return JSON.parse(r.text);
};

// A completed upload of `guest`: its record.
async function upload(guest, body = jpeg(2000), filename = 'IMG_0001.JPG') {
  const c = await create(srv.port, { token: guest.token, length: body.length, body, filename });
  assert.equal(c.status, 201);
  const rec = await waitRecord(dbPath, c.headers.location.split('/').pop());
  assert.equal(rec.status, 'completed');
  return rec;
}

const putPreview = (tusId, body, token) =>
  request(srv.port, {
    method: 'PUT',
    path: `/api/guest/uploads/${tusId}/preview`,
    headers: { 'Content-Type': 'image/jpeg', ...(token ? { 'X-Guest-Token': token } : {}) },
    body,
  });

const webp = (n) => Buffer.concat([Buffer.from('RIFF\x10\0\0\0WEBPVP8 ', 'latin1'), Buffer.alloc(n, 7)]);

describe('previews', () => {
  it('are taken from the owner only, in JPEG or WebP up to 256 KiB, and read back by the admin', async () => {
    const owner = await registerGuest(srv.port, 'Owner');
    const other = await registerGuest(srv.port, 'Other');
    const rec = await upload(owner);
    const url = `/api/admin/files/${rec.id}/preview`;
    assert.equal((await admin(url)).status, 404, 'none yet');

    const small = jpeg(5000);
    const cases = [
      // [what, tus id, body, token, status, error]
      ['no token', rec.tus_id, small, undefined, 401, 'missing guest token'],
      ['unknown token', rec.tus_id, small, 'nope', 401, 'invalid guest token'],
      ["another guest's upload", rec.tus_id, small, other.token, 404, 'upload not found'],
      ['an unknown upload', 'ffffffffffffffffffffffffffffffff', small, owner.token, 404, 'upload not found'],
      ['one byte too many', rec.tus_id, jpeg(256 * 1024 + 1), owner.token, 413, 'preview too large'],
      ['a PNG', rec.tus_id, Buffer.from('\x89PNG\r\n\x1a\n0000000000', 'latin1'), owner.token, 415, 'preview must be a JPEG or WebP image'],
      ['nothing', rec.tus_id, Buffer.alloc(0), owner.token, 415, 'preview must be a JPEG or WebP image'],
    ];
    for (const [what, id, body, token, status, error] of cases) {
      const r = await putPreview(id, body, token);
      assert.equal(r.status, status, what);
      assert.deepEqual(JSON.parse(r.text), { error }, what);
    }
    assert.equal((await admin(url)).status, 404, 'nothing stored by the refusals');

    const largest = jpeg(256 * 1024);
    assert.equal((await putPreview(rec.tus_id, largest, owner.token)).status, 204);
    let got = await admin(url);
    assert.equal(got.status, 200);
    assert.equal(got.headers['content-type'], 'image/jpeg');
    assert.equal(got.headers['cache-control'], 'private, no-cache');
    assert.equal(got.headers['x-content-type-options'], 'nosniff');
    assert.deepEqual(got.body, largest);
    const firstTag = got.headers.etag;
    assert.match(firstTag, /^"[0-9a-f]{32}"$/);
    // A browser that holds the preview asks again and is told it is current.
    for (const ifNoneMatch of [firstTag, `W/${firstTag}`, `"other", ${firstTag}`, '*']) {
      const again = await admin(url, { headers: { 'If-None-Match': ifNoneMatch } });
      assert.equal(again.status, 304, ifNoneMatch);
      assert.equal(again.headers.etag, firstTag);
      assert.equal(again.body.length, 0);
    }

    const second = webp(3000);
    assert.equal((await putPreview(rec.tus_id, second, owner.token)).status, 204);
    // A replaced preview reaches the browser that held the old one.
    got = await admin(url, { headers: { 'If-None-Match': firstTag } });
    assert.equal(got.status, 200);
    assert.notEqual(got.headers.etag, firstTag);
    assert.equal(got.headers['content-type'], 'image/webp');
    assert.deepEqual(got.body, second);

    assert.equal((await admin(url, { session: null })).status, 401);
    assert.equal((await admin('/api/admin/files/nope/preview')).status, 404);
    // Guests have no way to read previews back.
    assert.equal((await request(srv.port, { path: `/api/guest/uploads/${rec.tus_id}/preview`, headers: { 'X-Guest-Token': owner.token } })).status, 405);

    const files = await json(`/api/admin/guests/${rec.guest_id}/files`);
    assert.deepEqual(files.map((f) => [f.hasPreview, f.hidden]), [[true, false]]);
  });

  it('count apart from the other guest requests', async () => {
    const guest = await registerGuest(srv.port, 'Many');
    const rec = await upload(guest);
    const from = { 'X-Forwarded-For': '10.1.2.3' };
    for (let i = 0; i < 40; i++) {
      const r = await request(srv.port, {
        method: 'PUT',
        path: `/api/guest/uploads/${rec.tus_id}/preview`,
        headers: { 'X-Guest-Token': guest.token, ...from },
        body: jpeg(100),
      });
      assert.equal(r.status, 204, `preview ${i + 1}`);
    }
    const me = await request(srv.port, { path: '/api/guest/me', headers: { 'X-Guest-Token': guest.token, ...from } });
    assert.equal(me.status, 200);
  });
});

describe('the full view of a file', () => {
  it('is inline for images and videos, seekable, sandboxed, and a download for anything else', async () => {
    const guest = await registerGuest(srv.port, 'Viewer');
    const photo = jpeg(10_000);
    const rec = await upload(guest, photo, 'beach "day".jpg');
    const url = `/api/admin/files/${rec.id}/view`;

    const whole = await admin(url);
    assert.equal(whole.status, 200);
    assert.equal(whole.headers['content-type'], 'image/jpeg');
    assert.equal(whole.headers['content-disposition'], 'inline; filename="beach \\"day\\".jpg"');
    assert.equal(whole.headers['x-content-type-options'], 'nosniff');
    assert.equal(whole.headers['content-security-policy'], 'sandbox');
    assert.equal(whole.headers['accept-ranges'], 'bytes');
    assert.deepEqual(whole.body, photo);

    const part = await admin(url, { headers: { Range: 'bytes=100-199' } });
    assert.equal(part.status, 206);
    assert.equal(part.headers['content-range'], `bytes 100-199/${photo.length}`);
    assert.deepEqual(part.body, photo.subarray(100, 200));
    const outside = await admin(url, { headers: { Range: `bytes=${photo.length}-` } });
    assert.equal(outside.status, 416);
    assert.equal(outside.headers['content-range'], `bytes */${photo.length}`);

    // A type that is neither image nor video (an older record) is a download.
    query(dbPath, `UPDATE uploads SET mime = 'application/pdf' WHERE id = '${rec.id}'`);
    const other = await admin(url);
    assert.equal(other.status, 200);
    assert.equal(other.headers['content-type'], 'application/pdf');
    assert.match(other.headers['content-disposition'], /^attachment; /);
    assert.equal(other.headers['content-security-policy'], 'sandbox');

    assert.equal((await admin(url, { session: null })).status, 401);
    assert.equal((await admin('/api/admin/files/nope/view')).status, 404);
  });
});

describe('the feed and hiding', () => {
  it('gives new completions after a cursor, drops hidden files and brings shown ones back', async () => {
    const start = await json('/api/admin/feed');
    assert.deepEqual(Object.keys(start), ['items', 'next', 'hidden']);
    assert.deepEqual(start.hidden, []);
    const known = new Set(start.items.map((i) => i.id));
    const ids = (feed) => feed.items.map((i) => i.id);

    const guest = await registerGuest(srv.port, 'Feed Guest');
    const a = await upload(guest);
    const b = await upload(guest);
    const first = await json(`/api/admin/feed?after=${start.next}`);
    assert.deepEqual(ids(first), [a.id, b.id]);
    assert.deepEqual(Object.keys(first.items[0]), ['id', 'guestName', 'mime', 'completedAt', 'hasScreen']);
    assert.equal(first.items[0].guestName, 'Feed Guest');
    assert.equal(first.items[0].mime, 'image/jpeg');
    assert.match(first.items[0].completedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z$/);

    // Hidden: listed once at the next poll, gone from everything visible,
    // still in the admin list (marked), downloadable and in the export.
    assert.equal((await admin(`/api/admin/files/${a.id}/hide`, { method: 'POST' })).status, 204);
    const second = await json(`/api/admin/feed?after=${first.next}`);
    assert.deepEqual(second.items, []);
    assert.deepEqual(second.hidden, [a.id]);
    assert.deepEqual((await json(`/api/admin/feed?after=${second.next}`)).hidden, []);
    const visible = ids(await json('/api/admin/feed')).filter((id) => !known.has(id));
    assert.deepEqual(visible, [b.id]);
    const files = await json(`/api/admin/guests/${a.guest_id}/files`);
    assert.equal(files.find((f) => f.id === a.id).hidden, true);
    assert.equal(files.find((f) => f.id === b.id).hidden, false);
    assert.equal((await admin(`/api/admin/files/${a.id}/download`)).status, 200);
    const zip = await admin(`/api/admin/guests/${a.guest_id}/export.zip`);
    assert.equal(zip.status, 200);
    assert.equal(zip.body.includes(Buffer.from('IMG_0001 (2).JPG')), true, 'both files in the archive');

    assert.equal((await admin(`/api/admin/files/${a.id}/unhide`, { method: 'POST' })).status, 204);
    const third = await json(`/api/admin/feed?after=${second.next}`);
    assert.deepEqual(ids(third), [a.id]);
    assert.deepEqual(third.hidden, []);

    // Pages of `limit` items follow each other.
    const c = await upload(guest);
    const page1 = await json(`/api/admin/feed?after=${third.next}&limit=1`);
    assert.deepEqual(ids(page1), [c.id]);
    assert.deepEqual(ids(await json(`/api/admin/feed?after=${page1.next}&limit=1`)), []);
  });

  it('refuses bad cursors, limits, unknown files and callers without a session', async () => {
    for (const q of ['after=', 'after=1', 'after=a.b', 'after=1.2.3', 'after=-1.0']) {
      const r = await admin(`/api/admin/feed?${q}`);
      assert.equal(r.status, 400, q);
      assert.deepEqual(JSON.parse(r.text), { error: 'invalid cursor' }, q);
    }
    for (const q of ['limit=0', 'limit=1001', 'limit=x', 'limit=']) {
      const r = await admin(`/api/admin/feed?${q}`);
      assert.equal(r.status, 400, q);
      assert.deepEqual(JSON.parse(r.text), { error: 'limit must be an integer from 1 to 1000' }, q);
    }
    for (const action of ['hide', 'unhide']) {
      const r = await admin(`/api/admin/files/nope/${action}`, { method: 'POST' });
      assert.equal(r.status, 404);
      assert.deepEqual(JSON.parse(r.text), { error: 'file not found' });
      assert.equal((await admin(`/api/admin/files/nope/${action}`, { method: 'POST', session: null })).status, 401);
    }
    assert.equal((await admin('/api/admin/feed', { session: null })).status, 401);
  });
});

describe('the statistics', () => {
  it('list the guest address on each LAN address of the start-up banner', async () => {
    const stats = await json('/api/admin/stats');
    const banner = [...srv.stdout.matchAll(/\(LAN IP: ([0-9.]+) \u2014 /g)].map((m) => m[1]);
    assert.deepEqual(stats.lanUrls, banner.map((ip) => `http://${ip}:${srv.port}/`));
    assert.equal(stats.guestUrl, `http://localhost:${srv.port}/`);
  });
});
