#!/usr/bin/env node
// Soak run: many guests upload a mix of generated photos and videos through
// tus-js-client, with aborted connections and resumes, while the admin
// endpoints are polled and (optionally) the server is killed with SIGKILL
// and restarted. At the end every upload must be placed exactly once,
// byte-identical to its source, recorded 'completed' with its size, and the
// database must pass its integrity check.
//
//   node tests/soak/soak.mjs --bin build/release/src/quenara-server \
//     [--duration 300] [--guests 100] [--total 5GiB] [--min-file 10KiB]
//     [--max-file 200MiB] [--kills 0] [--abort-rate 0.25] [--max-rss-mb 300]
//     [--seed 1] [--report file.json] [--keep]
//
// Prints a summary and exits 0 when every check held, 1 otherwise.

import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

const require = createRequire(new URL('../blackbox/package.json', import.meta.url));
const tus = require('tus-js-client');

const { values: opts } = parseArgs({
  options: {
    bin: { type: 'string' },
    duration: { type: 'string', default: '300' },
    guests: { type: 'string', default: '100' },
    total: { type: 'string', default: '5GiB' },
    'min-file': { type: 'string', default: '10KiB' },
    'max-file': { type: 'string', default: '200MiB' },
    kills: { type: 'string', default: '0' },
    'abort-rate': { type: 'string', default: '0.25' },
    'max-rss-mb': { type: 'string', default: '300' },
    seed: { type: 'string', default: '1' },
    report: { type: 'string' },
    keep: { type: 'boolean', default: false },
  },
});

function bytes(text) {
  const m = /^(\d+(?:\.\d+)?)\s*(B|KiB|MiB|GiB)?$/.exec(text);
  if (!m) throw new Error(`not a size: ${text}`);
  const unit = { B: 1, KiB: 1024, MiB: 1024 ** 2, GiB: 1024 ** 3 }[m[2] ?? 'B'];
  return Math.round(Number(m[1]) * unit);
}

process.env.QUENARA_BIN ??= opts.bin && path.resolve(opts.bin);
const { request, headerValues, sleep, startServer } = await import('../blackbox/harness.mjs');
const { query } = await import('../blackbox/uploadutil.mjs');

const settings = {
  durationMs: Number(opts.duration) * 1000,
  guests: Number(opts.guests),
  totalBytes: bytes(opts.total),
  minFile: bytes(opts['min-file']),
  maxFile: bytes(opts['max-file']),
  kills: Number(opts.kills),
  abortRate: Number(opts['abort-rate']),
  maxRssMb: Number(opts['max-rss-mb']),
};

// A small deterministic generator, so a failing plan can be replayed.
let seedState = Number(opts.seed) >>> 0 || 1;
function random() {
  seedState ^= seedState << 13;
  seedState >>>= 0;
  seedState ^= seedState >>> 17;
  seedState ^= seedState << 5;
  seedState >>>= 0;
  return seedState / 2 ** 32;
}
const logUniform = (lo, hi) => Math.round(Math.exp(Math.log(lo) + random() * (Math.log(hi) - Math.log(lo))));

// The first bytes of each kind of file a phone sends, and what the server
// must record for it.
const KINDS = [
  { name: 'IMG_%.JPG', mime: 'image/jpeg', head: Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0]) },
  { name: 'IMG_%.PNG', mime: 'image/png', head: Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]) },
  { name: 'IMG_%.HEIC', mime: 'image/heic', head: Buffer.from('\x00\x00\x00\x18ftypheic\x00\x00\x00\x00mif1heic', 'latin1') },
  { name: 'VID_%.MP4', mime: 'video/mp4', head: Buffer.from('\x00\x00\x00\x18ftypmp42\x00\x00\x00\x00isommp42', 'latin1'), video: true },
  { name: 'VID_%.MOV', mime: 'video/quicktime', head: Buffer.from('\x00\x00\x00\x14ftypqt  \x00\x00\x00\x00qt  ', 'latin1'), video: true },
];

