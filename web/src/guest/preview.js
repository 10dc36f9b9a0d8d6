// Previews of the guest's photos and videos, made in the browser and sent to
// the server once the upload has its id; and, once a photo's upload is
// complete, a copy at screen size for the slideshow and the album (which
// may not decode the photo itself, a HEIC say). These are niceties: nothing
// here may slow an upload or fail loudly. They are made one file at a time
// in idle moments, both from one decoding where the upload is complete by
// then, and every failure (a HEIC the browser cannot decode, an unusual
// codec, a server that keeps refusing) just means no copy.

import { putPreview } from '../api.js';

export const PREVIEW_SIDE = 480;
export const PREVIEW_MAX_BYTES = 256 * 1024;
export const SCREEN_SIDE = 1920;
export const SCREEN_MAX_BYTES = 1.5 * 1024 * 1024;
const SIZES = {
  preview: { side: PREVIEW_SIDE, limit: PREVIEW_MAX_BYTES },
  screen: { side: SCREEN_SIDE, limit: SCREEN_MAX_BYTES },
};
export const QUALITIES = [0.8, 0.6, 0.4];
// Waits after a 404 (the server may not have recorded a fresh upload yet),
// a 5xx or no connection; then the preview is dropped.
export const RETRY_DELAYS_MS = [1000, 2000, 4000];
// A 429 waits for the server's Retry-After (or this many seconds), at most
// this often for one preview.
const RATE_LIMIT_WAIT_S = 5;
const RATE_LIMIT_TRIES = 8;
const VIDEO_TIMEOUT_MS = 15_000;

