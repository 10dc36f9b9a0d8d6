import { useEffect, useRef, useState } from 'preact/hooks';

import { fetchEventMessage, fetchMyFiles, lookupGuest, storedGuestToken } from '../api.js';
import { formatBytes } from '../format.js';
import { createKeepAwake } from '../keep_awake.js';
import { AlbumTab, useAlbum } from './Album.jsx';
import keepAwakeVideo from './keep-awake.mp4';
import { createPreviews } from './preview.js';
import { RegisterDialog } from './RegisterDialog.jsx';
import { newRow, onFailure, onProgress, onRetry, onSuccess, restoredRow } from './rows.js';
import { createUploadQueue, isStorageFull } from './upload_queue.js';

const DEFAULT_HEADING = 'عکس و ویدیوهای مراسم را با ما به اشتراک بگذارید!';
export const STORAGE_FULL = 'فضای ذخیره‌سازی سرور پر است. لطفاً به میزبان خبر دهید.';
export const KEEP_OPEN = 'تا پایان ارسال، این صفحه را باز نگه دارید';
export const WAITING_FOR_NETWORK = 'در انتظار اتصال به شبکه…';
// The server's list is asked for again this long after the last upload
// finished, and while files are still arriving every SERVER_POLL_MS; the
// guest routes share a limit of 30 requests a minute.
const SERVER_SETTLE_MS = 3_000;
const SERVER_POLL_MS = 30_000;
// Whether the host has switched the album on (or off) is asked this often
// while the upload tab shows, and whenever the page is shown again.
const ALBUM_CHECK_MS = 60_000;

// The guest screen at "/": Persian, right to left.
export function GuestPage() {
  const [loading, setLoading] = useState(true);
  const [heading, setHeading] = useState(DEFAULT_HEADING);
  const [guest, setGuest] = useState(null);
  const [dialogOpen, setDialogOpen] = useState(false);

  useEffect(() => {
    let live = true;
    fetchEventMessage().then((message) => {
      if (live && message !== null) setHeading(message);
    });
    const token = storedGuestToken();
    if (token) {
      lookupGuest(token).then((found) => {
        if (!live) return;
        if (found) setGuest(found);
        else setDialogOpen(true);
        setLoading(false);
      });
    } else {
      setDialogOpen(true);
      setLoading(false);
    }
    return () => {
      live = false;
    };
  }, []);

  function registered(newGuest) {
    setGuest(newGuest);
    setDialogOpen(false);
  }

  return (
    <div class="screen guest-screen" dir="rtl">
      {loading ? (
        <p class="loading">در حال بارگذاری…</p>
      ) : (
        <main class="column column-guest">
          {dialogOpen && <RegisterDialog onRegistered={registered} />}
          <h1 class="event-title">{heading}</h1>
          {guest && (
            <p class="name-badge">
              در حال آپلود به نام: <bdi>{guest.displayName}</bdi>
            </p>
          )}
          <Tabs token={guest?.token}>
            <Uploads guest={guest} />
            <footer class="guest-note">
              هنگام آپلود ویدیوهای حجیم این صفحه را باز نگه دارید. در صورت قطع اتصال، همین صفحه را با{' '}
              <strong>همان گوشی</strong> دوباره باز کنید تا آپلود از همانجا ادامه یابد.
            </footer>
          </Tabs>
        </main>
      )}
    </div>
  );
}

