// Follows the server's feed of visible files: every POLL_MS, at once again
// while pages come full, and with growing pauses while the server cannot be
// reached, so that the slideshow picks up by itself when it is back.

import { fetchFeed } from '../api.js';

export const FEED_LIMIT = 1000;
export const POLL_MS = 3000;
export const MAX_PAUSE_MS = 12_000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Calls `onPage(body)` with each page ({ items, hidden, next }) and
// `onAuthLost()` on a 401, which ends the polling. Starts after `cursor`
// (from the start when undefined). Returns the stop function.
export function followFeed({ onPage, onAuthLost, cursor, fetch = fetchFeed, wait = sleep }) {
  let stopped = false;
  (async () => {
    let pause = POLL_MS;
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
        onPage({ items: page.items, hidden: Array.isArray(page.hidden) ? page.hidden : [], next: cursor });
        pause = POLL_MS;
        if (page.items.length >= FEED_LIMIT) continue;
      } else {
        // A cursor the server no longer takes (its data was replaced): start over.
        if (res?.status === 400) cursor = undefined;
        pause = Math.min(pause * 2, MAX_PAUSE_MS);
      }
      await wait(pause);
    }
  })();
  return () => {
    stopped = true;
  };
}