function plan() {
  const files = [];
  let total = 0;
  let n = 0;
  const videoMin = Math.min(settings.maxFile, Math.max(settings.minFile, 1024 * 1024));
  const photoMax = Math.min(settings.maxFile, 12 * 1024 * 1024);
  while (total < settings.totalBytes) {
    const kind = KINDS[Math.floor(random() * KINDS.length)];
    let size = kind.video ? logUniform(videoMin, settings.maxFile) : logUniform(settings.minFile, photoMax);
    // The first file is the largest allowed, so every run carries one.
    if (n === 0) size = settings.maxFile;
    files.push({ n, kind, size, guest: n % settings.guests, name: kind.name.replace('%', String(1000 + n)) });
    total += size;
    n++;
  }
  // Each guest picks its files at moments spread over most of the run.
  for (const f of files) f.at = random() * settings.durationMs * 0.7;
  return { files, total };
}

async function writeSource(dir, file) {
  file.path = path.join(dir, `${file.n}-${file.name}`);
  const hash = crypto.createHash('sha256');
  const fd = fs.openSync(file.path, 'w');
  const block = Buffer.alloc(Math.min(file.size, 4 * 1024 * 1024));
  let written = 0;
  while (written < file.size) {
    const n = Math.min(block.length, file.size - written);
    crypto.randomFillSync(block, 0, n);
    if (written === 0) file.kind.head.copy(block, 0, 0, Math.min(n, file.kind.head.length));
    fs.writeSync(fd, block, 0, n);
    hash.update(block.subarray(0, n));
    written += n;
  }
  fs.closeSync(fd);
  file.sha256 = hash.digest('hex');
}

function sha256File(p) {
  return new Promise((resolve, reject) => {
    const hash = crypto.createHash('sha256');
    fs.createReadStream(p, { highWaterMark: 1024 * 1024 })
      .on('data', (d) => hash.update(d))
      .on('error', reject)
      .on('end', () => resolve(hash.digest('hex')));
  });
}

// ---------------------------------------------------------------------------

const stats = {
  aborts: 0,
  clientErrors: 0,
  kills: 0,
  restarts: 0,
  adminPolls: 0,
  adminFailures: [],
  peakRssKb: 0,
  rssByLife: [],
  refusals429: 0,
};
const problems = [];
let server;
let serverDown = false;
let stderrAll = '';
let stopping = false;
let inFlight = 0;
// Set by the kill loop: called at the moment an upload reports success, so
// that a kill can land between the last byte and the file's placement.
let onNextSuccess = null;

function sampleRss() {
  try {
    const status = fs.readFileSync(`/proc/${server.child.pid}/status`, 'utf8');
    const kb = Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
    if (kb > stats.peakRssKb) stats.peakRssKb = kb;
    const life = stats.rssByLife.length - 1;
    if (kb > stats.rssByLife[life]) stats.rssByLife[life] = kb;
  } catch {
    // The process is gone between two samples (a kill); nothing to read.
  }
}

async function start(reuse) {
  server = await startServer(reuse ? { reuse } : { config: { max_concurrent_uploads_per_guest: 5 } });
  stats.rssByLife.push(0);
  server.child.stderr.on('data', (d) => { stderrAll += d; });
  serverDown = false;
  return server;
}

function endpoint() {
  return `http://127.0.0.1:${server.port}/api/uploads/`;
}

async function register(i) {
  for (;;) {
    try {
      const r = await request(server.port, {
        method: 'POST',
        path: '/api/guest/register',
        headers: { 'Content-Type': 'application/json', 'X-Forwarded-For': `10.9.${i >> 8}.${i & 255}` },
        body: JSON.stringify({ displayName: `Soak guest ${i}` }),
      });
      if (r.status === 201) return JSON.parse(r.text);
      if (r.status !== 429) throw new Error(`register answered ${r.status}: ${r.text}`);
    } catch (e) {
      if (!serverDown && !/ECONNREFUSED|ECONNRESET|socket hang up/.test(String(e))) throw e;
    }
    await sleep(300);
  }
}

