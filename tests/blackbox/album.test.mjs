// The guests' album against the real executable: the host's settings,
// approval before anything is shown, the album's pages and files, likes,
// a guest's own export, screen copies and the album's rate limit.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';

import { headerValues, request, startServer } from './harness.mjs';
import { create, jpeg, registerGuest, waitRecord } from './uploadutil.mjs';

let srv;
let dbPath;
let cookie;
before(async () => {
  srv = await startServer();
  dbPath = path.join(srv.dir, 'data', 'quenara.db');
  cookie = await login();
});
after(async () => {
  await srv.stop();
  srv.cleanup();
});
// Each test starts with the album off and no approval, whatever the one
// before left; the first one finds the defaults untouched.
beforeEach(async () => {
  const now = await adminJSON('/api/admin/settings');
  if (now.album !== 'off' || now.approveFirst) await setSettings('off', false);
});

async function login() {
  const ok = await request(srv.port, {
    method: 'POST',
    path: '/api/admin/login',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ password: 'test-password' }),
  });
  return headerValues(ok, 'Set-Cookie')[0].split(';')[0];
}

const admin = (p, { method = 'GET', headers = {}, body, session = cookie } = {}) =>
  request(srv.port, { method, path: p, headers: session ? { Cookie: session, ...headers } : headers, body });
const adminJSON = async (p) => {
  const r = await admin(p);
  assert.equal(r.status, 200, `${p}: ${r.text}`);
  return JSON.parse(r.text);
};

// Every guest request comes from a client key of its own unless it names
// one, so that only the rate-limit tests meet a limit.
let clientCounter = 0;
const guestReq = (p, token, { method = 'GET', headers = {}, body, client } = {}) =>
  request(srv.port, {
    method,
    path: p,
    headers: {
      'X-Forwarded-For': client ?? `album-client-${clientCounter++}`,
      ...(token === undefined ? {} : { 'X-Guest-Token': token }),
      ...headers,
    },
    body,
  });
const albumOf = async (guest, q = '') => {
  const r = await guestReq(`/api/guest/album${q}`, guest.token);
  assert.equal(r.status, 200, r.text);
  return JSON.parse(r.text);
};
// The ids of a guest's album, newest first, among `known` when given
// (earlier tests leave files of their own).
const albumIds = async (guest, known) => {
  const ids = (await albumOf(guest, '?limit=200')).items.map((i) => i.id);
  return known ? ids.filter((id) => known.includes(id)) : ids;
};
const errorOf = (r) => JSON.parse(r.text).error;

async function setSettings(album, approveFirst = false) {
  const r = await admin('/api/admin/settings', {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ album, approveFirst }),
  });
  assert.equal(r.status, 200, r.text);
}

function sql(statement) {
  execFileSync('sqlite3', ['-cmd', '.timeout 5000', dbPath, statement]);
}

const mp4 = (n) => Buffer.concat([Buffer.from('\0\0\0\x18ftypisom\0\0\x02\0isomiso2', 'latin1'), crypto.randomBytes(n)]);
const webp = (n) => Buffer.concat([Buffer.from('RIFF\x10\0\0\0WEBPVP8 ', 'latin1'), Buffer.alloc(n, 7)]);

// A completed upload of `guest`: its record.
async function upload(guest, { body = jpeg(2000), filename = 'IMG_0001.JPG' } = {}) {
  const c = await create(srv.port, { token: guest.token, length: body.length, body, filename });
  assert.equal(c.status, 201, c.text);
  const rec = await waitRecord(dbPath, c.headers.location.split('/').pop());
  assert.equal(rec.status, 'completed');
  return rec;
}

// Guests that start each test with an empty album of their own.
async function guests(...names) {
  return Promise.all(names.map((n) => registerGuest(srv.port, n)));
}

const post = (p) => admin(p, { method: 'POST' });

