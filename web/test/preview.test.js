import { describe, expect, it, vi } from 'vitest';

import {
  PREVIEW_MAX_BYTES,
  createPreviews,
  encodeWithin,
  previewSize,
  sendPreview,
  uploadIdOf,
} from '../src/guest/preview.js';

describe('previewSize', () => {
  it.each([
    [4000, 3000, 480, 360],
    [3000, 4000, 360, 480],
    [1080, 1920, 270, 480],
    [480, 200, 480, 200],
    [320, 240, 320, 240], // never enlarged
    [10000, 10, 480, 1], // never below one pixel
  ])('%i×%i → %i×%i', (w, h, width, height) => {
    expect(previewSize(w, h)).toEqual({ width, height });
  });
});

describe('encodeWithin', () => {
  // An encoder whose output size falls with the quality; `writes` lists the
  // types it really produces (others come out as PNG, as canvases do).
  const encoder = (writes, sizeAt) =>
    vi.fn(async (type, quality) => {
      const real = writes.includes(type) ? type : 'image/png';
      return new Blob([new Uint8Array(sizeAt(type, quality))], { type: real });
    });

  it.each([
    ['WebP at 0.8 when it fits', ['image/webp', 'image/jpeg'], () => 50_000, 'image/webp', [0.8]],
    ['lower qualities until it fits', ['image/webp', 'image/jpeg'], (t, q) => (q > 0.5 ? 300_000 : 200_000), 'image/webp', [0.8, 0.6, 0.4]],
    ['JPEG where the browser writes no WebP', ['image/jpeg'], () => 50_000, 'image/jpeg', [0.8, 0.8]],
    ['JPEG when no WebP fits', ['image/webp', 'image/jpeg'], (t) => (t === 'image/webp' ? 300_000 : 100_000), 'image/jpeg', [0.8, 0.6, 0.4, 0.8]],
  ])('%s', async (_, writes, sizeAt, type, qualities) => {
    const encode = encoder(writes, sizeAt);
    const blob = await encodeWithin(encode, ['image/webp', 'image/jpeg']);
    expect(blob.type).toBe(type);
    expect(blob.size).toBeLessThanOrEqual(PREVIEW_MAX_BYTES);
    expect(encode.mock.calls.map(([, q]) => q)).toEqual(qualities);
  });

  it('gives up when nothing fits', async () => {
    const encode = encoder(['image/webp', 'image/jpeg'], () => PREVIEW_MAX_BYTES + 1);
    expect(await encodeWithin(encode, ['image/webp', 'image/jpeg'])).toBeNull();
    expect(encode).toHaveBeenCalledTimes(6);
  });
});

describe('uploadIdOf', () => {
  it.each([
    ['http://192.168.1.20:8080/api/uploads/abc123', 'abc123'],
    ['/api/uploads/abc123/', 'abc123'],
    ['/api/uploads/a%20b', 'a b'],
    [undefined, null],
    ['', null],
  ])('%s → %s', (url, id) => {
    expect(uploadIdOf(url)).toBe(id);
  });
});

describe('sendPreview', () => {
  const blob = new Blob(['x'], { type: 'image/jpeg' });
  async function run(answers) {
    const put = vi.fn(async () => (answers.length > 0 ? answers.shift() : { status: 204 }));
    const waits = [];
    const stored = await sendPreview('tok', 'up1', blob, { put, wait: async (ms) => waits.push(ms) });
    return { stored, puts: put.mock.calls.length, waits };
  }

  it.each([
    ['stored at once', [{ status: 204 }], true, 1, []],
    ['404 until the server knows the upload', [{ status: 404 }, { status: 404 }], true, 3, [1000, 2000]],
    ['404 for good: dropped after three waits', Array(9).fill({ status: 404 }), false, 4, [1000, 2000, 4000]],
    ['no connection, then 5xx', [null, { status: 503 }], true, 3, [1000, 2000]],
    ['429 waits as the server says', [{ status: 429, retryAfter: 7 }, { status: 429 }], true, 3, [7000, 5000]],
    ['401 is final', [{ status: 401 }], false, 1, []],
    ['413 is final', [{ status: 413 }], false, 1, []],
    ['415 is final', [{ status: 415 }], false, 1, []],
  ])('%s', async (_, answers, stored, puts, waits) => {
    expect(await run([...answers])).toEqual({ stored, puts, waits });
  });

  it('stops asking after a few rate-limit refusals', async () => {
    const { stored, puts } = await run(Array(20).fill({ status: 429, retryAfter: 1 }));
    expect(stored).toBe(false);
    expect(puts).toBeLessThan(20);
  });
});

describe('preview queue', () => {
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  function queue({ make } = {}) {
    const sent = [];
    const previews = createPreviews('tok', {
      make: make ?? (async (file) => new Blob([file.name], { type: 'image/webp' })),
      send: async (token, id, blob) => sent.push(`${token}:${id}:${await blob.text()}`),
      whenIdle: async () => {},
    });
    return { previews, sent };
  }
  const file = (name) => new File(['x'], name);

  it('sends each preview once it and the upload id are both there, in either order', async () => {
    const { previews, sent } = queue();
    previews.add('f1', file('a.jpg'), 'image/jpeg');
    await flush();
    expect(sent).toEqual([]); // no id yet
    previews.uploaded('f1', '/api/uploads/u1');
    previews.uploaded('f2', '/api/uploads/u2'); // before its file
    previews.add('f2', file('b.mp4'), 'video/mp4');
    previews.uploaded('f1', '/api/uploads/u1'); // reported again on every progress
    await flush();
    expect(sent).toEqual(['tok:u1:a.jpg']);
    previews.add('f3', file('c.jpg'), 'image/jpeg');
    previews.uploaded('f3', '/api/uploads/u3');
    await flush();
    expect(sent).toEqual(['tok:u1:a.jpg', 'tok:u3:c.jpg']);
  });

  it('makes one preview at a time and skips files it cannot preview', async () => {
    let running = 0;
    let most = 0;
    const make = vi.fn(async (f) => {
      most = Math.max(most, ++running);
      await flush();
      running--;
      return f.name.endsWith('.heic') ? null : new Blob([f.name], { type: 'image/jpeg' });
    });
    const { previews, sent } = queue({ make });
    previews.add('f1', file('a.heic'), 'image/heic');
    previews.add('f2', file('b.jpg'), 'image/jpeg');
    previews.add('f3', file('menu.pdf'), 'application/pdf');
    previews.add('f2', file('b.jpg'), 'image/jpeg');
    for (const id of ['f1', 'f2', 'f3']) previews.uploaded(id, `/api/uploads/u-${id}`);
    for (let i = 0; i < 5; i++) await flush();
    expect(make.mock.calls.map(([f]) => f.name)).toEqual(['a.heic', 'b.jpg']);
    expect(most).toBe(1);
    expect(sent).toEqual(['tok:u-f2:b.jpg']);
  });
});