// Uploads one file to its end: aborts part-way now and then, and whatever
// fails (a killed server, a refused create) is resumed from the upload URL
// it already has.
async function uploadOne(guest, file) {
  let url = null;
  let attempt = 0;
  for (;;) {
    attempt++;
    inFlight++;
    const outcome = await new Promise((resolve) => {
      let settled = false;
      const done = (v) => { if (!settled) { settled = true; resolve(v); } };
      const upload = new tus.Upload(fs.createReadStream(file.path), {
        endpoint: endpoint(),
        uploadUrl: url ? url.replace(/^http:\/\/127\.0\.0\.1:\d+/, `http://127.0.0.1:${server.port}`) : undefined,
        metadata: { guestToken: guest.token, filename: file.name, filetype: file.kind.mime },
        uploadSize: file.size,
        retryDelays: [200, 500, 1000, 2000, 3000],
        removeFingerprintOnSuccess: true,
        onUploadUrlAvailable: () => { url = upload.url; },
        onError: (err) => done(err),
        onSuccess: () => {
          if (onNextSuccess) { const hook = onNextSuccess; onNextSuccess = null; hook(); }
          done('ok');
        },
      });
      upload.start();
      // Now and then the connection drops part-way, as a phone's does: at a
      // moment within the time the file takes at 100 MB/s.
      if (attempt < 6 && random() < settings.abortRate) {
        setTimeout(() => {
          if (settled || !url) return;
          stats.aborts++;
          upload.abort().then(() => done('aborted'), () => done('aborted'));
        }, 10 + random() * (file.size / 100e6) * 1000);
      }
    });
    inFlight--;
    if (outcome === 'ok') {
      file.url = url;
      file.tusId = new URL(url).pathname.split('/').filter(Boolean).pop();
      return;
    }
    if (outcome === 'aborted') {
      await sleep(200 + random() * 1000);
      continue;
    }
    const text = String(outcome?.message ?? outcome);
    if (/response code: 429/.test(text)) stats.refusals429++;
    else stats.clientErrors++;
    if (attempt > 200) throw new Error(`${file.name}: gave up after ${attempt} attempts: ${text}`);
    await sleep(500 + random() * 1000);
  }
}

async function guestLoop(i, files, t0) {
  const guest = await register(i);
  for (const file of files) {
    const wait = t0 + file.at - Date.now();
    if (wait > 0) await sleep(wait);
    await uploadOne(guest, file);
  }
}

async function adminLoop(t0) {
  let cookie = null;
  const login = async () => {
    const r = await request(server.port, {
      method: 'POST',
      path: '/api/admin/login',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ password: 'test-password' }),
    });
    if (r.status !== 200) throw new Error(`login answered ${r.status}`);
    cookie = headerValues(r, 'Set-Cookie')[0].split(';')[0];
  };
  while (!stopping) {
    const down = serverDown;
    try {
      if (!cookie) await login();
      for (const p of ['/api/admin/stats', '/api/admin/guests']) {
        const r = await request(server.port, { path: p, headers: { Cookie: cookie } });
        if (r.status === 401) { cookie = null; break; }
        stats.adminPolls++;
        if (r.status !== 200) throw new Error(`${p} answered ${r.status}`);
        const body = JSON.parse(r.text);
        if (p === '/api/admin/guests' && body.length) {
          const g = body[Math.floor(random() * body.length)];
          const f = await request(server.port, { path: `/api/admin/guests/${g.id}/files`, headers: { Cookie: cookie } });
          if (f.status !== 200 && f.status !== 401) throw new Error(`guest files answered ${f.status}`);
        }
      }
    } catch (e) {
      if (!down && !serverDown) stats.adminFailures.push(`${Math.round((Date.now() - t0) / 1000)} s: ${e.message}`);
      cookie = null;
    }
    await sleep(1000);
  }
}

async function killLoop(t0) {
  if (!settings.kills) return;
  const span = settings.durationMs * 0.75;
  const moments = Array.from({ length: settings.kills }, (_, i) =>
    span * 0.1 + (span * 0.9 * (i + random() * 0.8)) / settings.kills);
  for (const [i, at] of moments.entries()) {
    const wait = t0 + at - Date.now();
    if (wait > 0) await sleep(wait);
    const reuse = server;
    if (i % 2 === 1) {
      // Right after an upload's last byte was acknowledged.
      await Promise.race([new Promise((r) => { onNextSuccess = r; }), sleep(10000)]);
      onNextSuccess = null;
    } else {
      // While bytes are on their way.
      for (let n = 0; n < 100 && inFlight === 0; n++) await sleep(100);
    }
    serverDown = true;
    reuse.child.kill('SIGKILL');
    await reuse.exited;
    stats.kills++;
    await sleep(300 + random() * 1500);
    await start(reuse);
    stats.restarts++;
  }
}

