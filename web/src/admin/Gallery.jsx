import { useEffect, useRef, useState } from 'preact/hooks';

import { approveFile, downloadPath, previewPath, screenPath, setHidden, viewPath } from '../api.js';
import { formatBytes } from '../format.js';

export function kindOf(mime) {
  const type = typeof mime === 'string' ? mime : '';
  if (type.startsWith('image/')) return 'photo';
  return type.startsWith('video/') ? 'video' : 'other';
}

// Files as tiles of their previews (or a drawing of their kind), in the
// order given. `files` is null until the list has arrived; `onChanged` asks
// for it again. A completed file opens full size, with steps to the other
// completed files. `pending`: the files waiting for approval, of any guest,
// each with its guest's name and the host's two answers.
export function Gallery({ files, onChanged, pending = false }) {
  const [openId, setOpenId] = useState(null);
  if (files?.length === 0) return <p class="muted">No files yet</p>;
  const openable = files?.filter((f) => f.status === 'completed') ?? [];
  const at = openable.findIndex((f) => f.id === openId);
  const step = (by) => (openable[at + by] ? () => setOpenId(openable[at + by].id) : null);
  return (
    <>
      <ul class="file-grid">
        {files?.map((f) => (
          <Tile key={f.id} file={f} pending={pending} onOpen={() => setOpenId(f.id)} onChanged={onChanged} />
        ))}
      </ul>
      {at >= 0 && (
        <Lightbox
          file={openable[at]}
          onClose={() => setOpenId(null)}
          onPrevious={step(-1)}
          onNext={step(1)}
          onChanged={onChanged}
        />
      )}
    </>
  );
}

const waiting = (file) => file.status === 'completed' && file.approved === false;

function Tile({ file, pending, onOpen, onChanged }) {
  const [broken, setBroken] = useState(false);
  const done = file.status === 'completed';
  const picture =
    file.hasPreview && !broken ? (
      <img src={previewPath(file.id)} alt="" loading="lazy" onError={() => setBroken(true)} />
    ) : (
      <KindIcon kind={kindOf(file.mime)} />
    );
  return (
    <li class={file.hidden ? 'tile tile-hidden' : 'tile'} data-file-id={file.id}>
      {done ? (
        <button type="button" class="tile-thumb" aria-label={`Open ${file.originalFilename}`} onClick={onOpen}>
          {picture}
        </button>
      ) : (
        <div class="tile-thumb">{picture}</div>
      )}
      {file.hidden ? (
        <span class="tile-flag">Hidden from slideshow</span>
      ) : (
        waiting(file) && !pending && <span class="tile-flag">Waiting for approval</span>
      )}
      {file.hasPreview && kindOf(file.mime) === 'video' && (
        <span class="tile-play" aria-hidden="true">
          ▶
        </span>
      )}
      <div class="tile-name" title={file.originalFilename}>
        {file.originalFilename}
      </div>
      {pending && file.guestName && (
        <div class="tile-guest" title={file.guestName}>
          {file.guestName}
        </div>
      )}
      <div class="tile-meta">
        <span>{formatBytes(file.size || file.bytesReceived)}</span>
        <Likes likes={file.likes} />
        <StatusBadge status={file.status} bytesReceived={file.bytesReceived} />
      </div>
      {done && pending && (
        <div class="tile-actions tile-answers">
          <ApproveButton file={file} onChanged={onChanged} />
          <HideButton file={file} onChanged={onChanged} label="Hide" />
        </div>
      )}
      {done && !pending && (
        <div class="tile-actions">
          <a href={downloadPath(file.id)}>Download</a>
          {waiting(file) && !file.hidden && <ApproveButton file={file} onChanged={onChanged} />}
          {kindOf(file.mime) !== 'other' && <HideButton file={file} onChanged={onChanged} />}
        </div>
      )}
    </li>
  );
}

export function StatusBadge({ status, bytesReceived }) {
  const text =
    status === 'uploading' && bytesReceived > 0 ? `${status} (${formatBytes(bytesReceived)})` : status;
  return <span class={`badge badge-${status}`}>{text}</span>;
}

// The likes the guests gave a file, where the server counts them.
export function Likes({ likes }) {
  if (!Number.isInteger(likes)) return null;
  return (
    <span class="likes" title={`${likes} ${likes === 1 ? 'like' : 'likes'}`}>
      <span aria-hidden="true">♥</span> {likes}
    </span>
  );
}

