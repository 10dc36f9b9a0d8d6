import { describe, expect, it, vi } from 'vitest';

import { FEED_LIMIT, MAX_PAUSE_MS, POLL_MS, followFeed } from '../src/slideshow/feed.js';
import { createPlaylist } from '../src/slideshow/playlist.js';
import { photoMs } from '../src/slideshow/SlideshowPage.jsx';

const photo = (id) => ({ id, guestName: 'Sara', mime: 'image/jpeg' });
const video = (id) => ({ id, guestName: 'Reza', mime: 'video/webm' });
const take = (list, n) => Array.from({ length: n }, () => list.next()?.id ?? null);

// A fixed sequence of "random" numbers, so that shuffles can be checked.
function numbers(...xs) {
  let i = 0;
  return () => xs[i++ % xs.length];
}

describe('slideshow order', () => {
  it('shows new arrivals first, the newest first, then cycles through all in shuffled rounds', () => {
    const list = createPlaylist(numbers(0.1, 0.9, 0.5, 0.3));
    list.add([photo('a'), video('b'), photo('c'), { id: 'd', mime: 'application/pdf' }, { id: 'e' }]);
    expect(list.size).toBe(3);
    expect(take(list, 3)).toEqual(['c', 'b', 'a']);
    const rounds = [take(list, 3), take(list, 3), take(list, 3)];
    for (const round of rounds) expect([...round].sort()).toEqual(['a', 'b', 'c']);
    // No round opens with what the last one closed with.
    expect(rounds[0][0]).not.toBe('a');
    expect(rounds[1][0]).not.toBe(rounds[0][2]);
    expect(rounds[2][0]).not.toBe(rounds[1][2]);
  });

  it('puts an arrival up next in the middle of a round and keeps the round going after it', () => {
    const list = createPlaylist(() => 0);
    list.add([photo('a'), photo('b'), photo('c')]);
    take(list, 3);
    const first = list.next().id;
    list.add([photo('new'), photo('a')]); // "a" is known: not new again
    expect(list.peek().id).toBe('new');
    const rest = take(list, 3);
    expect(rest[0]).toBe('new');
    expect([first, ...rest.slice(1)].sort()).toEqual(['a', 'b', 'c']);
  });

  it('drops hidden files from arrivals and from the round; a file shown again is new again', () => {
    const list = createPlaylist(() => 0.5);
    list.add([photo('a'), photo('b')]);
    take(list, 2);
    list.add([photo('c')]);
    list.drop(['c', 'a', 'unknown']);
    expect(list.size).toBe(1);
    expect(take(list, 3)).toEqual(['b', 'b', 'b']);
    list.drop(['b']);
    expect(list.peek()).toBeNull();
    expect(list.next()).toBeNull();
    list.add([photo('a')]);
    expect(take(list, 2)).toEqual(['a', 'a']);
  });

  it('plays what was there at opening in shuffled rounds, behind what arrives later', () => {
    const backlog = ['a', 'b', 'c', 'd', 'e', 'f'];
    const list = createPlaylist(numbers(0.7, 0.2, 0.9, 0.4, 0.1, 0.6));
    list.add(backlog.map(photo), { backlog: true });
    const opening = take(list, 2);
    // Shuffled, not in the feed's order.
    expect(opening).not.toEqual(['a', 'b']);
    list.add([photo('x'), video('y')]);
    expect(take(list, 2)).toEqual(['y', 'x']);
    // Then the rest of the round, the backlog that has not been on screen.
    const rest = take(list, 4);
    expect([...opening, ...rest].sort()).toEqual(backlog);
    // The next rounds hold everything.
    expect(take(list, 8).sort()).toEqual([...backlog, 'x', 'y']);
  });

  it('puts a later page of the backlog into the running round, behind its next item', () => {
    const list = createPlaylist(numbers(0.5, 0, 0.99, 0.3));
    list.add([photo('a'), photo('b'), photo('c')], { backlog: true });
    const first = list.next().id;
    const announced = list.peek().id;
    list.add([photo('d'), photo('e'), { id: 'doc', mime: 'text/plain' }], { backlog: true });
    expect(list.peek().id).toBe(announced);
    expect([first, ...take(list, 4)].sort()).toEqual(['a', 'b', 'c', 'd', 'e']);
  });

  it('gives from next what peek announced', () => {
    const list = createPlaylist();
    list.add([photo('a'), photo('b'), video('c'), photo('d')]);
    for (let i = 0; i < 20; i++) {
      const announced = list.peek().id;
      expect(list.next().id).toBe(announced);
    }
  });
});