// The upload screen (`children`) and, while the host has the album on, a
// second tab with the album. The upload screen stays in place, hidden,
// while the album shows, so that its uploads go on.
function Tabs({ token, children }) {
  const album = useAlbum(token);
  const [tab, setTab] = useState('upload');
  const [visited, setVisited] = useState(false);
  const on = album.state.status === 'on';
  const showAlbum = on && tab === 'album';
  const shownRef = useRef(showAlbum);
  shownRef.current = showAlbum;

  useEffect(() => {
    if (!token) return undefined;
    album.refresh();
    const timer = setInterval(() => {
      if (document.visibilityState !== 'hidden' && !shownRef.current) album.refresh();
    }, ALBUM_CHECK_MS);
    const shown = () => {
      if (document.visibilityState === 'visible') album.refresh();
    };
    document.addEventListener('visibilitychange', shown);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', shown);
    };
  }, [token]);

  // The page's own pull-to-refresh would reload it: the album has its own.
  useEffect(() => {
    document.documentElement.classList.toggle('album-open', showAlbum);
  }, [showAlbum]);

  function choose(next) {
    setTab(next);
    if (next === 'album') {
      setVisited(true);
      album.refresh();
    }
  }

  return (
    <>
      {on && (
        <div class="tabs" role="tablist">
          <button type="button" role="tab" class="tab" aria-selected={!showAlbum} onClick={() => choose('upload')}>
            آپلود
          </button>
          <button type="button" role="tab" class="tab" aria-selected={showAlbum} onClick={() => choose('album')}>
            آلبوم
          </button>
        </div>
      )}
      <div class="tab-panel" hidden={showAlbum}>
        {children}
      </div>
      {on && visited && (
        <div class="tab-panel" hidden={!showAlbum}>
          <AlbumTab token={token} album={album} />
        </div>
      )}
    </>
  );
}

// Whether the browser believes it is connected.
function useOnline() {
  const [online, setOnline] = useState(navigator.onLine !== false);
  useEffect(() => {
    const changed = () => setOnline(navigator.onLine !== false);
    addEventListener('online', changed);
    addEventListener('offline', changed);
    return () => {
      removeEventListener('online', changed);
      removeEventListener('offline', changed);
    };
  }, []);
  return online;
}