describe('settings', () => {
  it('start as off without approval, store what a PUT sends and refuse anything else', async () => {
    assert.deepEqual(await adminJSON('/api/admin/settings'), { album: 'off', approveFirst: false });

    const refused = [
      ['an empty body', ''],
      ['not JSON', 'album=all'],
      ['null', 'null'],
      ['an array', '[]'],
      ['an empty object', '{}'],
      ['album alone', '{"album":"all"}'],
      ['approveFirst alone', '{"approveFirst":true}'],
      ['an unknown album', '{"album":"everyone","approveFirst":false}'],
      ['an album in capitals', '{"album":"ALL","approveFirst":false}'],
      ['album as a number', '{"album":1,"approveFirst":false}'],
      ['approveFirst as text', '{"album":"all","approveFirst":"true"}'],
      ['approveFirst as null', '{"album":"all","approveFirst":null}'],
      ['an unknown member', '{"album":"all","approveFirst":false,"theme":"dark"}'],
      ['one setting named twice', '{"album":"all","Album":"own","approveFirst":false}'],
    ];
    for (const [what, body] of refused) {
      const r = await admin('/api/admin/settings', { method: 'PUT', body });
      assert.equal(r.status, 400, what);
      assert.deepEqual(JSON.parse(r.text), { error: 'invalid settings' }, what);
    }
    assert.deepEqual(await adminJSON('/api/admin/settings'), { album: 'off', approveFirst: false }, 'nothing stored');

    // Member names are matched as in every request body.
    const put = await admin('/api/admin/settings', { method: 'PUT', body: '{"Album":"own","APPROVEFIRST":true}' });
    assert.equal(put.status, 200);
    assert.deepEqual(JSON.parse(put.text), { album: 'own', approveFirst: true });
    assert.deepEqual(await adminJSON('/api/admin/settings'), { album: 'own', approveFirst: true });

    for (const method of ['GET', 'PUT']) {
      const r = await admin('/api/admin/settings', { method, session: null, body: '{"album":"all","approveFirst":false}' });
      assert.equal(r.status, 401, method);
    }
  });
});

