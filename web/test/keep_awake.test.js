import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createKeepAwake, createScreenLock } from '../src/keep_awake.js';

// A stand-in for navigator.wakeLock: each request gives a sentinel that the
// test (as the browser) or the page can release.
function fakeWakeLock({ refuse = false } = {}) {
  const sentinels = [];
  const api = {
    request: vi.fn(async (type) => {
      if (refuse) throw new DOMException('not allowed', 'NotAllowedError');
      const s = new EventTarget();
      s.type = type;
      s.released = false;
      s.release = vi.fn(async () => {
        if (s.released) return;
        s.released = true;
        s.dispatchEvent(new Event('release'));
      });
      sentinels.push(s);
      return s;
    }),
  };
  return { api, sentinels, held: () => sentinels.filter((s) => !s.released).length };
}

let visibility = 'visible';
function show(state) {
  visibility = state;
  document.dispatchEvent(new Event('visibilitychange'));
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('the screen wake lock', () => {
  beforeEach(() => {
    visibility = 'visible';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  });
  afterEach(() => vi.unstubAllGlobals());

  it('is held from start to stop and asked for again when the page is shown again', async () => {
    const wl = fakeWakeLock();
    vi.stubGlobal('navigator', { ...navigator, wakeLock: wl.api });
    const lock = createScreenLock();
    lock.start();
    lock.start(); // no second request while one is held or pending
    await settle();
    expect(wl.api.request).toHaveBeenCalledTimes(1);
    expect(wl.api.request).toHaveBeenCalledWith('screen');
    expect(wl.held()).toBe(1);

    // Hiding the page drops the lock; showing it asks again.
    show('hidden');
    await wl.sentinels[0].release();
    await settle();
    expect(wl.api.request).toHaveBeenCalledTimes(1);
    show('visible');
    await settle();
    expect(wl.api.request).toHaveBeenCalledTimes(2);
    expect(wl.held()).toBe(1);

    lock.stop();
    await settle();
    expect(wl.held()).toBe(0);
    show('hidden');
    show('visible');
    await settle();
    expect(wl.api.request).toHaveBeenCalledTimes(2);
  });

  it('gives back a lock granted after stop', async () => {
    const wl = fakeWakeLock();
    vi.stubGlobal('navigator', { ...navigator, wakeLock: wl.api });
    const lock = createScreenLock();
    lock.start();
    lock.stop();
    await settle();
    expect(wl.held()).toBe(0);
  });

  it.each([
    ['refused', { wakeLock: fakeWakeLock({ refuse: true }).api }],
    ['not offered', {}],
  ])('%s: quietly nothing', async (_, extra) => {
    vi.stubGlobal('navigator', { ...navigator, wakeLock: undefined, ...extra });
    const lock = createScreenLock();
    expect(() => lock.start()).not.toThrow();
    await settle();
    expect(() => lock.stop()).not.toThrow();
  });
});

describe("the guest screen's keeper", () => {
  let play;
  beforeEach(() => {
    play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function () {
      return Promise.resolve();
    });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    for (const v of document.querySelectorAll('video.keep-awake')) v.remove();
  });

  it('uses the wake lock in a secure context that offers it', async () => {
    const wl = fakeWakeLock();
    vi.stubGlobal('isSecureContext', true);
    vi.stubGlobal('navigator', { ...navigator, wakeLock: wl.api });
    const keeper = createKeepAwake('/assets/keep-awake.mp4');
    keeper.start();
    await settle();
    expect(wl.held()).toBe(1);
    expect(document.querySelector('video')).toBeNull();
    keeper.stop();
    await settle();
    expect(wl.held()).toBe(0);
  });

  it.each([
    ['over plain HTTP', false, fakeWakeLock().api],
    ['where the wake lock is missing', true, undefined],
  ])('%s plays one muted, inline, looping video until stopped', async (_, secure, wakeLock) => {
    vi.stubGlobal('isSecureContext', secure);
    vi.stubGlobal('navigator', { ...navigator, wakeLock });
    const keeper = createKeepAwake('/assets/keep-awake.mp4');
    keeper.start();
    keeper.start();
    const videos = document.querySelectorAll('video.keep-awake');
    expect(videos).toHaveLength(1);
    const [v] = videos;
    expect([v.muted, v.loop, v.hasAttribute('playsinline'), v.getAttribute('src')]).toEqual([true, true, true, '/assets/keep-awake.mp4']);
    expect(play).toHaveBeenCalledTimes(2);
    const pause = vi.spyOn(v, 'pause');
    keeper.stop();
    expect(pause).toHaveBeenCalled();
    if (wakeLock) expect(wakeLock.request).not.toHaveBeenCalled();
  });

  it('survives a browser that refuses to play', async () => {
    play.mockImplementation(() => Promise.reject(new DOMException('no', 'NotAllowedError')));
    vi.stubGlobal('isSecureContext', false);
    const keeper = createKeepAwake('/assets/keep-awake.mp4');
    expect(() => keeper.start()).not.toThrow();
    await settle();
    keeper.stop();
  });
});
