// Puts the playlist's photos and videos on the stage one after the other.
// The next item is loaded while the current one shows and goes up only once
// it can be drawn; one that cannot be loaded is skipped. A photo shows as
// the copy at screen size the guest's phone made, where there is one (this
// browser may not decode the photo itself, a HEIC say), else as itself; a
// video this browser cannot play shows its preview for a while, marked as a
// video. Pictures are kept in memory (up to CACHE_BYTES), so that while the
// server is out of reach those already seen keep cycling.

import { previewPath, screenPath, viewPath } from '../api.js';

export const VIDEO_MAX_MS = 30_000;
export const STILL_MS = 5000;
const LOAD_TIMEOUT_MS = 20_000;
const CACHE_BYTES = 256 * 1024 * 1024;
const FADE_MS = 700;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const isVideo = (item) => item.mime.startsWith('video/');

const PATHS = { screen: screenPath, view: viewPath, preview: previewPath };

function release(el) {
  if (el instanceof HTMLVideoElement) {
    el.pause();
    el.removeAttribute('src');
    el.load();
  } else {
    const img = el instanceof HTMLImageElement ? el : el.querySelector('img');
    if (img?.src.startsWith('blob:')) URL.revokeObjectURL(img.src);
  }
  el.remove();
}

// The order in which to try the pictures of a photo: the screen copy first
// where the feed names one; otherwise the photo itself, and the screen copy
// only should it fail (one may have come since the feed spoke).
export const photoKinds = (item) => (item.hasScreen ? ['screen', 'view'] : ['view', 'screen']);

// Calls `done` once the fade-in of `el` has ended: when its transition ends,
// or a while after it should have (a tab in the background may not run it).
function afterFade(el, done) {
  let timer;
  const finish = (e) => {
    if (e && (e.target !== el || e.propertyName !== 'opacity')) return;
    clearTimeout(timer);
    el.removeEventListener('transitionend', finish);
    done();
  };
  el.addEventListener('transitionend', finish);
  timer = setTimeout(finish, FADE_MS + 500);
}