describe('the album', () => {
  it('refuses callers without a token, a closed album, bad cursors and bad limits', async () => {
    const [g] = await guests('Refused');
    const own = await upload(g);
    let r = await guestReq('/api/guest/album', undefined);
    assert.deepEqual([r.status, errorOf(r)], [401, 'missing guest token']);
    r = await guestReq('/api/guest/album', 'not-a-token');
    assert.deepEqual([r.status, errorOf(r)], [401, 'invalid guest token']);
    r = await guestReq('/api/guest/album', g.token);
    assert.deepEqual([r.status, errorOf(r)], [404, 'album is off']);
    // Closed, the album shows nobody anything, not even their own files.
    for (const part of ['preview', 'screen', 'original']) {
      r = await guestReq(`/api/guest/files/${own.id}/${part}`, g.token);
      assert.deepEqual([r.status, errorOf(r)], [404, 'file not found'], part);
    }
    r = await guestReq(`/api/guest/files/${own.id}/like`, g.token, { method: 'PUT' });
    assert.deepEqual([r.status, errorOf(r)], [404, 'file not found']);

    await setSettings('all');
    for (const q of ['after=x', 'after=0', 'after=-1', 'after=1.5', 'after=%2B1', 'after=%zz', 'after=99999999999999999999']) {
      r = await guestReq(`/api/guest/album?${q}`, g.token);
      assert.deepEqual([r.status, errorOf(r)], [400, 'invalid cursor'], q);
    }
    for (const q of ['limit=0', 'limit=201', 'limit=x', 'limit=-1', 'limit=1.5']) {
      r = await guestReq(`/api/guest/album?${q}`, g.token);
      assert.deepEqual([r.status, errorOf(r)], [400, 'limit must be an integer from 1 to 200'], q);
    }
    // Empty values ask for the first page of the default size.
    r = await guestReq('/api/guest/album?after=&limit=', g.token);
    assert.equal(r.status, 200);
  });

  it("shows a guest their own photos and videos, and with all everyone's visible, approved ones", async () => {
    const [a, b] = await guests('Anna', 'Bahram');
    const a1 = await upload(a);
    const a2 = await upload(a, { body: mp4(3000), filename: 'clip.mp4' });
    const b1 = await upload(b);
    // A completed file of another type, as an older record could hold.
    sql(`INSERT INTO uploads (id, guest_id, tus_id, original_filename, stored_path, size, mime, completed_at)
         SELECT 'other-${a1.id}', guest_id, '${crypto.randomBytes(16).toString('hex')}', 'notes.pdf',
                stored_path, size, 'application/pdf', completed_at FROM uploads WHERE id = '${a1.id}';
         UPDATE uploads SET status = 'completed' WHERE id = 'other-${a1.id}';`);
    const known = [a1.id, a2.id, b1.id, `other-${a1.id}`];

    await setSettings('own');
    let page = await albumOf(a);
    assert.deepEqual(Object.keys(page), ['items', 'next', 'album']);
    assert.equal(page.album, 'own');
    assert.equal(page.next, null);
    assert.deepEqual(page.items.map((i) => [i.id, i.kind, i.mine, i.guestName]),
      [[a2.id, 'video', true, 'Anna'], [a1.id, 'photo', true, 'Anna']]);
    assert.deepEqual(Object.keys(page.items[0]), ['id', 'guestName', 'kind', 'createdAt', 'likes', 'likedByMe', 'mine']);
    assert.match(page.items[0].createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z$/);
    assert.deepEqual(await albumIds(b), [b1.id]);
    // In "own" another guest's file is not there to fetch or like.
    for (const part of ['preview', 'original']) {
      const r = await guestReq(`/api/guest/files/${a1.id}/${part}`, b.token);
      assert.deepEqual([r.status, errorOf(r)], [404, 'file not found'], part);
    }

    await setSettings('all');
    assert.deepEqual(await albumIds(a, known), [b1.id, a2.id, a1.id]);
    page = await albumOf(b);
    assert.deepEqual(page.items.filter((i) => known.includes(i.id)).map((i) => [i.id, i.mine]),
      [[b1.id, true], [a2.id, false], [a1.id, false]]);
    // The file of another type never appears, nor can it be fetched.
    const other = await guestReq(`/api/guest/files/other-${a1.id}/original`, a.token);
    assert.deepEqual([other.status, errorOf(other)], [404, 'file not found']);

    // The original as the admin download gives it, ranges too.
    const original = await guestReq(`/api/guest/files/${a1.id}/original`, b.token);
    assert.equal(original.status, 200);
    assert.equal(original.headers['content-disposition'], 'attachment; filename="IMG_0001.JPG"');
    assert.equal(original.headers['content-type'], 'image/jpeg');
    assert.deepEqual(original.body, (await admin(`/api/admin/files/${a1.id}/download`)).body);
    const part = await guestReq(`/api/guest/files/${a1.id}/original`, b.token, { headers: { Range: 'bytes=10-19' } });
    assert.equal(part.status, 206);
    assert.deepEqual(part.body, original.body.subarray(10, 20));

    // Hidden: gone for everyone but its sender, whose own list keeps it.
    assert.equal((await post(`/api/admin/files/${a1.id}/hide`)).status, 204);
    assert.deepEqual(await albumIds(b, known), [b1.id, a2.id]);
    assert.deepEqual(await albumIds(a, known), [b1.id, a2.id, a1.id]);
    const r = await guestReq(`/api/guest/files/${a1.id}/original`, b.token);
    assert.deepEqual([r.status, errorOf(r)], [404, 'file not found'], 'as for a file that does not exist');
    assert.equal((await guestReq(`/api/guest/files/${a1.id}/original`, a.token)).status, 200);
    const ownList = JSON.parse((await guestReq('/api/guest/files', a.token)).text);
    assert.deepEqual(ownList.map((f) => f.id).sort(), [a1.id, a2.id, `other-${a1.id}`].sort());
    assert.equal((await post(`/api/admin/files/${a1.id}/unhide`)).status, 204);
    assert.deepEqual(await albumIds(b, known), [b1.id, a2.id, a1.id]);
  });

  it('pages newest first by an opaque cursor', async () => {
    const [g] = await guests('Pages');
    const ids = [];
    for (let i = 0; i < 5; i++) ids.unshift((await upload(g)).id);
    await setSettings('own');
    const seen = [];
    let next;
    let pages = 0;
    do {
      const page = await albumOf(g, `?limit=2${next === undefined ? '' : `&after=${encodeURIComponent(next)}`}`);
      assert.ok(page.items.length <= 2);
      seen.push(...page.items.map((i) => i.id));
      next = page.next;
      pages++;
    } while (next !== null && pages < 10);
    assert.deepEqual(seen, ids);
    assert.equal(pages, 3, 'no empty page at the end');
    assert.equal((await albumOf(g)).items.length, 5, 'the default limit holds them all');
  });
});

