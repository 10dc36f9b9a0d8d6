// A full disk under the upload folder: a tmpfs of a few MiB mounted in the
// test's own folder (root only). The database stays on the normal disk.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { WINE, programPath, request, sleep, startServer } from './harness.mjs';
import { TUS, create, jpeg, patch, query, registerGuest, sha256, waitRecord } from './uploadutil.mjs';

const MiB = 1024 * 1024;
const idOf = (location) => location.split('/').pop();
const NO_SPACE = /^ERR_INTERNAL_SERVER_ERROR: write \S+: no space left on device\n$/;

let root;
let mnt;
let srv;
let dbPath;
let skipReason;
const mounts = [];

function mount(dir, size) {
  execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', dir], { stdio: 'pipe' });
  mounts.push(dir);
}

function unmount(dir) {
  execFileSync('umount', [dir], { stdio: 'pipe' });
  mounts.splice(mounts.indexOf(dir), 1);
}

const freeBytes = () => { const s = fs.statfsSync(mnt); return s.bavail * s.bsize; };

before(async () => {
  if (process.getuid() !== 0) {
    skipReason = 'mounting a tmpfs needs root';
    return;
  }
  if (WINE) {
    // wine's C runtime answers a write that fills the volume part-way with
    // nothing written and EINVAL (Windows itself reports ERROR_DISK_FULL),
    // so the server under wine cannot name the cause as it does on Windows.
    skipReason = "under wine a write that fills the disk part-way reports EINVAL, not the full disk";
    return;
  }
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'quenara-full-'));
  mnt = path.join(root, 'uploads');
  fs.mkdirSync(mnt);
  try {
    mount(mnt, '16m');
  } catch (e) {
    skipReason = `cannot mount a tmpfs: ${String(e.stderr || e.message).trim()}`;
    return;
  }
  // No reserve: these tests fill the volume to its last byte.
  srv = await startServer({ config: { upload_dir: programPath(mnt), max_concurrent_uploads_per_guest: 20, disk_reserve_gb: 0 } });
  dbPath = path.join(srv.dir, 'data', 'quenara.db');
});

after(async () => {
  try {
    if (srv) await srv.stop();
  } finally {
    for (const dir of [...mounts].reverse()) {
      try { unmount(dir); } catch { execFileSync('umount', ['-l', dir], { stdio: 'pipe' }); }
    }
    if (root) fs.rmSync(root, { recursive: true, force: true });
    if (srv) srv.cleanup();
  }
  if (srv) {
    // Besides the upload server's own lines, only the one expected failure
    // of the move to a full guest folder.
    const unexpected = srv.stderr.split('\n').filter((l) => l !== '' && !l.startsWith('tus: ') &&
      !/^upload complete error for [0-9a-f]{32}: move file: write \S+: no space left on device$/.test(l));
    assert.deepEqual(unexpected, [], 'no other failure was printed');
  }
});

// Sends an upload in PATCHes of `chunk` bytes from `offset`, as a client
// does; stops at the first answer that is not 204 and returns it.
async function send(location, data, offset = 0, chunk = 512 * 1024) {
  let last;
  while (offset < data.length) {
    last = await patch(srv.port, location, offset, data.subarray(offset, Math.min(offset + chunk, data.length)));
    if (last.status !== 204) return last;
    offset = Number(last.headers['upload-offset']);
  }
  return last;
}

async function createUpload(token, data) {
  const c = await create(srv.port, { token, length: data.length });
  assert.equal(c.status, 201, c.text);
  return { location: c.headers.location, data };
}

async function upload(token, data) {
  const u = await createUpload(token, data);
  return { ...u, last: await send(u.location, data) };
}

const INSUFFICIENT = 'ERR_INSUFFICIENT_STORAGE: not enough free disk space on the server\n';

async function assertPlaced(u) {
  const rec = await waitRecord(dbPath, idOf(u.location));
  assert.equal(rec.status, 'completed');
  assert.equal(rec.size, u.data.length);
  assert.equal(rec.bytes_received, u.data.length);
  assert.equal(sha256(fs.readFileSync(rec.stored_path)), sha256(u.data));
  return rec;
}

const head = (location) => request(srv.port, { method: 'HEAD', path: new URL(location).pathname, headers: TUS });

// Writes a file until the disk is full.
function fillUp(file) {
  const fd = fs.openSync(file, 'w');
  const block = Buffer.alloc(64 * 1024, 0x55);
  try {
    for (;;) fs.writeSync(fd, block);
  } catch (e) {
    if (e.code !== 'ENOSPC') throw e;
  } finally {
    fs.closeSync(fd);
  }
}

