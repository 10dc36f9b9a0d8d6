import { useEffect, useRef, useState } from 'preact/hooks';

import { fetchEventMessage, lookupGuest, storedGuestToken } from '../api.js';
import { formatBytes } from '../format.js';
import { RegisterDialog } from './RegisterDialog.jsx';
import { newRow, onFailure, onProgress, onRetry, onSuccess, restoredRow } from './rows.js';
import { createUploadQueue } from './upload_queue.js';

const DEFAULT_HEADING = 'عکس و ویدیوهای مراسم را با ما به اشتراک بگذارید!';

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
          <Uploads guest={guest} />
          <footer class="guest-note">
            هنگام آپلود ویدیوهای حجیم این صفحه را باز نگه دارید. در صورت قطع اتصال، همین صفحه را با{' '}
            <strong>همان گوشی</strong> دوباره باز کنید تا آپلود از همانجا ادامه یابد.
          </footer>
        </main>
      )}
    </div>
  );
}

// The picking area and the file list, with the upload queue of `guest`
// (none while the guest is unknown).
function Uploads({ guest }) {
  const [rows, setRows] = useState([]);
  const queueRef = useRef(null);
  const picker = useRef(null);
  const token = guest?.token;

  useEffect(() => {
    if (!token) return undefined;
    const queue = createUploadQueue(token);
    queueRef.current = queue;
    const { uppy } = queue;
    uppy.on('upload-progress', (file, progress) => {
      if (file) setRows((rs) => onProgress(rs, file.id, progress.bytesUploaded, progress.bytesTotal));
    });
    uppy.on('upload-success', (file) => {
      if (file) setRows((rs) => onSuccess(rs, file.id));
    });
    uppy.on('upload-error', (file, error) => {
      if (file) setRows((rs) => onFailure(rs, file.id, error?.message));
    });
    return () => {
      queueRef.current = null;
      queue.destroy();
      setRows([]);
    };
  }, [token]);

  async function picked(event) {
    const input = event.currentTarget;
    const files = Array.from(input.files || []);
    input.value = '';
    const queue = queueRef.current;
    if (!queue || files.length === 0) return;
    await queue.ready;
    if (queueRef.current !== queue) return;
    for (const file of files) {
      const result = queue.add(file);
      if (!result) continue;
      const row = result.restored ? restoredRow(result.file, file.name) : newRow(result.file, file.name);
      setRows((rs) => (rs.some((r) => r.id === row.id) ? rs : [...rs, row]));
    }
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
        onClick={() => picker.current?.click()}
      >
        <span class="pick-disc" aria-hidden="true">
          +
        </span>
        <span class="pick-label">برای افزودن عکس و ویدیو ضربه بزنید</span>
      </button>
      <input ref={picker} class="picker-input" type="file" accept="image/*,video/*" multiple onChange={picked} tabIndex={-1} />
      {rows.length > 0 && (
        <ul class="file-list">
          {rows.map((row) => (
            <FileRow key={row.id} row={row} onRetry={retry} />
          ))}
        </ul>
      )}
    </>
  );
}

function FileRow({ row, onRetry: retry }) {
  const inFlight = row.status === 'waiting' || row.status === 'uploading';
  return (
    <li class="card file-row">
      <div class="file-text">
        <div class="file-name" dir="auto" title={row.name}>
          {row.name}
        </div>
        <div class="file-meta">
          <bdi dir="ltr">{formatBytes(row.size)}</bdi>
          {row.status === 'uploading' && (
            <>
              {' · '}
              <bdi dir="ltr">{row.progress}%</bdi>
            </>
          )}
          {row.status === 'complete' && ' · تمام شد'}
          {row.status === 'error' && ' · ناموفق'}
        </div>
      </div>
      <div class="file-end">
        {row.status === 'complete' && (
          <span class="file-done" aria-hidden="true">
            ✓
          </span>
        )}
        {row.status === 'error' && (
          <button type="button" class="btn btn-secondary" onClick={() => retry(row.id)}>
            تلاش مجدد
          </button>
        )}
      </div>
      {inFlight && (
        <div class="progress file-progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={row.progress}>
          <div class="progress-fill" style={{ width: `${row.progress}%` }} />
        </div>
      )}
    </li>
  );
}
