// Stalled uploads: COUNT clients each create an upload of SIZE bytes, send
// FAST bytes of it as fast as loopback takes them in one PATCH, and then go
// quiet with the connection open. Once every client has sent its part, the
// script waits SETTLE seconds and prints one JSON line: the server's resident
// memory (from /proc) and the bytes the upload files hold by then.
//
//   node stalled.mjs --base URL --pid PID --tus DIR [--count 100] [--size-mib 64] [--fast-kib 4096] [--settle 3]

import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { agentFor, registerGuest, tusCreate, rssKb } from './client.mjs';

const { values: a } = parseArgs({
  options: {
    base: { type: 'string' },
    pid: { type: 'string' },
    tus: { type: 'string' },
    count: { type: 'string', default: '100' },
    'size-mib': { type: 'string', default: '64' },
    'fast-kib': { type: 'string', default: '4096' },
    settle: { type: 'string', default: '3' },
  },
});
const count = Number(a.count);
const size = Number(a['size-mib']) * 1024 * 1024;
const fast = Number(a['fast-kib']) * 1024;
const url = new URL(a.base);
const agent = agentFor(a.base, { maxSockets: 16 });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const guest = await registerGuest(a.base, 'Stalled', '10.9.9.9', agent);
const paths = [];
for (let i = 0; i < count; i++) {
  paths.push(await tusCreate(a.base, { basePath: '/api/uploads/', token: guest.token, length: size, filename: `s${i}.jpg`, agent }));
}

// Each PATCH is written by hand on a socket of its own, so that the script
// controls exactly when its bytes stop.
const chunk = Buffer.alloc(256 * 1024, 0x5a);
chunk.set([0xff, 0xd8, 0xff], 0);
const sockets = await Promise.all(
  paths.map(
    (p) =>
      new Promise((resolve, reject) => {
        const s = net.connect(Number(url.port), url.hostname, async () => {
          s.write(
            `PATCH ${p} HTTP/1.1\r\nHost: ${url.host}\r\nTus-Resumable: 1.0.0\r\n` +
              `Content-Type: application/offset+octet-stream\r\nUpload-Offset: 0\r\nContent-Length: ${size}\r\n\r\n`,
          );
          for (let sent = 0; sent < fast; sent += chunk.length) {
            if (!s.write(chunk.subarray(0, Math.min(chunk.length, fast - sent)))) {
              await new Promise((r) => s.once('drain', r));
            }
          }
          resolve(s);
        });
        s.on('error', reject);
      }),
  ),
);
await sleep(Number(a.settle) * 1000);
const rss = rssKb(Number(a.pid));
let onDisk = 0;
for (const p of paths) {
  try {
    onDisk += fs.statSync(path.join(a.tus, path.basename(p))).size;
  } catch {}
}
console.log(JSON.stringify({ count, fastBytes: fast, rssKb: rss, filesHold: onDisk, sent: count * fast }));
for (const s of sockets) s.destroy();
agent.destroy();