describe('a full disk under the upload folder', () => {
  it('fails the uploads that do not fit with a clear 500, keeps serving, and resumes them once space is freed', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const guest = await registerGuest(srv.port, 'Full');
    // The uploads are taken while the disk has room; then another program
    // leaves 5 MiB: the upload of 1.5 MiB fits, the two of 2.5 MiB after it
    // do not.
    const created = [];
    for (const size of [1.5 * MiB, 2.5 * MiB, 2.5 * MiB]) created.push(await createUpload(guest.token, jpeg(size)));
    const filler = path.join(mnt, 'filler');
    fs.writeFileSync(filler, Buffer.alloc(freeBytes() - 5 * MiB));
    const first = { ...created[0], last: await send(created[0].location, created[0].data) };
    assert.equal(first.last.status, 204);
    const rest = await Promise.all(created.slice(1).map(async (u) => ({ ...u, last: await send(u.location, u.data) })));

    const failed = rest.filter((u) => u.last.status !== 204);
    assert.ok(failed.length >= 1, 'at least one did not fit');
    for (const u of failed) {
      assert.equal(u.last.status, 500);
      assert.match(u.last.text, NO_SPACE);
      // What was written before the disk filled stays, and is the upload's own bytes.
      const offset = Number((await head(u.location)).headers['upload-offset']);
      assert.ok(offset > 0 && offset < u.data.length, `offset ${offset}`);
      const kept = await request(srv.port, { path: new URL(u.location).pathname });
      assert.deepEqual(kept.body, u.data.subarray(0, offset));
    }
    assert.equal(freeBytes(), 0, 'the disk is full');

    // A full disk stops only what needs space. (The guard reads the volume
    // at most once a second: what another program wrote counts from then.)
    await sleep(1100);
    assert.equal((await request(srv.port, { path: '/health' })).status, 200);
    const late = await registerGuest(srv.port, 'Late');
    const refused = await create(srv.port, { token: late.token, length: 1000 });
    assert.equal(refused.status, 507);
    assert.equal(refused.text, INSUFFICIENT);
    for (const f of fs.readdirSync(path.join(mnt, '.tus'))) assert.match(f, /^([0-9a-f]{32}(\.info)?|spare-[0-9a-f]{32})$/, 'no half-written file is left behind');
    for (const u of [first, ...rest.filter((r) => r.last.status === 204)]) await assertPlaced(u);

    // 3 MiB freed, half of it still promised to the failed uploads: a small
    // upload fits again.
    fs.truncateSync(filler, fs.statSync(filler).size - 3 * MiB);
    await sleep(1100);
    await assertPlaced(await upload(late.token, jpeg(64 * 1024)));

    // All freed: the failed uploads go on from the server's offset.
    fs.rmSync(filler);
    for (const u of failed) {
      const offset = Number((await head(u.location)).headers['upload-offset']);
      const r = await send(u.location, u.data, offset);
      assert.equal(r.status, 204, r.text);
      await assertPlaced(u);
    }
    // Nothing but the information files kept for the next creations.
    assert.deepEqual(fs.readdirSync(path.join(mnt, '.tus')).filter((f) => !/^spare-[0-9a-f]{32}$/.test(f)), []);
  });

  it('refuses an upload that does not fit beside those in progress before any byte of it is written', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const guest = await registerGuest(srv.port, 'Overbooked');
    await sleep(1100);  // the guard's reading of the volume is at most a second old
    const free = freeBytes();
    const size = Math.floor(free * 0.6);
    // Each fits alone; together they do not, although nothing is written yet.
    const a = await create(srv.port, { token: guest.token, length: size });
    assert.equal(a.status, 201, a.text);
    const before = fs.readdirSync(path.join(mnt, '.tus')).sort();
    const b = await create(srv.port, { token: guest.token, length: size });
    assert.equal(b.status, 507);
    assert.equal(b.text, INSUFFICIENT);
    assert.deepEqual(fs.readdirSync(path.join(mnt, '.tus')).sort(), before, 'nothing of it was written');
    // A creation carrying its first bytes is refused before they are read.
    const eager = await create(srv.port, { token: guest.token, length: size, body: jpeg(64 * 1024) });
    assert.equal(eager.status, 507);
    // The first one given up, the second fits.
    const del = await request(srv.port, { method: 'DELETE', path: new URL(a.headers.location).pathname, headers: TUS });
    assert.equal(del.status, 204);
    const c = await create(srv.port, { token: guest.token, length: size });
    assert.equal(c.status, 201, c.text);
    assert.equal((await request(srv.port, { method: 'DELETE', path: new URL(c.headers.location).pathname, headers: TUS })).status, 204);
  });

  it('places an upload whose last byte lands on a full disk', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const guest = await registerGuest(srv.port, 'LastByte');
    // The first PATCH ends inside a page, so the last byte needs no new one.
    const data = jpeg(100 * 1024 + 2);
    const c = await create(srv.port, { token: guest.token, length: data.length });
    assert.equal((await patch(srv.port, c.headers.location, 0, data.subarray(0, data.length - 1))).status, 204);
    const filler = path.join(mnt, 'filler-last');
    fillUp(filler);
    try {
      assert.equal(freeBytes(), 0);
      assert.equal((await patch(srv.port, c.headers.location, data.length - 1, data.subarray(data.length - 1))).status, 204);
      await assertPlaced({ location: c.headers.location, data });
    } finally {
      fs.rmSync(filler);
    }
  });

  it('keeps an upload whose move into a full guest folder fails, and places it once there is room', async (t) => {
    if (skipReason) return t.skip(skipReason);
    const guest = await registerGuest(srv.port, 'Elsewhere');
    const folder = path.join(mnt, 'guests', 'Elsewhere');
    mount(folder, '512k');
    let u;
    try {
      u = await upload(guest.token, jpeg(MiB));
      // The bytes are all stored; placing them is the server's own step.
      assert.equal(u.last.status, 204);
      const id = idOf(u.location);
      const line = new RegExp(`upload complete error for ${id}: move file: write \\S+: no space left on device\\n`);
      for (let i = 0; i < 100 && !line.test(srv.stderr); i++) await sleep(20);
      assert.match(srv.stderr, line);
      assert.equal(query(dbPath, `SELECT status FROM uploads WHERE tus_id = '${id}'`)[0].status, 'uploading',
        'not reported failed: the guest was told it is done');
      assert.deepEqual(fs.readdirSync(folder), [], 'the half-copied file was removed');
      assert.equal(sha256(fs.readFileSync(path.join(mnt, '.tus', id))), sha256(u.data), 'the upload is kept whole');
      // The client asking again hears that it is done.
      assert.equal((await head(u.location)).headers['upload-offset'], String(u.data.length));
    } finally {
      unmount(folder);
    }
    // With room again, the next start places it.
    await srv.stop();
    srv = await startServer({ reuse: srv });
    await assertPlaced(u);
  });
});
