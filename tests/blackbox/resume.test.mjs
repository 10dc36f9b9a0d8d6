// Real clients: tus-js-client aborted part-way and resumed, and a server
// killed in the middle of a PATCH.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, it } from 'node:test';

import * as tus from 'tus-js-client';

import { request, sleep, startServer } from './harness.mjs';
import { create, jpeg, openPatch, patch, registerGuest, sha256, waitRecord } from './uploadutil.mjs';

const servers = [];
after(async () => {
  for (const s of servers) {
    await s.stop('SIGKILL');
    s.cleanup();
  }
});

describe('resumable uploads with real clients', () => {
  it('tus-js-client resumes an aborted 20 MiB upload to a byte-identical file', async () => {
    const srv = await startServer();
    servers.push(srv);
    const guest = await registerGuest(srv.port, 'Resumer');
    const data = jpeg(20 * 1024 * 1024);
    const options = {
      endpoint: `http://127.0.0.1:${srv.port}/api/uploads/`,
      metadata: { guestToken: guest.token, filename: 'big.jpg' },
      retryDelays: [0, 200, 500],
      // Several PATCH requests, so the abort lands between two of them
      // whatever the speed of the machine.
      chunkSize: 4 * 1024 * 1024,
    };
    let url;
    let sentBeforeAbort = 0;
    await new Promise((resolve, reject) => {
      const upload = new tus.Upload(data, {
        ...options,
        onError: reject,
        onSuccess: () => reject(new Error('finished before the abort')),
        onChunkComplete: (_chunk, accepted) => {
          url = upload.url;
          if (accepted >= 8 * 1024 * 1024 && !sentBeforeAbort) {
            sentBeforeAbort = accepted;
            upload.abort().then(resolve, reject);
          }
        },
      });
      upload.start();
    });
    assert.ok(url, 'the upload was created');
    await sleep(300);
    const head = await request(srv.port, { method: 'HEAD', path: new URL(url).pathname, headers: { 'Tus-Resumable': '1.0.0' } });
    const stored = Number(head.headers['upload-offset']);
    assert.ok(stored > 0 && stored < data.length, `stored ${stored}`);

    await new Promise((resolve, reject) => {
      const upload = new tus.Upload(data, { ...options, uploadUrl: url, onError: reject, onSuccess: resolve });
      upload.start();
    });
    const rec = await waitRecord(path.join(srv.dir, 'data', 'quenara.db'), url.split('/').pop());
    assert.equal(rec.status, 'completed');
    assert.equal(sha256(fs.readFileSync(rec.stored_path)), sha256(data));
  });

  it('resumes after the server is killed in the middle of a PATCH', async () => {
    let srv = await startServer();
    servers.push(srv);
    const guest = await registerGuest(srv.port, 'Crash');
    const data = jpeg(8 * 1024 * 1024);
    const c = await create(srv.port, { token: guest.token, length: data.length });
    assert.equal(c.status, 201);
    const id = c.headers.location.split('/').pop();
    const dataFile = path.join(srv.dir, 'uploads', '.tus', id);

    // Send the header and part of the body, then kill the server while the
    // request is still open.
    const { socket: sock } = await openPatch(srv.port, id, data, 3 * 1024 * 1024 + 12345);
    for (let i = 0; i < 200 && fs.statSync(dataFile).size < 3 * 1024 * 1024; i++) await sleep(10);
    await srv.stop('SIGKILL');
    sock.destroy();

    srv = await startServer({ reuse: srv });
    servers.push(srv);
    const head = await request(srv.port, { method: 'HEAD', path: `/api/uploads/${id}`, headers: { 'Tus-Resumable': '1.0.0' } });
    const offset = Number(head.headers['upload-offset']);
    assert.equal(offset, fs.statSync(dataFile).size, 'the offset is what is on disk');
    assert.ok(offset > 0 && offset <= 3 * 1024 * 1024 + 12345, `offset ${offset}`);

    const rest = await patch(srv.port, c.headers.location, offset, data.subarray(offset));
    assert.equal(rest.status, 204);
    const rec = await waitRecord(path.join(srv.dir, 'data', 'quenara.db'), id);
    assert.equal(rec.status, 'completed');
    assert.equal(sha256(fs.readFileSync(rec.stored_path)), sha256(data));
  });

  it('lets a reconnecting client take over an upload whose old PATCH still hangs', async () => {
    const srv = await startServer();
    servers.push(srv);
    const guest = await registerGuest(srv.port, 'Takeover');
    const data = jpeg(1024 * 1024);
    const c = await create(srv.port, { token: guest.token, length: data.length });
    const id = c.headers.location.split('/').pop();
    const dataFile = path.join(srv.dir, 'uploads', '.tus', id);

    // The old request sends part of its body and then goes silent, like a
    // phone that left the network.
    const old = await openPatch(srv.port, id, data, 400000);
    for (let i = 0; i < 200 && fs.statSync(dataFile).size < 400000; i++) await sleep(10);

    const t0 = Date.now();
    const head = await request(srv.port, { method: 'HEAD', path: `/api/uploads/${id}`, headers: { 'Tus-Resumable': '1.0.0' } });
    assert.equal(head.status, 200);
    assert.ok(Date.now() - t0 < 2000, 'the hanging request gave the upload up at once');
    const offset = Number(head.headers['upload-offset']);
    assert.equal(offset, 400000);
    const rest = await patch(srv.port, c.headers.location, offset, data.subarray(offset));
    assert.equal(rest.status, 204);
    const rec = await waitRecord(path.join(srv.dir, 'data', 'quenara.db'), id);
    assert.equal(sha256(fs.readFileSync(rec.stored_path)), sha256(data));
    // Bytes the old request sends later cannot interleave with the new ones.
    old.socket.write(data.subarray(400000, 500000));
    await sleep(100);
    assert.equal(sha256(fs.readFileSync(rec.stored_path)), sha256(data));
    assert.match(old.answer(), /^HTTP\/1\.1 400 /);
    old.socket.destroy();
  });
});
