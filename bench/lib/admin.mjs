// Admin load client: logs in, then times GET requests to admin endpoints.
// Prints one JSON line: per path and concurrency, the latency summary, the
// requests per second and the size of the answer.
//
//   node admin.mjs --base URL --paths /api/admin/guests,/api/admin/stats
//                  --concurrency 1,4 --count N --seconds S

import { adminLogin, agentFor, nowMs, parseArgs, request, summarize } from './client.mjs';

const args = parseArgs(process.argv.slice(2));
const base = args.base;
const paths = args.paths.split(',');
const levels = args.concurrency.split(',').map(Number);
const count = Number(args.count);
const seconds = Number(args.seconds);

setTimeout(() => {
  console.error('admin.mjs: no result after the time budget, giving up');
  process.exit(2);
}, (paths.length * levels.length * seconds + 120) * 1000).unref();

const agent = agentFor(base, { maxSockets: Math.max(...levels) });
const cookie = await adminLogin(base, agent);
const headers = { Cookie: cookie };

// Warm-up: one of each, so that the first timing is not the cold start.
const sizes = {};
for (const path of paths) {
  const r = await request(base, { path, headers, agent });
  if (r.status !== 200) throw new Error(`${path}: ${r.status} ${r.body}`);
  const v = JSON.parse(r.body.toString());
  sizes[path] = { bytes: r.body.length, rows: Array.isArray(v) ? v.length : undefined };
}

const results = [];
for (const path of paths) {
  for (const concurrency of levels) {
    // `count` requests, or as many as fit in `seconds`, whichever ends first.
    const ms = [];
    let failures = 0;
    let issued = 0;
    const t0 = nowMs();
    const deadline = t0 + seconds * 1000;
    await Promise.all(
      Array.from({ length: concurrency }, async () => {
        while (issued < count && nowMs() < deadline) {
          issued++;
          const s = nowMs();
          const r = await request(base, { path, headers, agent, discard: true });
          if (r.status === 200) ms.push(nowMs() - s);
          else failures++;
        }
      }),
    );
    const elapsed = nowMs() - t0;
    results.push({ path, concurrency, ...summarize(ms), rps: (ms.length / elapsed) * 1000, failures, ...sizes[path] });
  }
}
console.log(JSON.stringify({ results, cookie }));
process.exit(0);