// Lines the server writes to stderr in normal operation.
const EXPECTED_STDERR = [
  /^tus: upload created id=[0-9a-f]{32} size=\d+$/,
  /^tus: chunk written id=[0-9a-f]{32} offset=\d+$/,
  /^tus: upload finished id=[0-9a-f]{32} size=\d+$/,
];

async function main() {
  const { files, total } = plan();
  const sources = fs.mkdtempSync(path.join(os.tmpdir(), 'quenara-soak-src-'));
  const free = fs.statfsSync(os.tmpdir());
  const need = total * 2.1;
  if (free.bavail * free.bsize < need) {
    throw new Error(`the temp folder needs ${(need / 2 ** 30).toFixed(1)} GiB free for sources and uploads`);
  }
  console.log(`soak: ${files.length} files, ${(total / 2 ** 30).toFixed(2)} GiB, ${settings.guests} guests, ` +
    `${settings.durationMs / 1000} s, ${settings.kills} kills`);

  const genStart = Date.now();
  for (const f of files) await writeSource(sources, f);
  console.log(`soak: sources written in ${((Date.now() - genStart) / 1000).toFixed(1)} s`);

  await start();
  const rssTimer = setInterval(sampleRss, 250);
  const t0 = Date.now();
  const byGuest = Array.from({ length: settings.guests }, () => []);
  for (const f of files) byGuest[f.guest].push(f);
  for (const list of byGuest) list.sort((a, b) => a.at - b.at);

  const admin = adminLoop(t0);
  const killer = killLoop(t0);
  const results = await Promise.allSettled(byGuest.map((list, i) => guestLoop(i, list, t0)));
  await killer;
  const uploadSeconds = (Date.now() - t0) / 1000;
  for (const r of results) if (r.status === 'rejected') problems.push(`guest failed: ${r.reason?.stack ?? r.reason}`);

  // Completion runs after the last byte is acknowledged: give it a moment.
  const dbPath = path.join(server.dir, 'data', 'quenara.db');
  const uploaded = files.filter((f) => f.tusId);
  const deadline = Date.now() + 120000;
  for (;;) {
    const rows = query(dbPath, "SELECT count(*) AS n FROM uploads WHERE status = 'completed'");
    if (rows[0].n >= uploaded.length || Date.now() > deadline) break;
    await sleep(250);
  }
  stopping = true;
  await admin;
  await checkTotals(files, total);
  clearInterval(rssTimer);
  const exit = await server.stop('SIGTERM');
  if (exit.code !== 0) problems.push(`the server ended with ${JSON.stringify(exit)} on SIGTERM`);

  await check(files, dbPath, server.dir);
  const report = {
    files: files.length,
    bytes: total,
    guests: settings.guests,
    durationSeconds: settings.durationMs / 1000,
    uploadSeconds: Math.round(uploadSeconds),
    killsSurvived: stats.kills,
    aborts: stats.aborts,
    clientErrorsRetried: stats.clientErrors,
    refusals429: stats.refusals429,
    adminPolls: stats.adminPolls,
    adminFailures: stats.adminFailures.length,
    peakRssMb: Math.round(stats.peakRssKb / 1024),
    peakRssByLifeMb: stats.rssByLife.map((kb) => Math.round(kb / 1024)),
    leftoverEmptyUploads: stats.leftover ?? 0,
    problems,
  };
  console.log(JSON.stringify(report, null, 2));
  if (opts.report) fs.writeFileSync(opts.report, JSON.stringify(report, null, 2) + '\n');
  if (!opts.keep || !problems.length) {
    fs.rmSync(sources, { recursive: true, force: true });
    server.cleanup();
  } else {
    console.log(`soak: kept ${sources} and ${server.dir}`);
  }
  return problems.length ? 1 : 0;
}

