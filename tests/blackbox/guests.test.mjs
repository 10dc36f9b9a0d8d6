import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { WINE, request, sleep, startServer } from './harness.mjs';
import { create, jpeg, patch, waitRecord } from './uploadutil.mjs';

let srv;
let keyCounter = 0;
// Each call gets its own limiter key, so only the rate-limit test meets the limit.
const key = () => ({ 'X-Forwarded-For': `guest-test-${keyCounter++}` });

before(async () => { srv = await startServer(); });
after(async () => {
  await srv.stop();
  srv.cleanup();
});

function register(body, headers = {}) {
  return request(srv.port, { method: 'POST', path: '/api/guest/register', headers: { 'Content-Type': 'application/json', ...key(), ...headers }, body });
}

describe('guest endpoints', () => {
  it('registers a guest, makes its folder and finds it again by token', async () => {
    const r = await register(JSON.stringify({ DISPLAYNAME: '  Table   Seven  ' }));
    assert.equal(r.status, 201);
    assert.equal(r.headers['content-type'], 'application/json');
    assert.match(r.text, /^\{"token":"[0-9a-f-]{36}","folderName":"Table_Seven","displayName":"Table   Seven"\}\n$/);
    const guest = JSON.parse(r.text);
    assert.ok(fs.statSync(path.join(srv.dir, 'uploads', 'guests', 'Table_Seven')).isDirectory());

    const me = await request(srv.port, { path: '/api/guest/me', headers: { 'X-Guest-Token': guest.token, ...key() } });
    assert.equal(me.status, 200);
    assert.equal(me.text, r.text);
  });

  it('answers each bad request with its error reply', async () => {
    const cases = [
      ['', 400, 'invalid request body'],
      ['not json', 400, 'invalid request body'],
      ['{"displayName":5}', 400, 'invalid request body'],
      ['[1,2]', 400, 'invalid request body'],
      ['{"displayName":null}', 400, 'display name is required'],
      ['{}', 400, 'display name is required'],
      ['null', 400, 'display name is required'],
      ['{"displayName":"   "}', 400, 'display name is required'],
      [JSON.stringify({ displayName: 'x'.repeat(129) }), 400, 'display name too long'],
      [JSON.stringify({ displayName: 'y'.repeat(70 * 1024) }), 400, 'invalid request body'],
    ];
    for (const [body, status, message] of cases) {
      const r = await register(body);
      assert.equal(r.status, status, body.slice(0, 40));
      assert.equal(r.text, JSON.stringify({ error: message }) + '\n', body.slice(0, 40));
    }
    // Trailing data after the first value is ignored.
    assert.equal((await register('{"displayName":"Trail"} garbage')).status, 201);
    const missing = await request(srv.port, { path: '/api/guest/me', headers: key() });
    assert.equal(missing.status, 401);
    assert.equal(missing.text, '{"error":"missing guest token"}\n');
    const unknown = await request(srv.port, { path: '/api/guest/me', headers: { 'X-Guest-Token': '00000000-0000-4000-8000-000000000000', ...key() } });
    assert.equal(unknown.status, 401);
    assert.equal(unknown.text, '{"error":"invalid guest token"}\n');
  });

  it('lists a guest its own uploads, newest first, and refuses a missing or unknown token', async () => {
    const files = (token) => request(srv.port, { path: '/api/guest/files', headers: { ...(token ? { 'X-Guest-Token': token } : {}), ...key() } });
    for (const [token, message] of [[undefined, 'missing guest token'], ['not-a-token', 'invalid guest token']]) {
      const r = await files(token);
      assert.equal(r.status, 401);
      assert.equal(r.text, `{"error":"${message}"}\n`);
    }
    const guest = JSON.parse((await register(JSON.stringify({ displayName: 'Lister' }))).text);
    const other = JSON.parse((await register(JSON.stringify({ displayName: 'Other' }))).text);
    assert.equal((await files(guest.token)).text, '[]\n');

    const dbPath = path.join(srv.dir, 'data', 'quenara.db');
    const idOf = (r) => r.headers.location.split('/').pop();
    const done = await create(srv.port, { token: guest.token, length: 100, filename: 'عروسی.jpg', body: jpeg(100) });
    await waitRecord(dbPath, idOf(done));
    await sleep(1100);  // creation times are kept to the second or finer; keep the order plain
    const pdf = Buffer.from('%PDF-1.4 xxxxxxxxxxxxxxxxxxxxxx');
    const failed = await create(srv.port, { token: guest.token, length: pdf.length, filename: 'menu.pdf', body: pdf });
    await waitRecord(dbPath, idOf(failed));
    await sleep(1100);
    const running = await create(srv.port, { token: guest.token, length: 50, filename: 'clip.mov' });
    assert.equal((await patch(srv.port, running.headers.location, 0, jpeg(10))).status, 204);
    await create(srv.port, { token: other.token, length: 100, body: jpeg(100) });

    let list;
    for (let i = 0; i < 50; i++) {
      list = JSON.parse((await files(guest.token)).text);
      if (list.length === 3 && list[0].bytesReceived === 10) break;
      await sleep(100);
    }
    assert.deepEqual(list.map((f) => [f.filename, f.status, f.size]),
      [['clip.mov', 'uploading', 50], ['menu.pdf', 'failed', pdf.length], ['عروسی.jpg', 'completed', 100]]);
    assert.deepEqual(Object.keys(list[2]), ['id', 'filename', 'size', 'status', 'bytesReceived', 'createdAt', 'completedAt', 'completionSeq']);
    assert.deepEqual(Object.keys(list[0]), ['id', 'filename', 'size', 'status', 'bytesReceived', 'createdAt']);
    assert.equal(list[2].bytesReceived, 100);
    assert.match(list[2].completedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z$/);
  });

  it('gives 50 guests of one name at once 50 distinct folders', async () => {
    const results = await Promise.all(Array.from({ length: 50 }, () => register('{"displayName":"Cedar"}')));
    assert.deepEqual(results.map((r) => r.status), Array(50).fill(201));
    const folders = new Set(results.map((r) => JSON.parse(r.text).folderName));
    assert.equal(folders.size, 50);
    assert.ok(folders.has('Cedar') && folders.has('Cedar_2') && folders.has('Cedar_50'));
    for (const f of folders) assert.ok(fs.existsSync(path.join(srv.dir, 'uploads', 'guests', f)), f);
  });

  it('gives guests whose names differ only in case folders of their own, and keeps their files apart', async () => {
    // Windows ignores case in names: there "maple" would be the folder
    // "Maple". Elsewhere they are two folders already.
    const cases = [
      ['Maple', 'Maple', 'Maple'],
      ['maple', 'maple', 'maple_2'],
      ['MAPLE', 'MAPLE', 'MAPLE_3'],
      ['\u00C9lodie', '\u00C9lodie', '\u00C9lodie'],            // Élodie
      ['\u00E9LODIE', '\u00E9LODIE', '\u00E9LODIE_2'],          // éLODIE
    ];
    const dbPath = path.join(srv.dir, 'data', 'quenara.db');
    const guestsDir = path.join(srv.dir, 'uploads', 'guests');
    const guests = [];
    for (const [name, folder, folderOnWindows] of cases) {
      const r = await register(JSON.stringify({ displayName: name }));
      assert.equal(r.status, 201, name);
      const guest = JSON.parse(r.text);
      assert.equal(guest.folderName, WINE ? folderOnWindows : folder, name);
      guests.push(guest);
    }
    // Each guest's one file, and nothing else, in that guest's folder.
    const stored = [];
    for (const guest of guests) {
      const done = await create(srv.port, { token: guest.token, length: 100, body: jpeg(100) });
      assert.equal(done.status, 201);
      const record = await waitRecord(dbPath, done.headers.location.split('/').pop());
      assert.equal(record.status, 'completed');
      stored.push(path.basename(record.stored_path));
    }
    for (const [i, guest] of guests.entries()) {
      assert.deepEqual(fs.readdirSync(path.join(guestsDir, guest.folderName)), [stored[i]], guest.folderName);
    }
  });

  it('counts registration and look-up against one rate limit per key', async () => {
    const shared = { 'X-Forwarded-For': 'one-phone' };
    const first = await register('{"displayName":"Limit"}', shared);
    const { token } = JSON.parse(first.text);
    for (let i = 1; i < 30; i++) {
      const r = i % 2
        ? await request(srv.port, { path: '/api/guest/me', headers: { 'X-Guest-Token': token, ...shared } })
        : await register('{"displayName":"Limit"}', shared);
      assert.ok(r.status === 200 || r.status === 201, `request ${i + 1}: ${r.status}`);
    }
    assert.equal((await register('{"displayName":"Limit"}', shared)).status, 429);
    assert.equal((await request(srv.port, { path: '/api/guest/me', headers: { 'X-Guest-Token': token, ...shared } })).status, 429);
  });
});
