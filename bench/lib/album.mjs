// Album load client: GUESTS guests scroll the album, each fetching a page
// and then that page's previews PARALLEL at a time, for SECONDS: as fast as
// the answers come, or, with a RATE above 0, RATE previews a second per
// guest (a request goes out at its time, or at once when the answers fall
// behind). Prints one JSON line: the page and preview latencies, previews
// per second, failures and the server's peak resident memory.
//
//   node album.mjs --base URL --pid PID --guests N --parallel P --seconds S [--rate R]

import { agentFor, nowMs, parseArgs, request, rssSampler, sleep, summarize } from './client.mjs';

const args = parseArgs(process.argv.slice(2));
const base = args.base;
const guests = Number(args.guests);
const parallel = Number(args.parallel);
const seconds = Number(args.seconds);
const rate = Number(args.rate ?? 0);

setTimeout(() => {
  console.error('album.mjs: no result after the time budget, giving up');
  process.exit(2);
}, (seconds + 120) * 1000).unref();

// The tokens bench/album wrote: guest i has ...-1111-4111-8111-....
const token = (i) => `${i.toString(16).padStart(8, '0')}-1111-4111-8111-${i.toString(16).padStart(12, '0')}`;

const pageMs = [];
const previewMs = [];
let failures = 0;
let firstFailure;
const fail = (what) => {
  failures++;
  firstFailure ??= what;
};

const sampler = rssSampler(Number(args.pid));
const t0 = nowMs();
const deadline = t0 + seconds * 1000;

async function scroll(i) {
  const agent = agentFor(base, { maxSockets: parallel });
  let after = null;
  let page = 0;
  // Paced: the n-th preview of this guest is due at its start + n / rate,
  // the guests' starts spread over the first second.
  const start = nowMs() + (i / guests) * 1000;
  let due = 0;
  if (rate > 0) await sleep(start - nowMs());
  while (nowMs() < deadline) {
    const headers = { 'X-Guest-Token': token(i + 1), 'X-Forwarded-For': `album-bench-${i}-${page++}` };
    const q = `/api/guest/album?limit=60${after === null ? '' : `&after=${encodeURIComponent(after)}`}`;
    const s = nowMs();
    const r = await request(base, { path: q, headers, agent });
    if (r.status !== 200) {
      fail(`album ${r.status} ${r.body}`);
      continue;
    }
    pageMs.push(nowMs() - s);
    const { items, next } = JSON.parse(r.body.toString());
    after = next;
    let k = 0;
    await Promise.all(
      Array.from({ length: parallel }, async () => {
        while (k < items.length && nowMs() < deadline) {
          const item = items[k++];
          if (rate > 0) {
            const wait = start + (due++ / rate) * 1000 - nowMs();
            if (wait > 0) await sleep(wait);
          }
          const ps = nowMs();
          const p = await request(base, { path: `/api/guest/files/${item.id}/preview`, headers, agent, discard: true });
          if (p.status === 200) previewMs.push(nowMs() - ps);
          else fail(`preview ${p.status}`);
        }
      }),
    );
  }
  agent.destroy();
}

await Promise.all(Array.from({ length: guests }, (_, i) => scroll(i)));
const elapsed = (nowMs() - t0) / 1000;
const peakRssKb = sampler.stop();
console.log(
  JSON.stringify({
    pages: summarize(pageMs),
    previews: summarize(previewMs),
    previewsPerSecond: Math.round(previewMs.length / elapsed),
    failures,
    firstFailure,
    peakRssKb,
  }),
);
process.exit(0);