// The drawn size of a `width` × `height` picture: longest side `side`,
// never enlarged.
export function previewSize(width, height, side = PREVIEW_SIDE) {
  const scale = Math.min(1, side / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// Encodes through `encode(type, quality)` (a Blob promise) at falling
// qualities until the image fits in `limit` bytes, trying `types` in turn.
// A type the browser does not write (it falls back to PNG) is skipped.
export async function encodeWithin(encode, types, limit = PREVIEW_MAX_BYTES) {
  for (const type of types) {
    for (const quality of QUALITIES) {
      const blob = await encode(type, quality);
      if (blob?.type !== type) break;
      if (blob.size <= limit) return blob;
    }
  }
  return null;
}

// Whether this browser writes WebP, learnt from the first preview.
let webp;

// `source` drawn at the size `kind` (preview or screen) asks for and encoded
// within its limit, or null.
async function render(source, sourceWidth, sourceHeight, kind = 'preview') {
  const { side, limit } = SIZES[kind];
  const { width, height } = previewSize(sourceWidth, sourceHeight, side);
  let canvas;
  let encode;
  if (typeof OffscreenCanvas === 'function') {
    canvas = new OffscreenCanvas(width, height);
    encode = (type, quality) => canvas.convertToBlob({ type, quality });
  } else {
    canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    encode = (type, quality) => new Promise((resolve) => canvas.toBlob(resolve, type, quality));
  }
  const g = canvas.getContext('2d');
  g.fillStyle = '#fff'; // under transparent pixels, which JPEG cannot keep
  g.fillRect(0, 0, width, height);
  g.imageSmoothingQuality = 'high';
  g.drawImage(source, 0, 0, width, height);
  const learning = async (type, quality) => {
    const blob = await encode(type, quality);
    if (type === 'image/webp') webp = blob?.type === type;
    return blob;
  };
  return encodeWithin(learning, webp === false ? ['image/jpeg'] : ['image/webp', 'image/jpeg'], limit);
}

// The pictures `kinds` of a photo, from one decoding.
async function photoPictures(file, kinds) {
  const bitmap = await createImageBitmap(file, { imageOrientation: 'from-image' });
  try {
    const out = {};
    for (const kind of kinds) out[kind] = await render(bitmap, bitmap.width, bitmap.height, kind);
    return out;
  } finally {
    bitmap.close();
  }
}

// A frame about one second in, or from the middle of a shorter video.
function videoPreview(file) {
  return new Promise((resolve, reject) => {
    const video = document.createElement('video');
    const url = URL.createObjectURL(file);
    const end = (settle, value) => {
      clearTimeout(timer);
      video.onloadedmetadata = video.onseeked = video.onerror = null;
      video.removeAttribute('src');
      video.load();
      URL.revokeObjectURL(url);
      settle(value);
    };
    const timer = setTimeout(() => end(reject, new Error('no frame in time')), VIDEO_TIMEOUT_MS);
    video.muted = true;
    video.playsInline = true;
    video.preload = 'auto';
    video.onerror = () => end(reject, new Error('cannot decode'));
    video.onloadedmetadata = () => {
      const d = video.duration;
      // Recorded WebM often reports no duration (Infinity) until read through.
      video.currentTime = Number.isFinite(d) && d < 2 ? d / 2 : 1;
    };
    video.onseeked = () => {
      if (!video.videoWidth || !video.videoHeight) return end(reject, new Error('no picture'));
      render(video, video.videoWidth, video.videoHeight).then(
        (blob) => end(resolve, blob),
        (err) => end(reject, err),
      );
    };
    video.src = url;
  });
}

// The pictures `kinds` ("preview", and "screen" for a photo) of `file` (of
// media type `type`): { preview, screen }, each a Blob or missing.
export async function makePictures(file, type, kinds) {
  try {
    if (type.startsWith('image/')) return typeof createImageBitmap === 'function' ? await photoPictures(file, kinds) : {};
    if (type.startsWith('video/') && kinds.includes('preview')) return { preview: await videoPreview(file) };
  } catch {
    // not decodable here: no pictures
  }
  return {};
}

// The upload's id: the last path segment of its tus address.
export function uploadIdOf(uploadUrl) {
  if (typeof uploadUrl !== 'string') return null;
  try {
    const id = new URL(uploadUrl, 'http://x/').pathname.split('/').filter(Boolean).pop();
    return id ? decodeURIComponent(id) : null;
  } catch {
    return null;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Until the page has nothing else to do. While uploads keep a slow phone's
// main thread busy, previews wait for them.
function idle() {
  if (typeof requestIdleCallback !== 'function') return sleep(50);
  return new Promise((resolve) => requestIdleCallback(() => resolve()));
}

// Sends one preview (or screen copy: `kind`), retrying as the server's
// answer asks. Resolves to whether it was stored.
export async function sendPreview(token, uploadId, blob, { put = putPreview, wait = sleep, kind = 'preview' } = {}) {
  let failures = 0;
  let limited = 0;
  for (;;) {
    const res = await put(token, uploadId, blob, kind);
    const status = res?.status ?? 0;
    if (status >= 200 && status < 300) return true;
    if (status === 429) {
      if (++limited > RATE_LIMIT_TRIES) return false;
      await wait(Math.min(Math.max(res.retryAfter ?? RATE_LIMIT_WAIT_S, 1), 300) * 1000);
    } else if (status === 0 || status === 404 || status >= 500) {
      if (failures >= RETRY_DELAYS_MS.length) return false;
      await wait(RETRY_DELAYS_MS[failures++]);
    } else {
      return false; // 401, 413, 415: asking again will not help
    }
  }
}

// The guest's preview queue. `add` hands it a picked file, `uploaded` the
// file's tus address once the upload has one, `completed` once the upload
// is complete; a preview goes out when both the picture and the id are
// there, a photo's screen copy once its upload is complete. Pictures are
// made, and sent, one at a time.
export function createPreviews(
  token,
  { make = makePictures, send = (t, id, blob, kind) => sendPreview(t, id, blob, { kind }), whenIdle = idle } = {},
) {
  // Queue file id -> { file, type, photo, uploadId, complete, made: Set of
  // kinds made or given up, preview }; kept once done, so that a file's
  // pictures are made once.
  const jobs = new Map();
  const toMake = [];
  const toSend = []; // [job, kind, blob]
  let making = false;
  let sending = false;
  let stopped = false;

  // The pictures of `job` that can be made now.
  const due = (job) =>
    ['preview', 'screen'].filter((k) => !job.made.has(k) && (k === 'preview' || (job.photo && job.complete)));
  const wanted = (job) => (job.photo ? 2 : 1) > job.made.size;

  function queueMake(fileId) {
    if (!toMake.includes(fileId)) toMake.push(fileId);
    makeAll();
  }

  async function makeAll() {
    if (making) return;
    making = true;
    while (!stopped && toMake.length > 0) {
      await whenIdle();
      const fileId = toMake.shift();
      const job = jobs.get(fileId);
      const kinds = job ? due(job) : [];
      if (kinds.length === 0) continue;
      const made = await make(job.file, job.type, kinds);
      for (const kind of kinds) job.made.add(kind);
      // A photo the browser cannot decode gets no screen copy either.
      if (job.photo && kinds.includes('preview') && !made.preview) job.made.add('screen');
      if (!wanted(job)) job.file = null;
      if (made.preview) {
        job.preview = made.preview;
        if (job.uploadId) queueSend(job, 'preview', made.preview);
      }
      if (made.screen) queueSend(job, 'screen', made.screen);
    }
    making = false;
  }

  async function sendAll() {
    if (sending) return;
    sending = true;
    while (!stopped && toSend.length > 0) {
      const [job, kind, blob] = toSend.shift();
      await send(token, job.uploadId, blob, kind);
      if (kind === 'preview') job.preview = null;
    }
    sending = false;
  }

  function queueSend(job, kind, blob) {
    toSend.push([job, kind, blob]);
    sendAll();
  }

  return {
    add(fileId, file, type) {
      if (stopped || jobs.has(fileId) || !/^(image|video)\//.test(type)) return;
      jobs.set(fileId, {
        file,
        type,
        photo: type.startsWith('image/'),
        uploadId: null,
        complete: false,
        made: new Set(),
        preview: null,
      });
      queueMake(fileId);
    },

    // Called on every progress report: cheap when nothing changed.
    uploaded(fileId, uploadUrl) {
      const job = jobs.get(fileId);
      if (!job || job.uploadUrl === uploadUrl) return;
      job.uploadUrl = uploadUrl;
      const uploadId = uploadIdOf(uploadUrl);
      if (!uploadId || job.uploadId === uploadId) return;
      // A restored upload's old address may give way to a new upload.
      const first = job.uploadId === null;
      job.uploadId = uploadId;
      if (first && job.preview) queueSend(job, 'preview', job.preview);
    },

    // The upload of `fileId`, at `uploadUrl`, is complete.
    completed(fileId, uploadUrl) {
      this.uploaded(fileId, uploadUrl);
      const job = jobs.get(fileId);
      if (!job || job.complete || !job.uploadId) return;
      job.complete = true;
      if (due(job).length > 0) queueMake(fileId);
    },

    stop() {
      stopped = true;
      jobs.clear();
    },
  };
}