describe('approval', () => {
  it('keeps new files from the slideshow and other guests until approved; hiding wins', async () => {
    const [a, b] = await guests('Sender', 'Watcher');
    const before = await upload(a);
    const start = await adminJSON('/api/admin/feed');
    await setSettings('all', true);
    const waiting = await upload(a);
    const rejected = await upload(a);
    const feedIds = (f) => f.items.map((i) => i.id);

    // Files that completed before the switch count as approved.
    const files = async () => Object.fromEntries((await adminJSON(`/api/admin/guests/${before.guest_id}/files`)).map((f) => [f.id, f]));
    let list = await files();
    assert.deepEqual([list[before.id].approved, list[waiting.id].approved, list[rejected.id].approved], [true, false, false]);
    assert.equal(list[waiting.id].likes, 0);
    let pending = await adminJSON('/api/admin/files?status=pending');
    assert.deepEqual(Object.keys(pending), ['items', 'count']);
    const mine = pending.items.filter((i) => i.guestId === before.guest_id);
    assert.deepEqual(mine.map((i) => [i.id, i.guestName, i.approved]), [[rejected.id, 'Sender', false], [waiting.id, 'Sender', false]]);
    assert.equal(pending.count, pending.items.length);

    let feed = await adminJSON(`/api/admin/feed?after=${start.next}`);
    assert.deepEqual(feedIds(feed), []);
    assert.deepEqual(await albumIds(b, [before.id, waiting.id, rejected.id]), [before.id]);
    assert.ok((await albumIds(a)).includes(waiting.id), 'the sender sees it as theirs');
    const r = await guestReq(`/api/guest/files/${waiting.id}/original`, b.token);
    assert.deepEqual([r.status, errorOf(r)], [404, 'file not found']);

    // Approved: in the feed at the next poll, in the album, out of the list.
    assert.equal((await post(`/api/admin/files/${waiting.id}/approve`)).status, 204);
    assert.equal((await post(`/api/admin/files/${waiting.id}/approve`)).status, 204, 'again');
    feed = await adminJSON(`/api/admin/feed?after=${feed.next}`);
    assert.deepEqual(feedIds(feed), [waiting.id]);
    assert.ok((await albumIds(b)).includes(waiting.id));
    list = await files();
    assert.equal(list[waiting.id].approved, true);

    // Hidden while waiting, then approved: still out everywhere but the
    // sender's album, until shown again.
    assert.equal((await post(`/api/admin/files/${rejected.id}/hide`)).status, 204);
    assert.equal((await post(`/api/admin/files/${rejected.id}/approve`)).status, 204);
    feed = await adminJSON(`/api/admin/feed?after=${feed.next}`);
    assert.deepEqual(feedIds(feed), []);
    assert.ok(!(await albumIds(b)).includes(rejected.id));
    assert.ok((await albumIds(a)).includes(rejected.id));
    list = await files();
    assert.deepEqual([list[rejected.id].approved, list[rejected.id].hidden], [true, true]);
    assert.equal((await post(`/api/admin/files/${rejected.id}/unhide`)).status, 204);
    feed = await adminJSON(`/api/admin/feed?after=${feed.next}`);
    assert.deepEqual(feedIds(feed), [rejected.id]);
    assert.ok((await albumIds(b)).includes(rejected.id));
    pending = await adminJSON('/api/admin/files?status=pending');
    assert.deepEqual(pending.items.filter((i) => i.guestId === before.guest_id), []);

    // Switched off, new files show at once; ones still waiting keep waiting.
    const late = await upload(a);
    await setSettings('all', false);
    const free = await upload(a);
    const ids = await albumIds(b);
    assert.ok(ids.includes(free.id) && !ids.includes(late.id));
    // A restart keeps the settings and what waits.
    await srv.stop();
    srv = await startServer({ reuse: srv });
    cookie = await login();
    assert.deepEqual(await adminJSON('/api/admin/settings'), { album: 'all', approveFirst: false });
    assert.ok(!(await albumIds(b)).includes(late.id));
    assert.equal((await post(`/api/admin/files/${late.id}/approve`)).status, 204);
    assert.ok((await albumIds(b)).includes(late.id));
  });

  it('refuses unknown files, bad statuses and callers without a session', async () => {
    let r = await post('/api/admin/files/nope/approve');
    assert.deepEqual([r.status, errorOf(r)], [404, 'file not found']);
    assert.equal((await admin('/api/admin/files/nope/approve', { method: 'POST', session: null })).status, 401);
    for (const q of ['', '?status=', '?status=approved', '?status=PENDING']) {
      r = await admin(`/api/admin/files${q}`);
      assert.deepEqual([r.status, errorOf(r)], [400, 'invalid status'], q);
    }
    assert.equal((await admin('/api/admin/files?status=pending', { session: null })).status, 401);
  });
});