describe('feed', () => {
  // Runs the feed over scripted answers; resolves once they are used up.
  async function follow(answers, cursor) {
    const calls = [];
    const pages = [];
    const waits = [];
    let authLost = 0;
    let stop;
    await new Promise((resolve) => {
      stop = followFeed({
        cursor,
        fetch: async (after, limit) => {
          calls.push([after, limit]);
          if (answers.length === 0) resolve();
          return answers.length > 0 ? answers.shift() : new Promise(() => {});
        },
        onPage: (p) => pages.push(p),
        onAuthLost: () => {
          authLost++;
          resolve();
        },
        wait: async (ms) => waits.push(ms),
      });
    });
    stop();
    return { calls, pages, waits, authLost };
  }
  const ok = (body) => ({ status: 200, ok: true, body });
  const items = (n, from = 0) => Array.from({ length: n }, (_, i) => photo(`p${from + i}`));

  it('passes the cursor back, pages at once while pages come full, then polls', async () => {
    const { calls, pages, waits } = await follow([
      ok({ items: items(FEED_LIMIT), next: 'c1', hidden: [] }),
      ok({ items: items(2, FEED_LIMIT), next: 'c2' }),
      ok({ items: [], next: 7, hidden: ['p0'] }),
    ]);
    expect(calls).toEqual([[undefined, FEED_LIMIT], ['c1', FEED_LIMIT], ['c2', FEED_LIMIT], ['7', FEED_LIMIT]]);
    expect(pages.map((p) => [p.items.length, p.hidden, p.backlog])).toEqual([
      [FEED_LIMIT, [], true],
      [2, [], true],
      [0, ['p0'], false],
    ]);
    expect(waits).toEqual([POLL_MS, POLL_MS]);
  });

  it('backs off while the server is out of reach and keeps its cursor', async () => {
    const { calls, pages, waits } = await follow([
      ok({ items: [], next: 'c1' }),
      null,
      { status: 502, ok: false },
      null,
      null,
      ok({ items: [photo('x')], next: 'c2' }),
    ]);
    expect(calls.slice(1, 7).map(([after]) => after)).toEqual(['c1', 'c1', 'c1', 'c1', 'c1', 'c2']);
    expect(pages).toHaveLength(2);
    expect(waits).toEqual([POLL_MS, 2 * POLL_MS, 4 * POLL_MS, MAX_PAUSE_MS, MAX_PAUSE_MS, POLL_MS]);
  });

  it('starts over, from a backlog, on a cursor the server refuses and stops on a 401', async () => {
    const { calls, pages, authLost } = await follow([
      ok({ items: [], next: 'old' }),
      ok({ items: items(1), next: 'old2' }),
      { status: 400, ok: false },
      ok({ items: items(1, 1), next: 'new' }),
      ok({ items: items(1, 2), next: 'new2' }),
      { status: 401, ok: false },
    ]);
    expect(calls.map(([after]) => after)).toEqual([undefined, 'old', 'old2', undefined, 'new', 'new2']);
    expect(pages.map((p) => p.backlog)).toEqual([true, false, true, false]);
    expect(authLost).toBe(1);
  });

  it('is past the backlog only after a page read: failures at opening leave it pending', async () => {
    const { pages } = await follow([null, { status: 502, ok: false }, ok({ items: items(1), next: 'c1' }), ok({ items: items(1, 1), next: 'c2' })]);
    expect(pages.map((p) => [p.items[0].id, p.backlog])).toEqual([
      ['p0', true],
      ['p1', false],
    ]);
  });

  it('goes on after the cursor of an earlier session and hands each page its cursor', async () => {
    const { calls, pages } = await follow([ok({ items: [photo('p4')], next: 'c9', hidden: ['p3'] })], 'c8');
    expect(calls[0][0]).toBe('c8');
    // What comes after an earlier session's cursor is news.
    expect(pages).toEqual([{ items: [photo('p4')], hidden: ['p3'], next: 'c9', backlog: false }]);
  });
});

describe('photo time', () => {
  it.each([
    ['', 7000],
    ['?interval=1', 1000],
    ['?interval=2.5', 2500],
    ['?interval=0', 7000],
    ['?interval=abc', 7000],
    ['?interval=99999', 3_600_000],
  ])('%s → %i ms', (search, ms) => {
    expect(photoMs(search)).toBe(ms);
  });
});
