// Upload load client: one scenario against one tus endpoint, its figures
// printed as one JSON line.
//
//   node uploads.mjs --base URL --scenario big|put|many|slow|small [options]
//
//   --guest 1        register a guest first and send its token (the server
//                    under test; the peer takes any metadata)
//   --admin 1        count completions through GET /api/admin/stats
//   --pid N          the server process, for its memory (slow)
//   --client PATH    many, small: the uploads are sent by this executable
//                    (tusload.c, compiled), whose figures are read back;
//                    the guest, the admin login and the stats stay here
//   big:   --file PATH --size BYTES        one upload in one PATCH, streamed from the file
//   create: --size BYTES                   only create an upload; prints its path
//   put:   --file PATH --size BYTES --path P
//                                          the same bytes in one plain PUT to P (a
//                                          reference server that is not tus)
//   many:  --count N --size BYTES          N uploads at once, each one PATCH
//   slow:  --count N --seconds S --piece BYTES --interval MS
//                                          N uploads at once, each sending a piece every
//                                          interval for S seconds, with GET /health, HEAD
//                                          of another upload and new creations timed
//                                          meanwhile
//   small: --count N --size BYTES --concurrency C
//                                          N uploads, C at a time, create + PATCH each

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';

import {
  adminLogin,
  adminStats,
  agentFor,
  jpegBytes,
  nowMs,
  parseArgs,
  pool,
  registerGuest,
  request,
  rssKb,
  rssSampler,
  sleep,
  summarize,
  tusCreate,
  tusPatch,
  TUS,
} from './client.mjs';

const args = parseArgs(process.argv.slice(2));
const base = args.base;
const basePath = '/api/uploads/';
const num = (name, def) => (args[name] === undefined ? def : Number(args[name]));

// Nothing here runs for long: a stuck run ends itself, and its client.
let child;
const budgetSeconds = num('seconds', 0) + 300;
setTimeout(() => {
  console.error(`uploads.mjs: no result after ${budgetSeconds} s, giving up`);
  child?.kill();
  process.exit(2);
}, budgetSeconds * 1000).unref();

let token;
if (args.guest === '1') {
  const g = await registerGuest(base, 'Bench uploader', `10.99.${process.pid % 250}.${Date.now() % 250}`);
  token = g.token;
}

// Runs the C client (--client) with these arguments; resolves with the
// JSON line it prints.
function runClient(extra) {
  const url = new URL(base);
  if (url.protocol !== 'http:') throw new Error('--client speaks plain http only');
  const argv = ['--host', url.hostname, '--port', url.port || '80', '--base-path', basePath, ...extra.map(String)];
  if (token) argv.push('--token', token);
  return new Promise((resolve, reject) => {
    child = spawn(args.client, argv, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (c) => (out += c));
    child.on('error', reject);
    child.on('close', (code) => {
      child = undefined;
      if (code === 0) resolve(JSON.parse(out));
      else reject(new Error(`${args.client} exited with ${code}`));
    });
  });
}

async function big() {
  const size = num('size');
  const agent = agentFor(base, { maxSockets: 1 });
  const path = await tusCreate(base, { basePath, token, length: size, filename: 'big.jpg', agent });
  const body = fs.createReadStream(args.file, { highWaterMark: 1 << 20 });
  const t0 = nowMs();
  const offset = await tusPatch(base, path, { body, length: size, agent });
  const ms = nowMs() - t0;
  if (offset !== size) throw new Error(`big: offset ${offset} after the PATCH, want ${size}`);
  return { bytes: size, ms };
}

// Only the creation: prints the upload's path for another client to send.
async function create() {
  const path = await tusCreate(base, { basePath, token, length: num('size'), filename: 'big.jpg' });
  return { path };
}

async function put() {
  const size = num('size');
  const agent = agentFor(base, { maxSockets: 1 });
  const body = fs.createReadStream(args.file, { highWaterMark: 1 << 20 });
  const t0 = nowMs();
  const r = await request(base, {
    method: 'PUT',
    path: args.path,
    headers: { 'Content-Type': 'application/octet-stream', 'Content-Length': String(size) },
    body,
    agent,
    discard: true,
  });
  const ms = nowMs() - t0;
  if (r.status !== 201 && r.status !== 204) throw new Error(`put: ${r.status}`);
  return { bytes: size, ms };
}

async function many() {
  const count = num('count');
  const size = num('size');
  if (args.client) {
    const r = await runClient(['--mode', 'many', '--count', count, '--size', size, '--file-prefix', 'many']);
    if (r.failures) throw new Error(`many: ${r.failures} of ${count} uploads failed`);
    return { bytes: r.bytes, ms: r.ms };
  }
  const data = jpegBytes(size);
  const agent = agentFor(base, { maxSockets: count });
  const t0 = nowMs();
  await Promise.all(
    Array.from({ length: count }, async (_, i) => {
      const path = await tusCreate(base, { basePath, token, length: size, filename: `many-${i}.jpg`, agent });
      await tusPatch(base, path, { body: data, agent });
    }),
  );
  const ms = nowMs() - t0;
  return { bytes: count * size, ms };
}