// Sends `act()` once at a time, then asks for the list again.
function ActionButton({ act, onChanged, children }) {
  const [busy, setBusy] = useState(false);
  async function run() {
    setBusy(true);
    await act();
    setBusy(false);
    onChanged();
  }
  return (
    <button type="button" class="link-button" disabled={busy} onClick={run}>
      {children}
    </button>
  );
}

function HideButton({ file, onChanged, label = 'Hide from slideshow' }) {
  return (
    <ActionButton act={() => setHidden(file.id, !file.hidden)} onChanged={onChanged}>
      {file.hidden ? 'Show in slideshow' : label}
    </ActionButton>
  );
}

function ApproveButton({ file, onChanged }) {
  return (
    <ActionButton act={() => approveFile(file.id)} onChanged={onChanged}>
      Approve
    </ActionButton>
  );
}

// The file full size over the page; Escape, the close button or a click
// beside it closes it. The arrow buttons and the Left and Right keys step to
// the previous and the next file (`onPrevious` and `onNext` are null at the
// ends).
function Lightbox({ file, onClose, onPrevious, onNext, onChanged }) {
  const close = useRef(null);
  const actions = useRef(null);
  actions.current = { onClose, onPrevious, onNext };
  useEffect(() => {
    close.current?.focus();
    const key = (e) => {
      if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      // A focused player seeks with the arrow keys.
      if (e.key !== 'Escape' && e.target instanceof HTMLMediaElement) return;
      const act = { Escape: 'onClose', ArrowLeft: 'onPrevious', ArrowRight: 'onNext' }[e.key];
      const run = act && actions.current[act];
      if (!run) return;
      e.preventDefault();
      run();
    };
    document.addEventListener('keydown', key);
    return () => document.removeEventListener('keydown', key);
  }, []);
  const kind = kindOf(file.mime);
  return (
    <div
      class="lightbox"
      role="dialog"
      aria-modal="true"
      aria-label={file.originalFilename}
      onClick={(e) => e.target === e.currentTarget && onClose()}
    >
      <div class="lightbox-bar">
        <span class="lightbox-name">{file.originalFilename}</span>
        {file.hidden ? (
        <span class="tile-flag">Hidden from slideshow</span>
      ) : (
        waiting(file) && !pending && <span class="tile-flag">Waiting for approval</span>
      )}
        {kind !== 'other' && <HideButton file={file} onChanged={onChanged} />}
        <a href={downloadPath(file.id)}>Download</a>
        <button ref={close} type="button" class="lightbox-close" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      {kind === 'photo' && <FullPhoto key={file.id} file={file} />}
      {kind === 'video' && <video key={file.id} class="lightbox-media" src={viewPath(file.id)} controls playsInline />}
      {kind === 'other' && (
        <p class="lightbox-other">
          No view for this type of file. <a href={downloadPath(file.id)}>Download</a>
        </p>
      )}
      <button
        type="button"
        class="lightbox-step lightbox-previous"
        aria-label="Previous"
        disabled={!onPrevious}
        onClick={() => onPrevious?.()}
      >
        ‹
      </button>
      <button type="button" class="lightbox-step lightbox-next" aria-label="Next" disabled={!onNext} onClick={() => onNext?.()}>
        ›
      </button>
    </div>
  );
}

// The copy at screen size where the guest's phone made one (the only way
// to show a photo this browser cannot decode), else the file itself.
function FullPhoto({ file }) {
  const [failed, setFailed] = useState(false);
  const src = file.hasScreen && !failed ? screenPath(file.id) : viewPath(file.id);
  return <img class="lightbox-media" src={src} alt={file.originalFilename} onError={() => setFailed(true)} />;
}

const ICONS = {
  photo: 'M8 12h32v24H8z M12 32l8-10 6 7 4-4 6 7z M33 18a3 3 0 1 0 0.01 0',
  video: 'M8 12h32v24H8z M21 18v12l10-6z',
  other: 'M13 6h16l8 8v28H13z M29 6v8h8',
};

function KindIcon({ kind }) {
  return (
    <span class={`kind kind-${kind}`}>
      <svg viewBox="0 0 48 48" width="48" height="48" aria-hidden="true">
        <path d={ICONS[kind]} fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round" />
      </svg>
      <span class="kind-label">{kind}</span>
    </span>
  );
}