describe('likes', () => {
  it('are idempotent, counted for everyone and only for files the album shows', async () => {
    const [a, b, c] = await guests('Liked', 'Liker', 'Other Liker');
    const photo = await upload(a);
    await setSettings('all');
    const like = (g, method, id = photo.id) => guestReq(`/api/guest/files/${id}/like`, g.token, { method });
    const itemOf = async (g) => (await albumOf(g, '?limit=200')).items.find((i) => i.id === photo.id);
    const adminLikes = async () => (await adminJSON(`/api/admin/guests/${photo.guest_id}/files`)).find((f) => f.id === photo.id).likes;

    for (let i = 0; i < 2; i++) assert.equal((await like(b, 'PUT')).status, 204);
    assert.equal((await like(c, 'PUT')).status, 204);
    assert.equal((await like(a, 'PUT')).status, 204, 'one may like one\'s own');
    const counted = async (g) => {
      const item = await itemOf(g);
      return [item.likes, item.likedByMe, item.mine];
    };
    assert.deepEqual(await counted(b), [3, true, false]);
    assert.deepEqual(await counted(c), [3, true, false]);
    assert.deepEqual(await counted(a), [3, true, true]);
    assert.equal(await adminLikes(), 3);
    for (let i = 0; i < 2; i++) assert.equal((await like(b, 'DELETE')).status, 204);
    assert.deepEqual(await counted(b), [2, false, false]);
    assert.equal(await adminLikes(), 2);

    // Hidden: not there to like for others; the likes stay counted.
    assert.equal((await post(`/api/admin/files/${photo.id}/hide`)).status, 204);
    for (const method of ['PUT', 'DELETE']) {
      const r = await like(b, method);
      assert.deepEqual([r.status, errorOf(r)], [404, 'file not found'], method);
    }
    assert.equal((await like(a, 'PUT')).status, 204);
    assert.equal(await adminLikes(), 2);
    for (const [what, token, id, status] of [
      ['an unknown file', b.token, 'nope', 404],
      ['no token', undefined, photo.id, 401],
      ['an unknown token', 'nope', photo.id, 401],
    ]) {
      const r = await guestReq(`/api/guest/files/${id}/like`, token, { method: 'PUT' });
      assert.equal(r.status, status, what);
    }
    assert.equal((await post(`/api/admin/files/${photo.id}/unhide`)).status, 204);
  });
});