// One PATCH that sends `pieces` pieces of `data`, one every `interval` ms.
function tricklePatch(path, data, pieces, interval, agent) {
  const url = new URL(path, base);
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: url.hostname,
        port: url.port,
        method: 'PATCH',
        path: url.pathname,
        agent,
        headers: {
          ...TUS,
          'Content-Type': 'application/offset+octet-stream',
          'Upload-Offset': '0',
          'Content-Length': String(data.length),
        },
      },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      },
    );
    req.on('error', reject);
    const piece = data.length / pieces;
    let sent = 0;
    const step = () => {
      req.write(data.subarray(sent * piece, (sent + 1) * piece));
      sent++;
      if (sent === pieces) req.end();
      else setTimeout(step, interval);
    };
    step();
  });
}

async function slow() {
  const count = num('count');
  const seconds = num('seconds');
  const pieceSize = num('piece');
  const interval = num('interval');
  const pid = num('pid');
  const pieces = Math.max(1, Math.round((seconds * 1000) / interval));
  const data = jpegBytes(pieces * pieceSize);
  const agent = agentFor(base, { maxSockets: count + 8 });

  const baselineKb = rssKb(pid);
  const paths = [];
  await pool(count, 32, async (i) => {
    paths[i] = await tusCreate(base, { basePath, token, length: data.length, filename: `slow-${i}.jpg`, agent });
  });

  // While the uploads run, side requests every 20 ms from 4 clients each:
  // GET /health, HEAD of an upload that is not being written, and the
  // creation of a new upload.
  const sideAgent = agentFor(base, { maxSockets: 12 });
  const idle = await tusCreate(base, { basePath, token, length: 10, filename: 'idle.jpg', agent: sideAgent });
  const side = {
    health: { ms: [], failures: 0, send: () => request(base, { path: '/health', agent: sideAgent, discard: true }), ok: 200 },
    head: {
      ms: [],
      failures: 0,
      send: () => request(base, { method: 'HEAD', path: idle, headers: TUS, agent: sideAgent, discard: true }),
      ok: 200,
    },
    create: {
      ms: [],
      failures: 0,
      send: async () => {
        await tusCreate(base, { basePath, token, length: 10, filename: 'side.jpg', agent: sideAgent });
        return { status: 201 };
      },
      ok: 201,
    },
  };
  let running = true;
  const healthLoops = Object.values(side).flatMap((kind) =>
    Array.from({ length: 4 }, async () => {
      while (running) {
        const t0 = nowMs();
        try {
          const r = await kind.send();
          if (r.status === kind.ok) kind.ms.push(nowMs() - t0);
          else kind.failures++;
        } catch {
          kind.failures++;
        }
        await sleep(Math.max(0, 20 - (nowMs() - t0)));
      }
    }),
  );

  const rss = rssSampler(pid, 100);
  const t0 = nowMs();
  const statuses = await Promise.all(
    paths.map(async (path, i) => {
      await sleep((i * interval) / count);  // spread the pieces over the interval
      return tricklePatch(path, data, pieces, interval, agent).catch(() => 0);
    }),
  );
  const ms = nowMs() - t0;
  running = false;
  await Promise.all(healthLoops);
  const peakKb = rss.stop();
  return {
    count,
    ok: statuses.filter((s) => s === 204).length,
    bytesEach: data.length,
    ms,
    baselineKb,
    peakKb,
    health: summarize(side.health.ms),
    healthFailures: side.health.failures,
    head: summarize(side.head.ms),
    headFailures: side.head.failures,
    create: summarize(side.create.ms),
    createFailures: side.create.failures,
  };
}

async function small() {
  const count = num('count');
  const size = num('size');
  const concurrency = num('concurrency');
  const data = args.client ? undefined : jpegBytes(size);
  const agent = agentFor(base, { maxSockets: concurrency });
  let cookie;
  let before = 0;
  if (args.admin === '1') {
    cookie = await adminLogin(base, agent);
    before = (await adminStats(base, cookie, agent)).totalFiles;
  }
  let failures = 0;
  let msSent;
  const t0 = nowMs();
  if (args.client) {
    const r = await runClient(['--count', count, '--size', size, '--concurrency', concurrency, '--file-prefix', 'small']);
    failures = r.failures;
    msSent = r.msSent;
  } else {
    await pool(count, concurrency, async (i) => {
      try {
        const path = await tusCreate(base, { basePath, token, length: size, filename: `small-${i}.jpg`, agent });
        await tusPatch(base, path, { body: data, agent });
      } catch {
        failures++;
      }
    });
    msSent = nowMs() - t0;
  }
  let completed = count - failures;
  let msDone = nowMs() - t0;  // with --client, its start counts too
  if (cookie) {
    // Completion is the server's own record: poll until every upload counts.
    const deadline = nowMs() + 60000;
    while (true) {
      completed = (await adminStats(base, cookie, agent)).totalFiles - before;
      msDone = nowMs() - t0;
      if (completed >= count - failures || nowMs() > deadline) break;
      await sleep(10);
    }
  }
  return { count, failures, completed, msSent, msDone };
}

const scenarios = { big, create, put, many, slow, small };
const run = scenarios[args.scenario];
if (!run) throw new Error(`unknown scenario ${args.scenario}`);
const result = await run();
console.log(JSON.stringify(result));
process.exit(0);
