// The export archive against the real server: checked by Info-ZIP's unzip,
// 7-Zip and Python's zipfile, resumed by range, pinned by ?upto.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { headerValues, request, sleep, startServer } from './harness.mjs';
import { create, jpeg, query, registerGuest, sha256, waitRecord } from './uploadutil.mjs';

let srv;
let dbPath;
let cookie;
let scratch;
before(async () => {
  srv = await startServer();
  dbPath = path.join(srv.dir, 'data', 'quenara.db');
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quenara-export-'));
  const r = await request(srv.port, {
    method: 'POST', path: '/api/admin/login', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ password: 'test-password' }),
  });
  cookie = headerValues(r, 'Set-Cookie')[0].split(';')[0];
});
after(async () => {
  await srv.stop();
  srv.cleanup();
  fs.rmSync(scratch, { recursive: true, force: true });
});

const get = (p, headers = {}) => request(srv.port, { path: p, headers: { Cookie: cookie, ...headers } });

async function upload(guest, filename, size) {
  const data = jpeg(size);
  const c = await create(srv.port, { token: guest.token, length: data.length, body: data, filename });
  assert.equal(c.status, 201);
  const rec = await waitRecord(dbPath, c.headers.location.split('/').pop());
  assert.equal(rec.status, 'completed');
  return { data, rec };
}

// What Python's zipfile reads from the archive: each entry's name, CRC,
// DOS time, the UTC time of its extended timestamp and its content's hash;
// with the local time of that timestamp, for comparison.
const PY_READ = `
import hashlib, json, struct, sys, time, zipfile
out = []
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in z.infolist():
        mtime = None
        extra = i.extra
        while len(extra) >= 4:
            tag, size = struct.unpack('<HH', extra[:4])
            if tag == 0x5455:
                mtime = struct.unpack('<i', extra[5:9])[0]
            extra = extra[4 + size:]
        local = list(time.localtime(mtime)[:6])
        local[5] -= local[5] % 2
        out.append({'name': i.filename, 'crc': i.CRC, 'size': i.file_size, 'flags': i.flag_bits,
                    'dos': list(i.date_time), 'mtime': mtime, 'localOfMtime': local,
                    'sha256': hashlib.sha256(z.read(i)).hexdigest()})
print(json.dumps(out))
`;

function check(zipPath) {
  execFileSync('unzip', ['-tq', zipPath]);
  const seven = execFileSync('7z', ['t', zipPath]).toString();
  assert.match(seven, /Everything is Ok/);
  return JSON.parse(execFileSync('python3', ['-c', PY_READ, zipPath]).toString());
}

function save(name, body) {
  const p = path.join(scratch, name);
  fs.writeFileSync(p, body);
  return p;
}

const completedSeconds = (rec) => Math.floor(Date.parse(`${rec.completed_at.slice(0, 19).replace(' ', 'T')}Z`) / 1000);