describe("a guest's own export", () => {
  it('holds their completed files as the admin export of that guest, pinned by upto, whatever the album', async () => {
    const [a, b] = await guests('Exporter', 'Bystander');
    const first = await upload(a, { filename: 'first.jpg' });
    await upload(a, { body: mp4(5000), filename: 'second.mp4' });
    await upload(b, { filename: 'not-mine.jpg' });
    const own = JSON.parse((await guestReq('/api/guest/files', a.token)).text);
    const upto = Math.max(...own.map((f) => f.completionSeq));
    assert.ok(Number.isInteger(upto));
    const zip = await guestReq(`/api/guest/export.zip?upto=${upto}`, a.token);
    assert.equal(zip.status, 200, zip.text);
    assert.equal(zip.headers['content-type'], 'application/zip');
    assert.equal(zip.headers['content-disposition'], `attachment; filename="${a.folderName}.zip"`);
    const adminZip = await admin(`/api/admin/guests/${first.guest_id}/export.zip?upto=${upto}`);
    assert.deepEqual(zip.body, adminZip.body, 'the same archive as the admin gets');
    assert.equal(zip.headers.etag, adminZip.headers.etag);

    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quenara-album-'));
    try {
      fs.writeFileSync(path.join(dir, 'a.zip'), zip.body);
      const names = JSON.parse(execFileSync('python3', ['-c',
        'import json, sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; print(json.dumps(sorted(z.namelist())))',
        path.join(dir, 'a.zip')]).toString());
      assert.deepEqual(names, [`${a.folderName}/first.jpg`, `${a.folderName}/second.mp4`]);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }

    // Pinned: a later file changes the whole archive, not the pinned one.
    await upload(a, { filename: 'third.jpg' });
    const again = await guestReq(`/api/guest/export.zip?upto=${upto}`, a.token, { headers: { Range: 'bytes=0-99' } });
    assert.equal(again.status, 206);
    assert.equal(again.headers.etag, zip.headers.etag);
    assert.deepEqual(again.body, zip.body.subarray(0, 100));
    const all = await guestReq('/api/guest/export.zip', a.token);
    assert.notEqual(all.headers.etag, zip.headers.etag);

    let r = await guestReq('/api/guest/export.zip?upto=x', a.token);
    assert.deepEqual([r.status, errorOf(r)], [400, 'upto must be a non-negative integer']);
    r = await guestReq('/api/guest/export.zip', undefined);
    assert.deepEqual([r.status, errorOf(r)], [401, 'missing guest token']);
  });
});

