import { useEffect, useReducer, useRef, useState } from 'preact/hooks';

import { GUEST_EXPORT_PATH, fetchAlbum, fetchGuestFile, guestFilePathOf, setLike } from '../api.js';
import { formatBytes } from '../format.js';
import { ALBUM_LIMIT, albumReducer, albumTexts, initialAlbum, nextPageCursor } from './album.js';

// Pictures of the album ask this many at once; the pull that refreshes it
// takes this many pixels; a swipe this many.
const PICTURES_AT_ONCE = 6;
const PULL_PX = 70;
const SWIPE_PX = 50;
export const DOWNLOAD_FAILED = 'دانلود انجام نشد. دوباره تلاش کنید.';

// The album's state and the calls that change it, for the guest `token`.
export function useAlbum(token) {
  const [state, dispatch] = useReducer(albumReducer, initialAlbum);
  const current = useRef(state);
  current.current = state;
  const gen = useRef(0);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  // `after`: the cursor of the page to ask for, null for a fresh start.
  async function ask(after) {
    const at = after === null ? ++gen.current : gen.current;
    dispatch({ type: 'ask', after, gen: at });
    const res = await fetchAlbum(token, after ?? undefined, ALBUM_LIMIT);
    if (!live.current) return;
    if (res?.ok) dispatch({ type: 'page', gen: at, after, body: res.body, limit: ALBUM_LIMIT });
    else if (res?.status === 404 && at === gen.current) dispatch({ type: 'off' });
    else dispatch({ type: 'failed', gen: at });
  }

  return {
    state,
    refresh: () => token && ask(null),
    more() {
      const after = nextPageCursor(current.current);
      if (typeof after === 'string') ask(after);
    },
    async like(item) {
      const liked = !item.likedByMe;
      dispatch({ type: 'like', id: item.id, liked });
      const res = await setLike(token, item.id, liked);
      if (live.current && !res?.ok) dispatch({ type: 'like', id: item.id, liked: !liked });
    },
  };
}

// Object addresses of the album's pictures, fetched with the guest's token
// (an image's address alone cannot carry it), a few at a time. A picture
// that could not be fetched is asked for again next time.
export function createPictures(token, { fetchFile = fetchGuestFile, atOnce = PICTURES_AT_ONCE } = {}) {
  const kept = new Map(); // path -> { id, url: Promise of an object address or null }
  const waiting = [];
  let running = 0;
  function pump() {
    while (running < atOnce && waiting.length > 0) {
      const { path, resolve } = waiting.shift();
      running++;
      fetchFile(token, path)
        .then((got) => (got ? URL.createObjectURL(got.blob) : null))
        .catch(() => null)
        .then((url) => {
          running--;
          if (url === null) kept.delete(path);
          resolve(url);
          pump();
        });
    }
  }
  return {
    // The preview of the file `id`.
    preview(id) {
      const path = guestFilePathOf(id, 'preview');
      if (!kept.has(path)) {
        const url = new Promise((resolve) => waiting.push({ path, resolve }));
        kept.set(path, { id, url });
        pump();
      }
      return kept.get(path).url;
    },
    // Lets go of every picture but those of the files `ids` (a Set).
    keepOnly(ids) {
      for (const [path, { id, url }] of kept) {
        if (ids.has(id)) continue;
        kept.delete(path);
        url.then((u) => u && URL.revokeObjectURL(u));
      }
    },
  };
}