// The picking area and the file list, with the upload queue of `guest`
// (none while the guest is unknown). While files are on their way the
// screen is kept on; uploads that failed go on by themselves once the
// browser is back online or the page is shown again.
function Uploads({ guest }) {
  const [rows, setRows] = useState([]);
  // Names of files of an earlier visit that wait to be picked again.
  const [ghosts, setGhosts] = useState('');
  const online = useOnline();
  const [awake] = useState(() => createKeepAwake(keepAwakeVideo));
  const busy = rows.some((r) => r.status === 'waiting' || r.status === 'uploading' || (!online && r.status === 'error' && !r.full));
  const busyRef = useRef(busy);
  busyRef.current = busy;
  // Counts finished uploads, so that the server's list is asked for again.
  const [finished, setFinished] = useState(0);
  const queueRef = useRef(null);
  const previewsRef = useRef(null);
  const picker = useRef(null);
  const token = guest?.token;

  useEffect(() => {
    if (!token) return undefined;
    const queue = createUploadQueue(token);
    const previews = createPreviews(token);
    queueRef.current = queue;
    previewsRef.current = previews;
    const { uppy } = queue;
    // The first progress report of an upload comes right after its creation,
    // with the upload's address already in the file's state.
    uppy.on('upload-progress', (file, progress) => {
      if (!file) return;
      setRows((rs) => onProgress(rs, file.id, progress.bytesUploaded, progress.bytesTotal));
      previews.uploaded(file.id, file.tus?.uploadUrl);
    });
    uppy.on('upload-success', (file, response) => {
      if (file) {
        setRows((rs) => onSuccess(rs, file.id));
        previews.completed(file.id, response?.uploadURL ?? file.tus?.uploadUrl);
      }
      setFinished((n) => n + 1);
    });
    uppy.on('upload-error', (file, error) => {
      if (file) setRows((rs) => onFailure(rs, file.id, error?.message, isStorageFull(error)));
    });
    const resume = () => {
      if (document.visibilityState === 'hidden' || navigator.onLine === false) return;
      const ids = queue.resume();
      if (ids.length > 0) setRows((rs) => ids.reduce(onRetry, rs));
    };
    addEventListener('online', resume);
    document.addEventListener('visibilitychange', resume);
    queue.ready.then(() => {
      if (queueRef.current === queue) setGhosts(queue.ghosts().join('\n'));
    });
    return () => {
      removeEventListener('online', resume);
      document.removeEventListener('visibilitychange', resume);
      queueRef.current = null;
      previews.stop();
      queue.destroy();
      setRows([]);
      setGhosts('');
    };
  }, [token]);

  useEffect(() => {
    if (busy) awake.start();
    else awake.stop();
  }, [busy]);
  useEffect(() => () => awake.stop(), []);

  // The tap that opens the picker starts the keeper (some phones play a
  // video only from a tap); a pick that adds nothing stops it again.
  function pick() {
    awake.start();
    picker.current?.click();
  }
  function settle() {
    if (!busyRef.current) awake.stop();
  }

  async function picked(event) {
    const input = event.currentTarget;
    const files = Array.from(input.files || []);
    input.value = '';
    const queue = queueRef.current;
    if (!queue || files.length === 0) {
      settle();
      return;
    }
    await queue.ready;
    if (queueRef.current !== queue) return;
    let added = 0;
    for (const file of files) {
      const result = queue.add(file);
      if (!result) continue;
      if (!result.restored || !result.file.progress?.uploadComplete) added++;
      const row = result.restored ? restoredRow(result.file, file.name) : newRow(result.file, file.name);
      setRows((rs) => (rs.some((r) => r.id === row.id) ? rs : [...rs, row]));
      previewsRef.current?.add(result.file.id, file, result.file.type);
      previewsRef.current?.uploaded(result.file.id, result.file.tus?.uploadUrl);
      if (result.file.progress?.uploadComplete) previewsRef.current?.completed(result.file.id, result.file.tus?.uploadUrl);
    }
    setGhosts(queue.ghosts().join('\n'));
    if (added === 0) settle();
  }

  function retry(id) {
    queueRef.current?.retry(id);
    setRows((rs) => onRetry(rs, id));
  }

  return (
    <>
      <button
        type="button"
        class="pick-area"
        aria-label="افزودن عکس و ویدیو"
        disabled={!token}
        onClick={pick}
      >
        <span class="pick-disc" aria-hidden="true">
          +
        </span>
        <span class="pick-label">برای افزودن عکس و ویدیو ضربه بزنید</span>
      </button>
      <input
        ref={picker}
        class="picker-input"
        type="file"
        accept="image/*,video/*"
        multiple
        onChange={picked}
        onCancel={settle}
        tabIndex={-1}
      />
      {ghosts && (
        <div class="card resume-prompt" role="note">
          <p>ارسال این فایل‌ها نیمه‌کاره ماند. برای ادامه، همین فایل‌ها را دوباره انتخاب کنید:</p>
          <ul>
            {ghosts.split('\n').map((name) => (
              <li key={name} dir="auto">
                {name}
              </li>
            ))}
          </ul>
          <button type="button" class="btn btn-primary" onClick={pick}>
            انتخاب دوباره
          </button>
        </div>
      )}
      {rows.length > 0 && (
        <ul class="file-list">
          {rows.map((row) => (
            <FileRow key={row.id} row={row} onRetry={retry} offline={!online} />
          ))}
        </ul>
      )}
      {busy && <p class="keep-open">{KEEP_OPEN}</p>}
      {token && <ServerFiles key={token} token={token} finished={finished} />}
    </>
  );
}

// What the server holds for this guest, from any visit or phone restart:
// asked for on opening, a little after each finished upload, and now and
// then while some file is still arriving.
function ServerFiles({ token, finished }) {
  const [files, setFiles] = useState(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );
  const load = () =>
    fetchMyFiles(token).then((list) => {
      if (mounted.current && list) setFiles(list);
    });

  useEffect(() => {
    const timer = setTimeout(load, finished === 0 ? 0 : SERVER_SETTLE_MS);
    return () => clearTimeout(timer);
  }, [finished]);

  const arriving = files?.some((f) => f.status === 'uploading');
  useEffect(() => {
    if (!arriving) return undefined;
    const timer = setInterval(load, SERVER_POLL_MS);
    return () => clearInterval(timer);
  }, [arriving]);

  if (!files || files.length === 0) return null;
  const received = files.filter((f) => f.status === 'completed').length;
  return (
    <section class="server-files" aria-label="فایل‌های رسیده به سرور">
      <h2 class="server-files-title">
        رسیده به سرور: <bdi dir="ltr">{received}</bdi> فایل
      </h2>
      <ul class="file-list">
        {files.map((f) => (
          <ServerFileRow key={f.id} file={f} />
        ))}
      </ul>
    </section>
  );
}