describe('screen copies', () => {
  const putScreen = (tusId, body, token) =>
    guestReq(`/api/guest/uploads/${tusId}/screen`, token, { method: 'PUT', headers: { 'Content-Type': 'image/jpeg' }, body });

  it('are taken from the owner only, in JPEG or WebP up to 2 MiB, replaced, and read back', async () => {
    const [owner, other] = await guests('Screen Owner', 'Screen Other');
    const rec = await upload(owner);
    await setSettings('all');
    const guestUrl = `/api/guest/files/${rec.id}/screen`;
    let r = await guestReq(guestUrl, other.token);
    assert.deepEqual([r.status, errorOf(r)], [404, 'file not found'], 'none yet');
    r = await admin(`/api/admin/files/${rec.id}/screen`);
    assert.deepEqual([r.status, errorOf(r)], [404, 'file not found'], 'none yet');

    const small = jpeg(5000);
    const cases = [
      ['no token', rec.tus_id, small, undefined, 401, 'missing guest token'],
      ['unknown token', rec.tus_id, small, 'nope', 401, 'invalid guest token'],
      ["another guest's upload", rec.tus_id, small, other.token, 404, 'upload not found'],
      ['an unknown upload', 'ffffffffffffffffffffffffffffffff', small, owner.token, 404, 'upload not found'],
      ['one byte too many', rec.tus_id, jpeg(2 * 1024 * 1024 + 1), owner.token, 413, 'screen copy too large'],
      ['a PNG', rec.tus_id, Buffer.from('\x89PNG\r\n\x1a\n0000000000', 'latin1'), owner.token, 415, 'screen copy must be a JPEG or WebP image'],
      ['nothing', rec.tus_id, Buffer.alloc(0), owner.token, 415, 'screen copy must be a JPEG or WebP image'],
    ];
    for (const [what, id, body, token, status, error] of cases) {
      r = await putScreen(id, body, token);
      assert.deepEqual([r.status, errorOf(r)], [status, error], what);
    }
    assert.equal((await admin(`/api/admin/files/${rec.id}/screen`)).status, 404, 'nothing stored by the refusals');

    const largest = jpeg(2 * 1024 * 1024);
    assert.equal((await putScreen(rec.tus_id, largest, owner.token)).status, 204);
    for (const [who, get] of [['admin', () => admin(`/api/admin/files/${rec.id}/screen`)], ['guest', () => guestReq(guestUrl, other.token)]]) {
      const got = await get();
      assert.equal(got.status, 200, who);
      assert.equal(got.headers['content-type'], 'image/jpeg', who);
      assert.equal(got.headers['cache-control'], 'private, no-cache', who);
      assert.match(got.headers.etag, /^"[0-9a-f]{32}"$/, who);
      assert.deepEqual(got.body, largest, who);
    }
    const firstTag = (await guestReq(guestUrl, other.token)).headers.etag;
    r = await guestReq(guestUrl, other.token, { headers: { 'If-None-Match': firstTag } });
    assert.deepEqual([r.status, r.body.length], [304, 0]);
    const files = await adminJSON(`/api/admin/guests/${rec.guest_id}/files`);
    assert.deepEqual(files.map((f) => [f.hasPreview, f.hasScreen]), [[false, true]]);
    const feed = await adminJSON('/api/admin/feed');
    assert.equal(feed.items.find((i) => i.id === rec.id).hasScreen, true);

    // Replaced: the browser that holds the old one gets the new one.
    const second = webp(3000);
    assert.equal((await putScreen(rec.tus_id, second, owner.token)).status, 204);
    r = await guestReq(guestUrl, other.token, { headers: { 'If-None-Match': firstTag } });
    assert.equal(r.status, 200);
    assert.notEqual(r.headers.etag, firstTag);
    assert.equal(r.headers['content-type'], 'image/webp');
    assert.deepEqual(r.body, second);
    // The preview is a separate image.
    r = await guestReq(`/api/guest/files/${rec.id}/preview`, other.token);
    assert.deepEqual([r.status, errorOf(r)], [404, 'file not found']);
  });
});

describe('rate limits', () => {
  it('count album reads apart from the other guest requests; likes and exports count with those', async () => {
    const [g] = await guests('Scroller');
    const rec = await upload(g);
    await setSettings('all');
    const client = 'album-scroller';
    // Well past the 30 a minute of the guest group.
    for (let i = 0; i < 20; i++) {
      assert.equal((await guestReq('/api/guest/album', g.token, { client })).status, 200, `page ${i}`);
      assert.equal((await guestReq(`/api/guest/files/${rec.id}/preview`, g.token, { client })).status, 404, `preview ${i}`);
    }
    assert.equal((await guestReq('/api/guest/me', g.token, { client })).status, 200);

    const liker = 'album-liker';
    let last;
    for (let i = 0; i < 30; i++) {
      const method = i % 2 ? 'DELETE' : 'PUT';
      last = await guestReq(`/api/guest/files/${rec.id}/like`, g.token, { method, client: liker });
      assert.equal(last.status, 204, `like ${i}`);
    }
    for (const [p, method] of [[`/api/guest/files/${rec.id}/like`, 'PUT'], ['/api/guest/export.zip', 'GET'], ['/api/guest/me', 'GET']]) {
      const r = await guestReq(p, g.token, { method, client: liker });
      assert.deepEqual([r.status, errorOf(r)], [429, 'rate limit exceeded'], p);
    }
    assert.equal((await guestReq('/api/guest/album', g.token, { client: liker })).status, 200, 'the album still answers');
  });
});
