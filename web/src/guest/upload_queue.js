// The guest's upload queue: Uppy with its tus uploader and GoldenRetriever,
// which keeps the queue in local storage (and copies of small files in
// IndexedDB) so that a reload can pick up where the page left off.

import Uppy from '@uppy/core';
import GoldenRetriever from '@uppy/golden-retriever';
import Tus from '@uppy/tus';

export const UPLOAD_ENDPOINT = '/api/uploads/';
// Used for every file's own retries and, shared by the queue, for the pauses
// after a 429. Uppy's default retry rule keeps 409 and 423 retryable, fails
// any other 4xx at once, and retries network failures and 5xx.
export const RETRY_DELAYS = [0, 1000, 3000, 5000, 10000];
export const ACCEPTED_TYPES = ['image/*', 'video/*'];

// Types by extension for files the browser reports without one. Uppy's own
// table lacks several camera formats (.jpeg, .3gp, .webm, .m4v, .avif, ...).
const TYPES_BY_EXTENSION = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  jpe: 'image/jpeg',
  jfif: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  avif: 'image/avif',
  heic: 'image/heic',
  heif: 'image/heif',
  bmp: 'image/bmp',
  tif: 'image/tiff',
  tiff: 'image/tiff',
  dng: 'image/x-adobe-dng',
  mp4: 'video/mp4',
  m4v: 'video/x-m4v',
  mov: 'video/quicktime',
  qt: 'video/quicktime',
  webm: 'video/webm',
  mkv: 'video/x-matroska',
  avi: 'video/x-msvideo',
  '3gp': 'video/3gpp',
  '3g2': 'video/3gpp2',
  mpg: 'video/mpeg',
  mpeg: 'video/mpeg',
  ogv: 'video/ogg',
  wmv: 'video/x-ms-wmv',
  mts: 'video/mp2t',
  m2ts: 'video/mp2t',
};

// The type the queue judges a picked file by: the browser's type without
// parameters, else the type of a known extension, else
// "application/octet-stream" (which the queue refuses).
export function mediaTypeOf(file) {
  const reported = (file.type || '').split(';')[0].trim().toLowerCase();
  if (reported) return reported;
  const match = /\.([^./\\]+)$/.exec(file.name || '');
  return (match && TYPES_BY_EXTENSION[match[1].toLowerCase()]) || 'application/octet-stream';
}

// The server refused the upload for want of disk space (507): asking again
// will not help until the host makes room, so the queue does not retry it.
// The uploader aborts its request before it reports the failure, so by then
// the response's status reads 0: the retry check, which still sees it,
// marks the error, and the uploader's message names the code as well.
export function isStorageFull(error) {
  if (error?.storageFull === true) return true;
  const response = error?.originalResponse;
  if (typeof response?.getStatus === 'function' && response.getStatus() === 507) return true;
  return /response code: 507\b/.test(String(error?.message ?? ''));
}

function shouldRetry(error, attempt, options, next) {
  if (isStorageFull(error)) {
    error.storageFull = true;
    return false;
  }
  return next(error);
}

// GoldenRetriever's key for a queue's saved state.
const savedStateKey = (queueId) => `uppyState:${queueId}`;

function hasSavedState(queueId) {
  try {
    return localStorage.getItem(savedStateKey(queueId)) !== null;
  } catch {
    return false;
  }
}

// Makes the queue of the guest with `token`. Its `ready` promise settles once
// GoldenRetriever has put back the saved queue (or at once when there is
// none): files added before that would be overwritten by the restore.
export function createUploadQueue(token) {
  const id = `quenara-${token}`;
  const uppy = new Uppy({
    id,
    autoProceed: true,
    restrictions: { allowedFileTypes: ACCEPTED_TYPES },
  });

  let markReady;
  const ready = new Promise((resolve) => {
    markReady = resolve;
  });
  // Nobody is asked to confirm a restore: restored files that still have
  // their contents (the browser keeps copies of small files only) continue
  // at once, in the background. The others ("ghosts") wait until the guest
  // picks them again: they are left out of the restored batches and marked
  // failed, so that adding the file again retries its upload, which then
  // resumes from the server's offset.
  uppy.on('restored', () => {
    const ghosts = new Set(uppy.getFiles().filter((f) => f.isGhost).map((f) => f.id));
    if (ghosts.size > 0) {
      const { currentUploads } = uppy.getState();
      uppy.setState({
        currentUploads: Object.fromEntries(
          Object.entries(currentUploads).map(([uploadId, batch]) => [
            uploadId,
            { ...batch, fileIDs: batch.fileIDs.filter((fileId) => !ghosts.has(fileId)) },
          ]),
        ),
      });
    }
    uppy.emit('restore-confirmed');
    for (const fileId of ghosts) uppy.setFileState(fileId, { error: 'waiting to be picked again' });
    markReady();
  });

  uppy.use(Tus, {
    endpoint: UPLOAD_ENDPOINT,
    limit: 20,
    retryDelays: RETRY_DELAYS,
    removeFingerprintOnSuccess: true,
    allowedMetaFields: ['guestToken', 'filename'],
    onShouldRetry: shouldRetry,
  });
  uppy.use(GoldenRetriever, { serviceWorker: false });

  // Uploads refused for want of room: only the guest's own tap retries them.
  const full = new Set();
  uppy.on('upload-error', (file, error) => {
    if (file && isStorageFull(error)) full.add(file.id);
  });

  if (hasSavedState(id)) {
    // State that turns out to be expired is dropped without a 'restored'.
    setTimeout(markReady, 3000);
  } else {
    markReady();
  }

  return {
    uppy,
    ready,

    // Hands a picked file to the queue. Returns the queue's file when it was
    // added, or when it is refused only because the restored queue already
    // holds it (with `restored` set); null when it is refused otherwise.
    add(file) {
      try {
        const fileId = uppy.addFile({
          name: file.name,
          type: mediaTypeOf(file),
          data: file,
          source: 'picker',
          meta: { guestToken: token, filename: file.name },
        });
        return { file: uppy.getFile(fileId), restored: false };
      } catch (err) {
        const existing = err?.file ? uppy.getFile(err.file.id) : undefined;
        return existing?.isRestored ? { file: existing, restored: true } : null;
      }
    },

    retry(fileId) {
      full.delete(fileId);
      uppy.retryUpload(fileId).catch(() => {});
    },

    // Starts again every failed upload that has its file's contents, except
    // those refused for want of room; each goes on from the server's offset.
    // Returns their ids.
    resume() {
      const ids = uppy
        .getFiles()
        .filter((f) => f.error && !f.isGhost && f.data && !full.has(f.id))
        .map((f) => f.id);
      for (const fileId of ids) uppy.retryUpload(fileId).catch(() => {});
      return ids;
    },

    // The names of restored files whose contents the browser did not keep:
    // they go on once the guest picks them again.
    ghosts() {
      return uppy
        .getFiles()
        .filter((f) => f.isGhost)
        .map((f) => f.name);
    },

    // Cancels every upload (those the server knows are ended with DELETE)
    // and forgets the saved queue. Not for page unload: a reload must find
    // the uploads still there to resume them.
    destroy() {
      uppy.destroy();
    },
  };
}
