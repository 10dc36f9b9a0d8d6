// The file rows of the guest screen and how queue events change them.
// A row: { id, name, size, progress (whole percent), status, error, full,
// retryAt }, where status is "waiting", "uploading", "complete" or "error",
// `full` marks an error for want of disk space on the server, and `retryAt`
// (ms since the epoch) is when retrying such an error is offered: not before
// the host has had a while to make room.

export const FULL_RETRY_MS = 60_000;

export function newRow(file, name) {
  return {
    id: file.id,
    name: name || 'file',
    size: file.size || 0,
    progress: 0,
    status: 'waiting',
    error: '',
    full: false,
    retryAt: 0,
  };
}

// A row for a file that the restored queue already holds, from its state.
export function restoredRow(file, name) {
  const row = newRow(file, name);
  if (file.progress?.uploadComplete) return { ...row, progress: 100, status: 'complete' };
  if (file.error) return { ...row, status: 'error', error: String(file.error) };
  if (file.progress?.uploadStarted) return { ...row, progress: file.progress.percentage || 0, status: 'uploading' };
  return row;
}

export function percentOf(bytesUploaded, bytesTotal) {
  if (!(bytesTotal > 0)) return 0;
  return Math.round((bytesUploaded * 100) / bytesTotal);
}

function update(rows, id, change) {
  let found = false;
  const next = rows.map((row) => {
    if (row.id !== id) return row;
    found = true;
    return { ...row, ...change };
  });
  return found ? next : rows;
}

export const onProgress = (rows, id, bytesUploaded, bytesTotal) =>
  update(rows, id, { progress: percentOf(bytesUploaded, bytesTotal), status: 'uploading' });
export const onSuccess = (rows, id) => update(rows, id, { progress: 100, status: 'complete' });
export const onFailure = (rows, id, message, full = false, now = Date.now()) =>
  update(rows, id, { status: 'error', error: message || '', full, retryAt: full ? now + FULL_RETRY_MS : 0 });
export const onRetry = (rows, id) => update(rows, id, { status: 'uploading', error: '', full: false, retryAt: 0 });
