// The load clients' common parts: raw node:http(s) requests over keep-alive
// agents, tus requests, latency summaries and the memory of a process.

import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';

export const TUS = { 'Tus-Resumable': '1.0.0' };
export const TEST_PASSWORD = 'test-password';

const b64 = (s) => Buffer.from(s).toString('base64');

export function agentFor(base, { keepAlive = true, maxSockets = 64 } = {}) {
  const opts = { keepAlive, maxSockets, maxFreeSockets: maxSockets, scheduling: 'fifo' };
  return base.startsWith('https:') ? new https.Agent({ ...opts, rejectUnauthorized: false }) : new http.Agent(opts);
}

// One request. `body` is a Buffer, a string, a readable stream or absent.
// Resolves with the status, the headers and the body (a Buffer), unless
// `discard` is set, when the body is counted and dropped.
export function request(base, { method = 'GET', path = '/', headers = {}, body, agent, discard = false }) {
  const url = new URL(path, base);
  const mod = url.protocol === 'https:' ? https : http;
  return new Promise((resolve, reject) => {
    const req = mod.request(
      {
        host: url.hostname,
        port: url.port,
        method,
        path: url.pathname + url.search,
        headers,
        agent,
        rejectUnauthorized: false,
      },
      (res) => {
        const chunks = [];
        let bytes = 0;
        res.on('data', (c) => {
          bytes += c.length;
          if (!discard) chunks.push(c);
        });
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks), bytes }));
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    if (body && typeof body.pipe === 'function') {
      body.on('error', (e) => req.destroy(e));
      body.pipe(req);
    } else {
      req.end(body);
    }
  });
}

export async function registerGuest(base, name, key, agent) {
  const r = await request(base, {
    method: 'POST',
    path: '/api/guest/register',
    headers: { 'Content-Type': 'application/json', 'X-Forwarded-For': key },
    body: JSON.stringify({ displayName: name }),
    agent,
  });
  if (r.status !== 201) throw new Error(`register: ${r.status} ${r.body}`);
  return JSON.parse(r.body.toString());
}

// Creates an upload; resolves with the path of its URL.
export async function tusCreate(base, { basePath, token, length, filename, agent }) {
  const meta = [`filename ${b64(filename)}`];
  if (token) meta.push(`guestToken ${b64(token)}`);
  const r = await request(base, {
    method: 'POST',
    path: basePath,
    headers: { ...TUS, 'Upload-Length': String(length), 'Upload-Metadata': meta.join(',') },
    agent,
    discard: true,
  });
  if (r.status !== 201 || !r.headers.location) throw new Error(`create: ${r.status}`);
  return new URL(r.headers.location, base).pathname;
}

// Sends `body` (a Buffer or a stream of `length` bytes) at `offset`.
export async function tusPatch(base, path, { offset = 0, body, length, agent }) {
  const r = await request(base, {
    method: 'PATCH',
    path,
    headers: {
      ...TUS,
      'Content-Type': 'application/offset+octet-stream',
      'Upload-Offset': String(offset),
      'Content-Length': String(length ?? body.length),
    },
    body,
    agent,
    discard: true,
  });
  if (r.status !== 204) throw new Error(`patch: ${r.status}`);
  return Number(r.headers['upload-offset']);
}

export async function adminLogin(base, agent) {
  const r = await request(base, {
    method: 'POST',
    path: '/api/admin/login',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ password: TEST_PASSWORD }),
    agent,
  });
  if (r.status !== 200) throw new Error(`admin login: ${r.status} ${r.body}`);
  const cookie = (r.headers['set-cookie'] || []).map((c) => c.split(';')[0]).find((c) => c.startsWith('quenara_session='));
  if (!cookie) throw new Error('admin login: no session cookie');
  return cookie;
}

export async function adminStats(base, cookie, agent) {
  const r = await request(base, { path: '/api/admin/stats', headers: { Cookie: cookie }, agent });
  if (r.status !== 200) throw new Error(`admin stats: ${r.status}`);
  return JSON.parse(r.body.toString());
}

// A buffer of `size` random bytes that starts like a JPEG file.
export function jpegBytes(size) {
  const buf = crypto.randomFillSync(Buffer.allocUnsafe(size));
  buf[0] = 0xff;
  buf[1] = 0xd8;
  buf[2] = 0xff;
  buf[3] = 0xe0;
  return buf;
}

export function rssKb(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

// Samples a process's resident memory every `everyMs` until stopped.
export function rssSampler(pid, everyMs = 100) {
  let peak = rssKb(pid);
  const timer = setInterval(() => {
    try {
      peak = Math.max(peak, rssKb(pid));
    } catch {
      // the process is gone; the peak so far stands
    }
  }, everyMs);
  return {
    stop() {
      clearInterval(timer);
      try {
        peak = Math.max(peak, rssKb(pid));
      } catch {
        // as above
      }
      return peak;
    },
  };
}

// Count, p50, p99 and max of a list of milliseconds.
export function summarize(ms) {
  const s = Float64Array.from(ms).sort();
  const at = (p) => (s.length ? s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)] : NaN);
  return { count: s.length, p50: at(50), p99: at(99), max: s.length ? s[s.length - 1] : NaN };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const nowMs = () => Number(process.hrtime.bigint()) / 1e6;

// Runs `worker(i)` for i in [0, count) with at most `concurrency` at once.
export async function pool(count, concurrency, worker) {
  let next = 0;
  const runners = Array.from({ length: Math.min(concurrency, count) }, async () => {
    while (next < count) {
      const i = next++;
      await worker(i);
    }
  });
  await Promise.all(runners);
}

// Reads --name value pairs.
export function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--')) throw new Error(`unexpected argument ${argv[i]}`);
    out[argv[i].slice(2)] = argv[i + 1];
  }
  return out;
}