// Hands `blob` to the browser as a download named `name`.
function save(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  // The browser reads the file after the click returns.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

// How far a file has come: { received, total } in bytes.
function useProgress() {
  const [progress, setProgress] = useState(null);
  return [progress, (received, total) => setProgress({ received, total })];
}

// A file fetched with the guest's token and saved: { start, busy, progress,
// error }.
function useDownload(token) {
  const [busy, setBusy] = useState(false);
  const [progress, onProgress] = useProgress();
  const [error, setError] = useState('');
  async function start(path, fallbackName) {
    if (busy) return;
    setBusy(true);
    setError('');
    onProgress(0, 0);
    const got = await fetchGuestFile(token, path, { onProgress });
    setBusy(false);
    if (got) save(got.blob, got.name || fallbackName);
    else setError(DOWNLOAD_FAILED);
  }
  return { start, busy, progress, error };
}

// The percent of a file received, or the bytes where its size is unknown.
function Progress({ progress }) {
  if (!progress?.received) return '…';
  const { received, total } = progress;
  return <bdi dir="ltr">{total > 0 ? ` ${Math.floor((received * 100) / total)}%` : ` ${formatBytes(received)}`}</bdi>;
}

// The album tab: the guest's or everyone's photos and videos, newest first,
// paged as the guest scrolls; pulled down at the top, it asks afresh.
export function AlbumTab({ token, album }) {
  const { state } = album;
  const texts = albumTexts(state.mode);
  const [pictures] = useState(() => createPictures(token));
  const [open, setOpen] = useState(null); // index of the item in full view
  const [pull, setPull] = useState(0);
  const exporting = useDownload(token);
  const root = useRef(null);
  const end = useRef(null);
  const endSeen = useRef(false);

  useEffect(() => () => pictures.keepOnly(new Set()), []);
  // Pictures of files gone from the album (hidden, say) are let go.
  useEffect(() => pictures.keepOnly(new Set(state.items.map((i) => i.id))), [state.items]);

  // The next page, whenever the end of the grid comes near.
  useEffect(() => {
    if (typeof IntersectionObserver !== 'function' || !end.current) return undefined;
    const watch = new IntersectionObserver(
      (entries) => {
        endSeen.current = entries.some((e) => e.isIntersecting);
        if (endSeen.current) album.more();
      },
      { rootMargin: '600px 0px' },
    );
    watch.observe(end.current);
    return () => watch.disconnect();
  }, [state.status]);
  useEffect(() => {
    if (endSeen.current) album.more();
  }, [state.items.length, state.asking]);

  // Pull to refresh: a downward drag that starts at the top of the page.
  const pulled = useRef(0);
  pulled.current = pull;
  useEffect(() => {
    const el = root.current;
    let startY = null;
    const start = (e) => {
      startY = scrollY <= 0 && e.touches.length === 1 ? e.touches[0].clientY : null;
    };
    const move = (e) => {
      if (startY !== null) setPull(Math.max(0, Math.min(e.touches[0].clientY - startY, PULL_PX * 1.6)));
    };
    const stop = () => {
      if (startY !== null && pulled.current >= PULL_PX) album.refresh();
      startY = null;
      setPull(0);
    };
    el.addEventListener('touchstart', start, { passive: true });
    el.addEventListener('touchmove', move, { passive: true });
    el.addEventListener('touchend', stop);
    el.addEventListener('touchcancel', stop);
    return () => {
      el.removeEventListener('touchstart', start);
      el.removeEventListener('touchmove', move);
      el.removeEventListener('touchend', stop);
      el.removeEventListener('touchcancel', stop);
    };
  }, []);

  const refreshing = state.asking === null && state.items.length > 0;
  const items = state.items;
  return (
    <section class="album" ref={root} aria-label={texts.title}>
      <div class="album-pull" style={{ height: `${refreshing ? 40 : pull / 2}px` }} aria-live="polite">
        {refreshing ? 'در حال تازه‌سازی…' : pull >= PULL_PX ? 'رها کنید تا تازه شود' : pull > 0 ? 'برای تازه‌سازی بکشید' : ''}
      </div>
      <div class="album-head">
        <div>
          <h2 class="album-title">{texts.title}</h2>
          {texts.line && <p class="album-line">{texts.line}</p>}
        </div>
        <button type="button" class="album-refresh" aria-label="تازه‌سازی" disabled={state.asking === null} onClick={album.refresh}>
          ↻
        </button>
      </div>
      <button
        type="button"
        class="btn btn-secondary btn-block album-export"
        disabled={exporting.busy}
        onClick={() => exporting.start(GUEST_EXPORT_PATH, 'my-files.zip')}
      >
        {exporting.busy ? (
          <>
            در حال دریافت فایل‌های شما
            <Progress progress={exporting.progress} />
          </>
        ) : (
          'دانلود همهٔ فایل‌های من'
        )}
      </button>
      {exporting.error && (
        <p class="error-text" role="alert">
          {exporting.error}
        </p>
      )}
      {items.length === 0 && state.status === 'on' && state.asking === undefined && (
        <div class="album-empty">
          <p class="album-empty-title">{texts.empty}</p>
          <p>{texts.emptyLine}</p>
        </div>
      )}
      {items.length > 0 && (
        <ul class="album-grid">
          {items.map((item, i) => (
            <li key={item.id}>
              <button
                type="button"
                class="album-tile"
                data-file-id={item.id}
                aria-label={`${item.kind === 'video' ? 'ویدیو' : 'عکس'} از ${item.guestName}`}
                onClick={() => setOpen(i)}
              >
                <Thumb pictures={pictures} item={item} />
                {item.kind === 'video' && (
                  <span class="album-play" aria-hidden="true">
                    ▶
                  </span>
                )}
                {item.likes > 0 && (
                  <span class={item.likedByMe ? 'album-likes is-liked' : 'album-likes'}>
                    ♥ <bdi dir="ltr">{item.likes}</bdi>
                  </span>
                )}
              </button>
            </li>
          ))}
        </ul>
      )}
      <div ref={end} class="album-end">
        {state.asking !== undefined && state.asking !== null && 'در حال بارگذاری…'}
      </div>
      {open !== null && items[open] && (
        <FullView
          token={token}
          pictures={pictures}
          items={items}
          index={open}
          onIndex={(i) => {
            setOpen(i);
            if (i >= items.length - 3) album.more();
          }}
          onClose={() => setOpen(null)}
          onLike={album.like}
        />
      )}
    </section>
  );
}

// The preview of `item`, fetched once the tile comes near the screen.
function Thumb({ pictures, item }) {
  const el = useRef(null);
  const [url, setUrl] = useState(null);
  useEffect(() => {
    let live = true;
    const load = () => pictures.preview(item.id).then((u) => live && setUrl(u));
    if (typeof IntersectionObserver !== 'function') {
      load();
      return () => {
        live = false;
      };
    }
    const watch = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        watch.disconnect();
        load();
      },
      { rootMargin: '400px 0px' },
    );
    watch.observe(el.current);
    return () => {
      live = false;
      watch.disconnect();
    };
  }, [item.id]);
  return (
    <span ref={el} class="album-thumb">
      {url ? <img src={url} alt="" /> : <span class="album-kind">{item.kind === 'video' ? 'ویدیو' : 'عکس'}</span>}
    </span>
  );
}

