// Helpers for tests that upload: a guest, tus requests and the records.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import net from 'node:net';

import { hostPath, request, sleep } from './harness.mjs';

export const TUS = { 'Tus-Resumable': '1.0.0' };
export const b64 = (s) => Buffer.from(s).toString('base64');

export function jpeg(size) {
  const data = crypto.randomBytes(size);
  data[0] = 0xff;
  data[1] = 0xd8;
  data[2] = 0xff;
  data[3] = 0xe0;
  return data;
}

export function sha256(buf) {
  return crypto.createHash('sha256').update(buf).digest('hex');
}

export function query(dbPath, sql) {
  const out = execFileSync('sqlite3', ['-json', dbPath, sql]).toString().trim();
  const rows = out ? JSON.parse(out) : [];
  for (const row of rows) {
    if ('stored_path' in row) row.stored_path = hostPath(row.stored_path);
  }
  return rows;
}

let keyCounter = 0;
export async function registerGuest(port, name = 'Uploader') {
  const r = await request(port, {
    method: 'POST',
    path: '/api/guest/register',
    headers: { 'Content-Type': 'application/json', 'X-Forwarded-For': `uploads-${keyCounter++}` },
    body: JSON.stringify({ displayName: name }),
  });
  assert.equal(r.status, 201);
  return JSON.parse(r.text);
}

export async function create(port, { token, length, filename = 'IMG_0001.JPG', extra = {}, body } = {}) {
  const meta = [];
  if (token !== undefined) meta.push(`guestToken ${b64(token)}`);
  if (filename !== undefined) meta.push(`filename ${b64(filename)}`);
  const headers = { ...TUS, 'Upload-Metadata': meta.join(','), ...extra };
  if (length !== undefined) headers['Upload-Length'] = String(length);
  if (body !== undefined) headers['Content-Type'] = 'application/offset+octet-stream';
  return request(port, { method: 'POST', path: '/api/uploads/', headers, body });
}

export function patch(port, url, offset, body, extra = {}) {
  return request(port, {
    method: 'PATCH',
    path: new URL(url).pathname,
    headers: { ...TUS, 'Content-Type': 'application/offset+octet-stream', 'Upload-Offset': String(offset), ...extra },
    body,
  });
}

// Waits until the upload's record reaches a final state.
export async function waitRecord(dbPath, tusId) {
  for (let i = 0; i < 200; i++) {
    const rows = query(dbPath, `SELECT * FROM uploads WHERE tus_id = '${tusId}'`);
    if (rows.length && rows[0].status !== 'uploading') return rows[0];
    await sleep(25);
  }
  return query(dbPath, `SELECT * FROM uploads WHERE tus_id = '${tusId}'`)[0];
}


// A PATCH that stays open, like a phone in the middle of an upload: sends the
// header for all of `data` and its first `sent` bytes on a raw socket.
// `answer()` gives what the server has sent back so far.
export async function openPatch(port, id, data, sent) {
  const socket = net.connect(port, '127.0.0.1');
  let answer = '';
  socket.on('data', (d) => { answer += d; });
  socket.on('error', () => {});
  await new Promise((r) => socket.on('connect', r));
  socket.write(`PATCH /api/uploads/${id} HTTP/1.1\r\nHost: x\r\nTus-Resumable: 1.0.0\r\n` +
    `Content-Type: application/offset+octet-stream\r\nUpload-Offset: 0\r\nContent-Length: ${data.length}\r\n\r\n`);
  socket.write(data.subarray(0, sent));
  return { socket, answer: () => answer };
}
