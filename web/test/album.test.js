import { describe, expect, it, vi } from 'vitest';

import { fileNameOf } from '../src/api.js';
import { createPictures } from '../src/guest/Album.jsx';
import { albumReducer, albumTexts, initialAlbum, nextPageCursor } from '../src/guest/album.js';

const item = (id, more = {}) => ({ id, guestName: 'Dana', kind: 'photo', createdAt: '', likes: 0, likedByMe: false, mine: false, ...more });
const ids = (state) => state.items.map((i) => i.id);

// Runs `actions` from the initial state.
const run = (actions, state = initialAlbum) => actions.reduce(albumReducer, state);
const ask = (after, gen = 1) => ({ type: 'ask', after, gen });
const page = (after, items, next, { gen = 1, limit = 3, album = 'all' } = {}) => ({
  type: 'page',
  after,
  gen,
  limit,
  body: { items, next, album },
});

describe('album paging', () => {
  it('asks from the start, then after each cursor, and stops at a page that is not full', () => {
    let s = initialAlbum;
    expect(nextPageCursor(s)).toBeNull();
    s = run([ask(null)], s);
    expect(nextPageCursor(s)).toBeUndefined(); // the first page is on its way
    s = run([page(null, [item('a'), item('b'), item('c')], 'c1')], s);
    expect([s.status, s.mode, ids(s), nextPageCursor(s)]).toEqual(['on', 'all', ['a', 'b', 'c'], 'c1']);
    s = run([ask('c1')], s);
    expect(nextPageCursor(s)).toBeUndefined();
    // A page that repeats one already shown (a file arrived meanwhile and
    // pushed the rest down) adds only what is new.
    s = run([page('c1', [item('c'), item('d'), item('e')], 'c2')], s);
    expect(ids(s)).toEqual(['a', 'b', 'c', 'd', 'e']);
    s = run([ask('c2'), page('c2', [item('f')], 'c3')], s);
    expect([ids(s).length, s.done, nextPageCursor(s)]).toEqual([6, true, undefined]);
  });

  it.each([
    ['no cursor', undefined, false],
    ['a null cursor', null, false],
    ['an empty cursor', '', false],
    ['a numeric cursor, kept as text', 42, true],
  ])('a full page with %s', (_, next, more) => {
    const s = run([ask(null), page(null, [item('a'), item('b'), item('c')], next)]);
    expect(nextPageCursor(s)).toBe(more ? String(next) : undefined);
  });

  it('starts afresh on a refresh and drops a later page asked for before it', () => {
    let s = run([ask(null, 1), page(null, [item('a'), item('b'), item('c')], 'c1', { gen: 1 }), ask('c1')]);
    // Pulled to refresh while the second page is on its way.
    s = run([ask(null, 2)], s);
    s = run([page('c1', [item('x'), item('y'), item('z')], 'c9', { gen: 1 })], s);
    expect(ids(s)).toEqual(['a', 'b', 'c']);
    // The fresh first page replaces the list: what is gone (hidden) goes.
    s = run([page(null, [item('n'), item('a'), item('c')], 'c5', { gen: 2 })], s);
    expect([ids(s), nextPageCursor(s)]).toEqual([['n', 'a', 'c'], 'c5']);
  });

  it('drops items it cannot show and keeps the mode when a page does not name it', () => {
    const s = run([
      ask(null),
      page(null, [item('a'), { id: 'b', kind: 'other' }, null, { kind: 'photo' }, item('v', { kind: 'video' })], null, {
        album: 'own',
      }),
      ask(null, 2),
      page(null, [item('a')], null, { gen: 2, album: null }),
    ]);
    expect([ids(s), s.mode]).toEqual([['a'], 'own']);
  });

  it('is off after a 404 and on again with the next page; a failure keeps what is shown', () => {
    let s = run([ask(null), page(null, [item('a')], null), { type: 'off' }]);
    expect([s.status, s.items]).toEqual(['off', []]);
    s = run([ask(null, 2), { type: 'failed', gen: 2 }], s);
    expect(s.status).toBe('off');
    s = run([ask(null, 3), page(null, [item('a')], null, { gen: 3 }), ask(null, 4), { type: 'failed', gen: 4 }], s);
    expect([s.status, ids(s), s.asking]).toEqual(['on', ['a'], undefined]);
    expect(run([ask(null), { type: 'failed', gen: 1 }]).status).toBe('failed');
  });
});

