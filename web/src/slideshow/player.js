// Puts the playlist's photos and videos on the stage one after the other.
// The next item is loaded while the current one shows and goes up only once
// it can be drawn; one that cannot be loaded is skipped. Photos are kept in
// memory (up to CACHE_BYTES), so that while the server is out of reach
// those already seen keep cycling.

import { viewPath } from '../api.js';

export const VIDEO_MAX_MS = 30_000;
const LOAD_TIMEOUT_MS = 20_000;
const CACHE_BYTES = 256 * 1024 * 1024;
const FADE_MS = 700;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const isVideo = (item) => item.mime.startsWith('video/');

function release(el) {
  if (el instanceof HTMLVideoElement) {
    el.pause();
    el.removeAttribute('src');
    el.load();
  } else if (el.src.startsWith('blob:')) {
    URL.revokeObjectURL(el.src);
  }
  el.remove();
}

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

  const cache = new Map(); // id -> Blob, least recently used first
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
  function forget(id) {
    const blob = cache.get(id);
    if (!blob) return;
    cache.delete(id);
    cachedBytes -= blob.size;
  }

  async function photoBlob(item) {
    const kept = cache.get(item.id);
    if (kept) {
      cache.delete(item.id);
      cache.set(item.id, kept);
      return kept;
    }
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), LOAD_TIMEOUT_MS);
    try {
      const res = await fetch(viewPath(item.id), { credentials: 'include', signal: abort.signal });
      if (res.status === 401) onAuthLost();
      if (!res.ok) return null;
      const blob = await res.blob();
      remember(item.id, blob);
      return blob;
    } catch {
      return null;
    } finally {
      clearTimeout(timer);
    }
  }

  async function loadPhoto(item) {
    const blob = await photoBlob(item);
    if (!blob) return null;
    const img = new Image();
    img.alt = '';
    img.src = URL.createObjectURL(blob);
    try {
      await img.decode();
      return img;
    } catch {
      forget(item.id);
      release(img);
      return null;
    }
  }

  function loadVideo(item) {
    return new Promise((resolve) => {
      const video = document.createElement('video');
      const done = (ok) => {
        clearTimeout(timer);
        video.oncanplay = video.onerror = null;
        if (!ok) release(video);
        resolve(ok ? video : null);
      };
      const timer = setTimeout(() => done(false), LOAD_TIMEOUT_MS);
      video.muted = true;
      video.playsInline = true;
      video.preload = 'auto';
      video.oncanplay = () => done(true);
      video.onerror = () => done(false);
      video.src = viewPath(item.id);
    });
  }

  // The new item fades in over the old one, which stays as it is until the
  // new one is fully in and only then goes.
  function show(item, el) {
    el.className = 'slide';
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
      timer = setTimeout(end, photoMs);
    }
    current = { item, el, ended, end };
    onShow(item, el);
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