describe('export archive', () => {
  const uploads = [];
  let ayla;
  let bob;

  before(async () => {
    ayla = await registerGuest(srv.port, 'Ayla');
    bob = await registerGuest(srv.port, 'Bob');
    for (const g of JSON.parse((await get('/api/admin/guests')).text)) {
      const guest = g.displayName === 'Ayla' ? ayla : bob;
      guest.id = g.id;
      guest.folder = g.folderName;
    }
    // In completion order; the names the archive gives them follow.
    const plan = [
      [bob, 'IMG_0001.JPG', 'IMG_0001.JPG'],
      [ayla, 'IMG_0001.JPG', 'IMG_0001.JPG'],
      [ayla, 'img_0001.jpg', 'img_0001 (2).jpg'],
      [ayla, 'IMG_0001.JPG', 'IMG_0001 (3).JPG'],
      [ayla, 'a<b>:c?|d*.jpg', 'a_b__c__d_.jpg'],
      [ayla, 'عکس عروسی.jpg', 'عکس عروسی.jpg'],
      [ayla, 'con.jpg', '_con.jpg'],
      [bob, 'empty name...', 'empty name'],
      // One name on macOS: é composed, then e and a combining accent.
      [ayla, 'caf\u00e9.jpg', 'caf\u00e9.jpg'],
      [ayla, 'cafe\u0301.jpg', 'cafe\u0301 (2).jpg'],
      // Device names to Windows.
      [bob, 'CON .jpg', '_CON .jpg'],
      [bob, 'com\u00b9.jpg', '_com\u00b9.jpg'],
    ];
    for (const [guest, filename, name] of plan) {
      const { data, rec } = await upload(guest, filename, 2000 + uploads.length * 1000);
      uploads.push({ guest, data, rec, name });
    }
  });

  it('needs an admin session', async () => {
    for (const p of ['/api/admin/export.zip', `/api/admin/guests/${ayla.id}/export.zip`]) {
      const r = await request(srv.port, { path: p });
      assert.equal(r.status, 401);
      assert.equal(r.text, '{"error":"unauthorized"}\n');
    }
  });

  it('holds every completed file under its guest folder, readable by unzip, 7z and zipfile', async () => {
    const stats = JSON.parse((await get('/api/admin/stats')).text);
    assert.equal(stats.exportUpto, uploads.length);

    const r = await get('/api/admin/export.zip');
    assert.equal(r.status, 200);
    assert.equal(r.headers['content-type'], 'application/zip');
    assert.equal(r.headers['content-disposition'], 'attachment; filename="quenara-export.zip"');
    assert.equal(r.headers['accept-ranges'], 'bytes');
    assert.equal(r.headers['content-length'], String(r.body.length));
    assert.match(r.headers.etag, /^"[0-9a-f]{64}"$/);
    const entries = check(save('all.zip', r.body));

    // Folder by folder, each in completion order.
    const folderOf = (u) => u.guest.folder;
    const want = [...uploads].sort((a, b) => (folderOf(a) < folderOf(b) ? -1 : folderOf(a) > folderOf(b) ? 1 : 0));
    assert.deepEqual(entries.map((e) => e.name), want.map((u) => `${folderOf(u)}/${u.name}`));
    for (const [i, e] of entries.entries()) {
      const u = want[i];
      assert.equal(e.sha256, sha256(u.data), e.name);
      assert.equal(e.size, u.data.length);
      assert.equal(e.flags & 0x800, 0x800, 'UTF-8 names');
      assert.equal(e.mtime, completedSeconds(u.rec), e.name);
      assert.deepEqual(e.dos, e.localOfMtime, `${e.name}: the DOS time is the local time of the completion`);
    }
    const stored = query(dbPath, 'SELECT crc32 FROM upload_completions ORDER BY seq').map((row) => row.crc32);
    assert.deepEqual(new Set(stored), new Set(entries.map((e) => e.crc)), 'the CRCs stored at completion');

    // The same set, the same bytes.
    const again = await get('/api/admin/export.zip');
    assert.equal(again.headers.etag, r.headers.etag);
    assert.ok(again.body.equals(r.body));
  });

  it('resumes a cut download by range and If-Range, and pins the archive with upto', async () => {
    const first = await get('/api/admin/export.zip');
    const tag = first.headers.etag;
    const upto = JSON.parse((await get('/api/admin/stats')).text).exportUpto;
    const pinned = await get(`/api/admin/export.zip?upto=${upto}`);
    assert.equal(pinned.headers.etag, tag);
    assert.ok(pinned.body.equals(first.body));

    for (const cut of [1, 31, Math.floor(first.body.length / 2), first.body.length - 22, first.body.length - 1]) {
      const rest = await get(`/api/admin/export.zip?upto=${upto}`, { Range: `bytes=${cut}-`, 'If-Range': tag });
      assert.equal(rest.status, 206, `cut at ${cut}`);
      assert.equal(rest.headers['content-range'], `bytes ${cut}-${first.body.length - 1}/${first.body.length}`);
      assert.ok(Buffer.concat([first.body.subarray(0, cut), rest.body]).equals(first.body), `cut at ${cut}`);
    }
    const middle = await get('/api/admin/export.zip', { Range: 'bytes=100-199' });
    assert.equal(middle.status, 206);
    assert.ok(middle.body.equals(first.body.subarray(100, 200)));
    const beyond = await get('/api/admin/export.zip', { Range: `bytes=${first.body.length}-` });
    assert.equal(beyond.status, 416);
    assert.equal(beyond.headers['content-range'], `bytes */${first.body.length}`);

    // Another upload completes: the pinned link keeps its bytes, the
    // unpinned one grows, and a resume with the old tag starts over.
    const late = await upload(bob, 'late.jpg', 1500);
    const stillPinned = await get(`/api/admin/export.zip?upto=${upto}`);
    assert.equal(stillPinned.headers.etag, tag);
    assert.ok(stillPinned.body.equals(first.body));
    const grown = await get('/api/admin/export.zip');
    assert.notEqual(grown.headers.etag, tag);
    const stale = await get('/api/admin/export.zip', { Range: 'bytes=10-', 'If-Range': tag });
    assert.equal(stale.status, 200);
    assert.equal(stale.headers.etag, grown.headers.etag);
    assert.ok(stale.body.equals(grown.body));
    const names = check(save('grown.zip', grown.body)).map((e) => e.name);
    assert.ok(names.some((n) => n.endsWith('/late.jpg')));
    assert.equal(names.length, uploads.length + 1);
    uploads.push({ guest: bob, data: late.data, rec: late.rec, name: 'late.jpg' });
  });

  it('refuses an upto that is no count, or one past the newest completion', async () => {
    const newest = JSON.parse((await get('/api/admin/stats')).text).exportUpto;
    for (const bad of ['abc', '-1', '1.5', '', '%2B3', '99999999999999999999999', String(newest + 1)]) {
      const r = await get(`/api/admin/export.zip?upto=${bad}`);
      assert.equal(r.status, 400, `upto=${bad}`);
      assert.match(JSON.parse(r.text).error, /upto/);
    }
    // Nothing completed up to 0: an archive without entries (zipfile reads
    // it; unzip and 7z call an empty archive an error).
    const none = await get('/api/admin/export.zip?upto=0');
    assert.equal(none.status, 200);
    assert.equal(none.body.length, 22);
    assert.deepEqual(JSON.parse(execFileSync('python3', ['-c', PY_READ, save('none.zip', none.body)]).toString()), []);
  });

  it('exports one guest, and answers 404 for a guest that does not exist', async () => {
    const { folder } = bob;
    const r = await get(`/api/admin/guests/${bob.id}/export.zip`);
    assert.equal(r.status, 200);
    assert.equal(r.headers['content-disposition'], `attachment; filename="${folder}.zip"`);
    const entries = check(save('bob.zip', r.body));
    const mine = uploads.filter((u) => u.guest === bob);
    assert.deepEqual(entries.map((e) => e.name), mine.map((u) => `${folder}/${u.name}`));
    assert.deepEqual(entries.map((e) => e.sha256), mine.map((u) => sha256(u.data)));

    const missing = await get('/api/admin/guests/nobody/export.zip');
    assert.equal(missing.status, 404);
    assert.equal(missing.text, '{"error":"guest not found"}\n');
  });

  it('leaves out a file missing on the disk and says so', async () => {
    const gone = uploads.find((u) => u.guest === ayla && u.name === '_con.jpg');
    fs.rmSync(gone.rec.stored_path);
    const r = await get('/api/admin/export.zip');
    assert.equal(r.status, 200);
    const names = check(save('missing.zip', r.body)).map((e) => e.name);
    assert.equal(names.length, uploads.length - 1);
    assert.ok(!names.some((n) => n.endsWith('/_con.jpg')));
    // The line reaches this process through a pipe, possibly after the body.
    for (let i = 0; i < 50 && !/export: leaving out /.test(srv.stderr); i++) await sleep(100);
    assert.match(srv.stderr, /export: leaving out /);
  });
});