describe('album likes', () => {
  it('counts a like once, and a refused one is undone', () => {
    let s = run([ask(null), page(null, [item('a', { likes: 2 }), item('b')], null)]);
    s = run([{ type: 'like', id: 'a', liked: true }, { type: 'like', id: 'a', liked: true }], s);
    expect(s.items[0]).toMatchObject({ likes: 3, likedByMe: true });
    s = run([{ type: 'like', id: 'a', liked: false }], s);
    expect(s.items[0]).toMatchObject({ likes: 2, likedByMe: false });
    // Never below zero, whatever the server's count said.
    s = run([{ type: 'like', id: 'b', liked: true }, { type: 'like', id: 'b', liked: false }, { type: 'like', id: 'b', liked: false }], s);
    expect(s.items[1]).toMatchObject({ likes: 0, likedByMe: false });
  });
});

describe('album texts', () => {
  it("says in the title whose album it is", () => {
    expect(albumTexts('own').title).toBe('آلبوم شما');
    expect(albumTexts('all').title).toBe('آلبوم مراسم');
    expect(albumTexts('own').emptyLine).toMatch(/می‌فرستید/);
  });
});

describe("the album's pictures", () => {
  const flush = async () => {
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  };

  it('fetches a few at a time, each once, asks again after a failure and lets go of what is gone', async () => {
    const answers = new Map();
    const fetchFile = vi.fn(
      (token, path) =>
        new Promise((resolve) => {
          answers.set(path, resolve);
        }),
    );
    let made = 0;
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:${++made}`);
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const pictures = createPictures('tok', { fetchFile, atOnce: 2 });
    const urls = ['a', 'b', 'c', 'a'].map((id) => pictures.preview(id));
    expect(fetchFile.mock.calls.map(([t, p]) => `${t} ${p}`)).toEqual([
      'tok /api/guest/files/a/preview',
      'tok /api/guest/files/b/preview',
    ]);
    answers.get('/api/guest/files/a/preview')({ blob: new Blob(['a']) });
    answers.get('/api/guest/files/b/preview')(null); // no preview, or no connection
    await flush();
    expect(fetchFile).toHaveBeenCalledTimes(3);
    answers.get('/api/guest/files/c/preview')({ blob: new Blob(['c']) });
    expect(await Promise.all(urls)).toEqual(['blob:1', null, 'blob:2', 'blob:1']);
    pictures.preview('b');
    expect(fetchFile).toHaveBeenCalledTimes(4);

    pictures.keepOnly(new Set(['c']));
    await flush();
    expect(revoke.mock.calls).toEqual([['blob:1']]);
    pictures.preview('a');
    pictures.preview('c');
    expect(fetchFile).toHaveBeenCalledTimes(5);
  });
});

describe('fileNameOf', () => {
  // As the browser hands the header over: one character per byte.
  const bytes = (s) => String.fromCharCode(...new TextEncoder().encode(s));
  it.each([
    ['attachment; filename="IMG_0001.JPG"', 'IMG_0001.JPG'],
    [`attachment; filename="${bytes('عکس عروسی.jpg')}"`, 'عکس عروسی.jpg'],
    ['attachment; filename="a \\"quoted\\" name.jpg"', 'a "quoted" name.jpg'],
    ["attachment; filename=\"x.jpg\"; filename*=UTF-8''%D8%B9%DA%A9%D8%B3.jpg", 'عکس.jpg'],
    ['attachment; filename=plain.zip', 'plain.zip'],
    ['attachment', ''],
    [null, ''],
  ])('%s → %s', (header, name) => {
    expect(fileNameOf(header)).toBe(name);
  });
});
