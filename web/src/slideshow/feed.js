// Follows the server's feed of visible files: every POLL_MS, at once again
// while pages come full, and with growing pauses while the server cannot be
// reached, so that the slideshow picks up by itself when it is back.

import { fetchFeed } from '../api.js';

export const FEED_LIMIT = 1000;
export const POLL_MS = 3000;
export const MAX_PAUSE_MS = 12_000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Calls `onPage(body)` with each page ({ items, hidden, next, backlog }) and
// `onAuthLost()` on a 401, which ends the polling. Starts after `cursor`
// (from the start when undefined). Pages read from the start up to the
// first that does not come full hold what was there before: `backlog` marks
// them. Returns the stop function.
export function followFeed({ onPage, onAuthLost, cursor, fetch = fetchFeed, wait = sleep }) {
  let stopped = false;
  (async () => {
    let pause = POLL_MS;
    let backlog = cursor === undefined;
    while (!stopped) {
      const res = await fetch(cursor, FEED_LIMIT);
      if (stopped) return;
      if (res?.status === 401) {
        onAuthLost();
        return;
      }
      const page = res?.ok ? res.body : null;
      if (page && Array.isArray(page.items)) {
        if (page.next !== undefined && page.next !== null) cursor = String(page.next);
        const full = page.items.length >= FEED_LIMIT;
        onPage({ items: page.items, hidden: Array.isArray(page.hidden) ? page.hidden : [], next: cursor, backlog });
        pause = POLL_MS;
        if (full) continue;
        backlog = false;
      } else {
        // A cursor the server no longer takes (its data was replaced): start
        // over, with a backlog again.
        if (res?.status === 400) {
          cursor = undefined;
          backlog = true;
        }
        pause = Math.min(pause * 2, MAX_PAUSE_MS);
      }
      await wait(pause);
    }
  })();
  return () => {
    stopped = true;
  };
}