// `onShow(item, el)` tells what is on screen and the element showing it
// (null: nothing); `onAuthLost()` a 401 on a photo. Returns { nudge, drop,
// stop }.
export function createPlayer({ stage, playlist, photoMs, onShow, onAuthLost }) {
  let running = true;
  let current = null; // { item, el, ended, end }
  let wake = () => {};
  const news = () =>
    new Promise((resolve) => {
      wake = resolve;
    });

  const cache = new Map(); // "id kind" -> Blob, least recently used first
  let cachedBytes = 0;
  function remember(id, blob) {
    cache.set(id, blob);
    cachedBytes += blob.size;
    for (const [oldId, old] of cache) {
      if (cachedBytes <= CACHE_BYTES || cache.size <= 2) break;
      cache.delete(oldId);
      cachedBytes -= old.size;
    }
  }
  function forgetKey(key) {
    const blob = cache.get(key);
    if (!blob) return;
    cache.delete(key);
    cachedBytes -= blob.size;
  }
  const forget = (id) => Object.keys(PATHS).forEach((kind) => forgetKey(`${id} ${kind}`));

  async function pictureBlob(item, kind) {
    const key = `${item.id} ${kind}`;
    const kept = cache.get(key);
    if (kept) {
      cache.delete(key);
      cache.set(key, kept);
      return kept;
    }
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), LOAD_TIMEOUT_MS);
    try {
      const res = await fetch(PATHS[kind](item.id), { credentials: 'include', signal: abort.signal });
      if (res.status === 401) onAuthLost();
      if (!res.ok) return null;
      const blob = await res.blob();
      remember(key, blob);
      return blob;
    } catch {
      return null;
    } finally {
      clearTimeout(timer);
    }
  }

  // The picture `kind` of `item`, decoded, or null.
  async function loadPicture(item, kind) {
    const blob = await pictureBlob(item, kind);
    if (!blob) return null;
    const img = new Image();
    img.alt = '';
    img.src = URL.createObjectURL(blob);
    try {
      await img.decode();
      return img;
    } catch {
      forgetKey(`${item.id} ${kind}`);
      release(img);
      return null;
    }
  }

  async function loadPhoto(item) {
    for (const kind of photoKinds(item)) {
      const img = await loadPicture(item, kind);
      if (img) return img;
    }
    return null;
  }

  // A video this browser plays, with a picture (some play only the sound
  // of a codec they cannot decode), else its preview as a still.
  async function loadVideo(item) {
    const video = await new Promise((resolve) => {
      const el = document.createElement('video');
      const done = (ok) => {
        clearTimeout(timer);
        el.oncanplay = el.onerror = null;
        if (!ok) release(el);
        resolve(ok ? el : null);
      };
      const timer = setTimeout(() => done(false), LOAD_TIMEOUT_MS);
      el.muted = true;
      el.playsInline = true;
      el.preload = 'auto';
      el.oncanplay = () => done(el.videoWidth > 0 && el.videoHeight > 0);
      el.onerror = () => done(false);
      el.src = viewPath(item.id);
    });
    return video ?? loadStill(item);
  }

  async function loadStill(item) {
    const img = await loadPicture(item, 'preview');
    if (!img) return null;
    const still = document.createElement('div');
    still.className = 'slide-still';
    const mark = document.createElement('span');
    mark.className = 'slide-play';
    mark.setAttribute('aria-hidden', 'true');
    mark.textContent = '▶';
    still.append(img, mark);
    return still;
  }

  // The new item fades in over the old one, which stays as it is until the
  // new one is fully in and only then goes.
  function show(item, el) {
    el.classList.add('slide');
    el.dataset.fileId = item.id;
    stage.append(el);
    el.getBoundingClientRect(); // laid out first, so that the fade runs
    el.classList.add('slide-shown');
    const old = current;
    if (old) {
      old.el.classList.replace('slide-shown', 'slide-leaving');
      afterFade(el, () => release(old.el));
    }
    let timer;
    let end;
    const ended = new Promise((resolve) => {
      end = () => {
        clearTimeout(timer);
        resolve();
      };
    });
    if (el instanceof HTMLVideoElement) {
      el.onended = end;
      el.onerror = end;
      timer = setTimeout(end, VIDEO_MAX_MS);
      el.play().catch(end);
    } else {
      timer = setTimeout(end, el instanceof HTMLImageElement ? photoMs : STILL_MS);
    }
    current = { item, el, ended, end };
    // The picture itself, where the caption goes.
    onShow(item, el instanceof HTMLImageElement || el instanceof HTMLVideoElement ? el : el.querySelector('img'));
  }

  async function run() {
    let misses = 0;
    while (running) {
      const item = playlist.peek();
      if (!item) {
        if (!current) onShow(null);
        await news();
        continue;
      }
      const el = await (isVideo(item) ? loadVideo(item) : loadPhoto(item));
      if (current) await current.ended;
      if (!running || playlist.peek() !== item) {
        // Something newer arrived, or this one was hidden, meanwhile.
        if (el) release(el);
        continue;
      }
      playlist.next();
      if (el) {
        misses = 0;
        show(item, el);
      } else if (++misses >= playlist.size) {
        // Nothing could be loaded in a whole round: the server is out of
        // reach. What is on screen stays; try again in a while.
        misses = 0;
        await Promise.race([sleep(photoMs), news()]);
      }
    }
  }
  run();

  return {
    // The playlist has news.
    nudge() {
      wake();
    },

    // Takes the current item off the screen when it is among `ids`.
    drop(ids) {
      if (current && ids.includes(current.item.id)) {
        const gone = current;
        current = null;
        gone.end();
        release(gone.el);
        onShow(null);
      }
      for (const id of ids) forget(id);
      wake();
    },

    stop() {
      running = false;
      wake();
      current?.end();
      for (const el of [...stage.children]) release(el);
      current = null;
      cache.clear();
    },
  };
}