function ServerFileRow({ file }) {
  const percent = file.size > 0 ? Math.min(100, Math.floor((file.bytesReceived * 100) / file.size)) : 0;
  return (
    <li class={`card server-file server-file-${file.status}`}>
      <div class="file-text">
        <div class="file-name" dir="auto" title={file.filename}>
          {file.filename}
        </div>
        <div class="file-meta">
          <bdi dir="ltr">{formatBytes(file.size || file.bytesReceived)}</bdi>
          {file.status === 'completed' && ' · دریافت شد'}
          {file.status === 'uploading' && (
            <>
              {' · در حال دریافت '}
              <bdi dir="ltr">{percent}%</bdi>
            </>
          )}
          {file.status === 'failed' && ' · ناموفق'}
        </div>
      </div>
      <div class="file-end">
        {file.status === 'completed' && (
          <span class="file-done" aria-label="دریافت شد">
            ✓
          </span>
        )}
        {file.status === 'failed' && (
          <span class="file-failed" aria-label="ناموفق">
            ✕
          </span>
        )}
      </div>
    </li>
  );
}

// True once the clock has passed `at` (ms since the epoch; 0: at once).
function usePassed(at) {
  const [passed, setPassed] = useState(() => Date.now() >= at);
  useEffect(() => {
    const wait = at - Date.now();
    setPassed(wait <= 0);
    if (wait <= 0) return undefined;
    const timer = setTimeout(() => setPassed(true), wait);
    return () => clearTimeout(timer);
  }, [at]);
  return passed;
}

// An upload refused for want of room on the server shows its failure at
// once; retrying it is offered only after a while, since asking again at
// once meets the same refusal.
// While the browser is offline, rows that are not done wait for the
// network instead of showing a failure.
export function FileRow({ row, onRetry: retry, offline = false }) {
  const inFlight = row.status === 'waiting' || row.status === 'uploading';
  const waiting = offline && row.status !== 'complete' && !row.full;
  const retryable = usePassed(row.retryAt || 0);
  return (
    <li class="card file-row">
      <div class="file-text">
        <div class="file-name" dir="auto" title={row.name}>
          {row.name}
        </div>
        <div class="file-meta">
          <bdi dir="ltr">{formatBytes(row.size)}</bdi>
          {waiting && ` · ${WAITING_FOR_NETWORK}`}
          {row.status === 'uploading' && !waiting && (
            <>
              {' · '}
              <bdi dir="ltr">{row.progress}%</bdi>
            </>
          )}
          {row.status === 'complete' && ' · تمام شد'}
          {row.status === 'error' && !row.full && !waiting && ' · ناموفق'}
        </div>
        {row.full && (
          <div class="file-alert" role="alert">
            {STORAGE_FULL}
          </div>
        )}
      </div>
      <div class="file-end">
        {row.status === 'complete' && (
          <span class="file-done" aria-hidden="true">
            ✓
          </span>
        )}
        {row.status === 'error' && row.full && (
          <span class="file-failed" aria-label="ناموفق">
            ✕
          </span>
        )}
        {row.status === 'error' && !waiting && (!row.full || retryable) && (
          <button type="button" class="btn btn-secondary" onClick={() => retry(row.id)}>
            تلاش مجدد
          </button>
        )}
      </div>
      {(inFlight || waiting) && (
        <div class="progress file-progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={row.progress}>
          <div class="progress-fill" style={{ width: `${row.progress}%` }} />
        </div>
      )}
    </li>
  );
}