// One item over the whole screen: a photo at screen size (the file itself
// where there is no such copy), a video from its preview until played. A
// swipe or the arrows step to the neighbours: in this right-to-left page,
// the next (older) one lies to the left.
function FullView({ token, pictures, items, index, onIndex, onClose, onLike }) {
  const item = items[index];
  const download = useDownload(token);
  const close = useRef(null);
  const step = (by) => (items[index + by] ? () => onIndex(index + by) : null);
  const next = step(1);
  const previous = step(-1);
  const keys = useRef(null);
  keys.current = { Escape: onClose, ArrowLeft: next, ArrowRight: previous };
  useEffect(() => {
    close.current?.focus();
    const key = (e) => {
      const run = keys.current[e.key];
      if (!run || e.target instanceof HTMLMediaElement) return;
      e.preventDefault();
      run();
    };
    document.addEventListener('keydown', key);
    return () => document.removeEventListener('keydown', key);
  }, []);

  const touch = useRef(null);
  const start = (e) => {
    touch.current = e.touches.length === 1 ? { x: e.touches[0].clientX, y: e.touches[0].clientY } : null;
  };
  const stop = (e) => {
    const from = touch.current;
    touch.current = null;
    const t = e.changedTouches[0];
    if (!from || !t) return;
    const dx = t.clientX - from.x;
    if (Math.abs(dx) < SWIPE_PX || Math.abs(dx) < Math.abs(t.clientY - from.y)) return;
    (dx > 0 ? next : previous)?.();
  };

  return (
    <div
      class="album-full"
      role="dialog"
      aria-modal="true"
      aria-label={item.guestName}
      data-file-id={item.id}
      onTouchStart={start}
      onTouchEnd={stop}
    >
      <div class="album-full-bar">
        <button ref={close} type="button" class="album-full-close" aria-label="بستن" onClick={onClose}>
          ×
        </button>
        <span class="album-full-name" dir="auto">
          {item.guestName}
        </span>
      </div>
      <div class="album-full-media">
        {item.kind === 'photo' ? (
          <FullPhoto key={item.id} token={token} pictures={pictures} item={item} />
        ) : (
          <FullVideo key={item.id} token={token} pictures={pictures} item={item} />
        )}
      </div>
      <div class="album-full-actions">
        <button
          type="button"
          class={item.likedByMe ? 'album-heart is-liked' : 'album-heart'}
          aria-pressed={Boolean(item.likedByMe)}
          aria-label="پسندیدن"
          onClick={() => onLike(item)}
        >
          <span aria-hidden="true">{item.likedByMe ? '♥' : '♡'}</span> <bdi dir="ltr">{item.likes ?? 0}</bdi>
        </button>
        <button
          type="button"
          class="btn btn-secondary album-download"
          disabled={download.busy}
          onClick={() => download.start(guestFilePathOf(item.id, 'original'), `${item.id}`)}
        >
          {download.busy ? (
            <>
              در حال دانلود
              <Progress progress={download.progress} />
            </>
          ) : (
            'دانلود'
          )}
        </button>
      </div>
      {download.error && (
        <p class="error-text album-full-error" role="alert">
          {download.error}
        </p>
      )}
      <button type="button" class="album-step album-next" aria-label="بعدی" disabled={!next} onClick={() => next?.()}>
        ‹
      </button>
      <button type="button" class="album-step album-previous" aria-label="قبلی" disabled={!previous} onClick={() => previous?.()}>
        ›
      </button>
    </div>
  );
}

