// New-connection load: GET /health with keep-alive off, so that every
// request opens a connection (and over https runs a full TLS handshake).
// Prints one JSON line: requests per second and the latency summary.
//
//   node connections.mjs --base URL --concurrency C --seconds S

import { agentFor, nowMs, parseArgs, request, summarize } from './client.mjs';

const args = parseArgs(process.argv.slice(2));
const base = args.base;
const concurrency = Number(args.concurrency);
const seconds = Number(args.seconds);

setTimeout(() => {
  console.error('connections.mjs: no result after the time budget, giving up');
  process.exit(2);
}, (seconds + 60) * 1000).unref();

const agent = agentFor(base, { keepAlive: false, maxSockets: concurrency });
const ms = [];
let failures = 0;
const t0 = nowMs();
const deadline = t0 + seconds * 1000;
await Promise.all(
  Array.from({ length: concurrency }, async () => {
    while (nowMs() < deadline) {
      const s = nowMs();
      try {
        const r = await request(base, { path: '/health', agent, headers: { Connection: 'close' }, discard: true });
        if (r.status === 200) ms.push(nowMs() - s);
        else failures++;
      } catch {
        failures++;
      }
    }
  }),
);
const elapsed = nowMs() - t0;
console.log(JSON.stringify({ rps: (ms.length / elapsed) * 1000, failures, ...summarize(ms) }));
process.exit(0);
