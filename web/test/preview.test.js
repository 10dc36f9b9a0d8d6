import { describe, expect, it, vi } from 'vitest';

import {
  PREVIEW_MAX_BYTES,
  SCREEN_MAX_BYTES,
  SCREEN_SIDE,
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

  it.each([
    [4000, 3000, 1920, 1440],
    [3024, 4032, 1440, 1920],
    [8000, 2000, 1920, 480],
    [1600, 1200, 1600, 1200], // never enlarged
  ])('screen copy: %i×%i → %i×%i', (w, h, width, height) => {
    expect(previewSize(w, h, SCREEN_SIDE)).toEqual({ width, height });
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

  it('keeps a screen copy within its own, larger limit', async () => {
    // WebP at 0.8 is too large for it; at 0.6 it fits.
    const encode = encoder(['image/webp', 'image/jpeg'], (t, q) => (q > 0.7 ? SCREEN_MAX_BYTES + 1 : SCREEN_MAX_BYTES - 1));
    const blob = await encodeWithin(encode, ['image/webp', 'image/jpeg'], SCREEN_MAX_BYTES);
    expect([blob.type, blob.size]).toEqual(['image/webp', SCREEN_MAX_BYTES - 1]);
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

  it('sends a screen copy to its own address', async () => {
    const put = vi.fn(async () => ({ status: 204 }));
    await sendPreview('tok', 'up1', blob, { put, kind: 'screen' });
    expect(put).toHaveBeenCalledWith('tok', 'up1', blob, 'screen');
  });

  it('stops asking after a few rate-limit refusals', async () => {
    const { stored, puts } = await run(Array(20).fill({ status: 429, retryAfter: 1 }));
    expect(stored).toBe(false);
    expect(puts).toBeLessThan(20);
  });
});

describe('preview queue', () => {
  const flush = async (n = 5) => {
    for (let i = 0; i < n; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  };
  // Pictures named after the file and the kind; a .heic is not decodable.
  const pictures = async (f, type, kinds) =>
    f.name.endsWith('.heic') ? {} : Object.fromEntries(kinds.map((k) => [k, new Blob([`${k}:${f.name}`], { type: 'image/webp' })]));
  function queue({ make = vi.fn(pictures) } = {}) {
    const sent = [];
    const previews = createPreviews('tok', {
      make,
      send: async (token, id, blob, kind) => sent.push(`${token}:${id}:${kind}:${await blob.text()}`),
      whenIdle: async () => {},
    });
    return { previews, sent, make };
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
    expect(sent).toEqual(['tok:u1:preview:preview:a.jpg']);
    previews.add('f3', file('c.jpg'), 'image/jpeg');
    previews.uploaded('f3', '/api/uploads/u3');
    await flush();
    expect(sent).toEqual(['tok:u1:preview:preview:a.jpg', 'tok:u3:preview:preview:c.jpg']);
  });

  it('makes one file at a time and skips files it cannot preview', async () => {
    let running = 0;
    let most = 0;
    const make = vi.fn(async (...args) => {
      most = Math.max(most, ++running);
      await flush(1);
      running--;
      return pictures(...args);
    });
    const { previews, sent } = queue({ make });
    previews.add('f1', file('a.heic'), 'image/heic');
    previews.add('f2', file('b.jpg'), 'image/jpeg');
    previews.add('f3', file('menu.pdf'), 'application/pdf');
    previews.add('f2', file('b.jpg'), 'image/jpeg');
    for (const id of ['f1', 'f2', 'f3']) previews.uploaded(id, `/api/uploads/u-${id}`);
    await flush();
    expect(make.mock.calls.map(([f]) => f.name)).toEqual(['a.heic', 'b.jpg']);
    expect(most).toBe(1);
    expect(sent).toEqual(['tok:u-f2:preview:preview:b.jpg']);
  });

  it("makes a photo's screen copy once its upload is complete, from the preview's decoding when both are due", async () => {
    const { previews, sent, make } = queue();
    // Previewed while uploading, completed later: a second decoding.
    previews.add('f1', file('a.jpg'), 'image/jpeg');
    previews.uploaded('f1', '/api/uploads/u1');
    await flush();
    previews.completed('f1', '/api/uploads/u1');
    previews.completed('f1', '/api/uploads/u1'); // once
    // Completed before its preview was made: one decoding for both.
    previews.add('f2', file('b.jpg'), 'image/jpeg');
    previews.completed('f2', '/api/uploads/u2');
    // No screen copy of a video, nor of a photo that cannot be decoded.
    previews.add('f3', file('c.mp4'), 'video/mp4');
    previews.completed('f3', '/api/uploads/u3');
    previews.add('f4', file('d.heic'), 'image/heic');
    previews.completed('f4', '/api/uploads/u4');
    await flush();
    expect(make.mock.calls.map(([f, , kinds]) => `${f.name}:${kinds}`)).toEqual([
      'a.jpg:preview',
      'a.jpg:screen',
      'b.jpg:preview,screen',
      'c.mp4:preview',
      'd.heic:preview,screen',
    ]);
    expect(sent).toEqual([
      'tok:u1:preview:preview:a.jpg',
      'tok:u1:screen:screen:a.jpg',
      'tok:u2:preview:preview:b.jpg',
      'tok:u2:screen:screen:b.jpg',
      'tok:u3:preview:preview:c.mp4',
    ]);
  });
});
