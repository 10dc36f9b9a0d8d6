import { useEffect, useRef, useState } from 'preact/hooks';

import { downloadPath, previewPath, setHidden, viewPath } from '../api.js';
import { formatBytes } from '../format.js';

export function kindOf(mime) {
  const type = typeof mime === 'string' ? mime : '';
  if (type.startsWith('image/')) return 'photo';
  return type.startsWith('video/') ? 'video' : 'other';
}

// A guest's files as tiles of their previews (or a drawing of their kind),
// in the server's order. `files` is null until the list has arrived;
// `onChanged` asks for it again.
export function Gallery({ files, onChanged }) {
  const [openId, setOpenId] = useState(null);
  const open = files?.find((f) => f.id === openId);
  if (files?.length === 0) return <p class="muted">No files yet</p>;
  return (
    <>
      <ul class="file-grid">
        {files?.map((f) => (
          <Tile key={f.id} file={f} onOpen={() => setOpenId(f.id)} onChanged={onChanged} />
        ))}
      </ul>
      {open && <Lightbox file={open} onClose={() => setOpenId(null)} onChanged={onChanged} />}
    </>
  );
}

function Tile({ file, onOpen, onChanged }) {
  const [broken, setBroken] = useState(false);
  const done = file.status === 'completed';
  const picture =
    file.hasPreview && !broken ? (
      <img src={previewPath(file.id)} alt="" loading="lazy" onError={() => setBroken(true)} />
    ) : (
      <KindIcon kind={kindOf(file.mime)} />
    );
  return (
    <li class={file.hidden ? 'tile tile-hidden' : 'tile'}>
      {done ? (
        <button type="button" class="tile-thumb" aria-label={`Open ${file.originalFilename}`} onClick={onOpen}>
          {picture}
        </button>
      ) : (
        <div class="tile-thumb">{picture}</div>
      )}
      {file.hidden && <span class="tile-flag">Hidden from slideshow</span>}
      {file.hasPreview && kindOf(file.mime) === 'video' && (
        <span class="tile-play" aria-hidden="true">
          ▶
        </span>
      )}
      <div class="tile-name" title={file.originalFilename}>
        {file.originalFilename}
      </div>
      <div class="tile-meta">
        <span>{formatBytes(file.size || file.bytesReceived)}</span>
        <StatusBadge status={file.status} bytesReceived={file.bytesReceived} />
      </div>
      {done && (
        <div class="tile-actions">
          <a href={downloadPath(file.id)}>Download</a>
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

function HideButton({ file, onChanged }) {
  const [busy, setBusy] = useState(false);
  async function toggle() {
    setBusy(true);
    await setHidden(file.id, !file.hidden);
    setBusy(false);
    onChanged();
  }
  return (
    <button type="button" class="link-button" disabled={busy} onClick={toggle}>
      {file.hidden ? 'Show in slideshow' : 'Hide from slideshow'}
    </button>
  );
}

// The file full size over the page; Escape, the close button or a click
// beside it closes it.
function Lightbox({ file, onClose, onChanged }) {
  const close = useRef(null);
  useEffect(() => {
    close.current?.focus();
    const key = (e) => {
      if (e.key === 'Escape') onClose();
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
        {file.hidden && <span class="tile-flag">Hidden from slideshow</span>}
        {kind !== 'other' && <HideButton file={file} onChanged={onChanged} />}
        <a href={downloadPath(file.id)}>Download</a>
        <button ref={close} type="button" class="lightbox-close" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      {kind === 'photo' && <img class="lightbox-media" src={viewPath(file.id)} alt={file.originalFilename} />}
      {kind === 'video' && <video class="lightbox-media" src={viewPath(file.id)} controls playsInline />}
      {kind === 'other' && (
        <p class="lightbox-other">
          No view for this type of file. <a href={downloadPath(file.id)}>Download</a>
        </p>
      )}
    </div>
  );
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