// What the host sees at the end: the admin totals match what was sent.
async function checkTotals(files, total) {
  const login = await request(server.port, {
    method: 'POST',
    path: '/api/admin/login',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ password: 'test-password' }),
  });
  const cookie = headerValues(login, 'Set-Cookie')[0]?.split(';')[0];
  const r = await request(server.port, { path: '/api/admin/stats', headers: { Cookie: cookie } });
  if (r.status !== 200) { problems.push(`admin stats answered ${r.status}`); return; }
  const totals = JSON.parse(r.text);
  const want = { totalGuests: settings.guests, totalFiles: files.length, totalBytes: total };
  for (const [key, value] of Object.entries(want)) {
    if (totals[key] !== value) problems.push(`admin stats ${key} is ${totals[key]}, expected ${value}`);
  }
}

async function check(files, dbPath, dir) {
  const integrity = query(dbPath, 'PRAGMA integrity_check');
  if (integrity[0]?.integrity_check !== 'ok') problems.push(`integrity_check: ${JSON.stringify(integrity)}`);

  const rows = query(dbPath, 'SELECT tus_id, status, size, bytes_received, mime, stored_path, original_filename FROM uploads');
  const byTus = new Map(rows.map((r) => [r.tus_id, r]));
  const placed = new Set();
  for (const f of files) {
    if (!f.tusId) { problems.push(`${f.name}: never finished`); continue; }
    const r = byTus.get(f.tusId);
    if (!r) { problems.push(`${f.name}: no record for ${f.tusId}`); continue; }
    try {
      assert.equal(r.status, 'completed', 'status');
      assert.equal(r.size, f.size, 'size');
      assert.equal(r.mime, f.kind.mime, 'mime');
      assert.equal(r.original_filename, f.name, 'original file name');
      const stored = path.resolve(dir, r.stored_path);
      assert.ok(stored.startsWith(path.join(dir, 'uploads', 'guests') + path.sep), `placed inside the guests folder: ${stored}`);
      assert.equal(await sha256File(stored), f.sha256, 'content');
      placed.add(stored);
    } catch (e) {
      problems.push(`${f.name} (${f.tusId}): ${e.message}`);
    }
  }
  // Exactly once: no other file in the guests folders, no other completed record.
  const onDisk = fs.readdirSync(path.join(dir, 'uploads', 'guests'), { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile()).map((e) => path.join(e.parentPath ?? e.path, e.name));
  for (const p of onDisk) if (!placed.has(p)) problems.push(`unexpected placed file ${p}`);
  const completed = rows.filter((r) => r.status === 'completed').length;
  if (completed !== placed.size) problems.push(`${completed} completed records for ${placed.size} placed files`);

  // The tus folder holds nothing but uploads created by a request whose
  // answer a kill cut off: the client never learnt their address, so they
  // stay empty until the cleanup takes them; and the information files of
  // placed uploads, kept for the next creations to write over.
  const tusDir = path.join(dir, 'uploads', '.tus');
  const mine = new Set(files.map((f) => f.tusId));
  let leftover = 0;
  for (const name of fs.readdirSync(tusDir)) {
    const id = name.replace(/\.(info|lock)$/, '');
    if (name.endsWith('.info') || /^spare-[0-9a-f]{32}$/.test(name)) continue;
    const size = fs.statSync(path.join(tusDir, name)).size;
    if (settings.kills && !mine.has(id) && size === 0) { leftover++; continue; }
    problems.push(`left in the tus folder: ${name} (${size} bytes)`);
  }
  stats.leftover = leftover;

  const unexpected = stderrAll.split('\n').filter((l) => l && !EXPECTED_STDERR.some((re) => re.test(l)));
  if (unexpected.length) problems.push(`unexpected stderr lines:\n  ${unexpected.slice(0, 20).join('\n  ')}`);
  if (stats.adminFailures.length) problems.push(`admin polls failed while the server was up:\n  ${stats.adminFailures.slice(0, 10).join('\n  ')}`);
  if (settings.maxRssMb && stats.peakRssKb / 1024 > settings.maxRssMb) {
    problems.push(`peak RSS ${Math.round(stats.peakRssKb / 1024)} MB over the bound of ${settings.maxRssMb} MB`);
  }
  if (stats.kills < settings.kills) problems.push(`only ${stats.kills} of ${settings.kills} kills happened`);
}

main().then((code) => process.exit(code), (e) => {
  console.error(e.stack ?? e);
  try { server?.child.kill('SIGKILL'); } catch { /* already gone */ }
  process.exit(1);
});