// An object address of `path` for as long as the view shows it.
function usePicture(token, path) {
  const [url, setUrl] = useState(undefined); // undefined: on its way; null: none
  useEffect(() => {
    if (!path) return undefined;
    let live = true;
    let made = null;
    setUrl(undefined);
    fetchGuestFile(token, path).then((got) => {
      if (!live) return;
      made = got ? URL.createObjectURL(got.blob) : null;
      setUrl(made);
    });
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [path]);
  return url;
}

// The screen copy, else the photo itself; the preview until either is in,
// and instead of a photo this browser cannot show.
function FullPhoto({ token, pictures, item }) {
  const [preview, setPreview] = useState(null);
  const [kind, setKind] = useState('screen');
  const [broken, setBroken] = useState(false);
  useEffect(() => {
    pictures.preview(item.id).then(setPreview);
  }, []);
  const url = usePicture(token, guestFilePathOf(item.id, kind));
  useEffect(() => {
    if (url === null && kind === 'screen') setKind('original');
  }, [url]);
  const src = url && !broken ? url : preview;
  return src ? (
    <img class="album-full-picture" src={src} alt="" onError={() => url && src === url && setBroken(true)} />
  ) : (
    <p class="album-full-wait">{url === null && kind === 'original' ? 'این عکس نمایش داده نمی‌شود.' : 'در حال بارگذاری…'}</p>
  );
}

// A video from its preview; played once it is fetched whole (its address
// alone cannot carry the guest's token).
function FullVideo({ token, pictures, item }) {
  const [preview, setPreview] = useState(null);
  const [video, setVideo] = useState(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [progress, onProgress] = useProgress();
  useEffect(() => {
    pictures.preview(item.id).then(setPreview);
  }, []);
  useEffect(() => () => video && URL.revokeObjectURL(video), [video]);
  async function play() {
    setBusy(true);
    setError('');
    onProgress(0, 0);
    const got = await fetchGuestFile(token, guestFilePathOf(item.id, 'original'), { onProgress });
    setBusy(false);
    if (got) setVideo(URL.createObjectURL(got.blob));
    else setError(DOWNLOAD_FAILED);
  }
  if (video) return <video class="album-full-picture" src={video} controls autoPlay playsInline />;
  return (
    <div class="album-full-still">
      {preview && <img class="album-full-picture" src={preview} alt="" />}
      <button type="button" class="album-full-play" aria-label="پخش ویدیو" disabled={busy} onClick={play}>
        {busy ? <Progress progress={progress} /> : '▶'}
      </button>
      {error && (
        <p class="error-text" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
