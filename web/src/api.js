// Calls to the server's JSON API. Every call goes to this page's own origin
// by a relative path. Guest calls leave the credentials option at the
// browser's same-origin default; admin calls ask for cookies, since the admin
// session lives only in the server's cookie.

export const TOKEN_KEY = 'quenara_guest_token';
export const NAME_KEY = 'quenara_guest_name';

export const REGISTER_FALLBACK = 'ثبت نام انجام نشد. اتصال به سرور را بررسی کنید.';
export const REGISTER_UNEXPECTED = 'مشکلی پیش آمد. دوباره تلاش کنید.';

const JSON_HEADERS = { 'Content-Type': 'application/json' };

// The reply body as JSON, or undefined when it is not JSON.
async function readJSON(res) {
  try {
    return await res.json();
  } catch {
    return undefined;
  }
}

function readStorage(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

// Keeps the guest's token and name for the next visit. Storage that refuses
// (private modes, full quota) costs only the next visit's lookup.
function rememberGuest(guest) {
  try {
    localStorage.setItem(TOKEN_KEY, guest.token);
    localStorage.setItem(NAME_KEY, guest.displayName);
  } catch {
    // The guest stays in hand for this visit all the same.
  }
}

export function storedGuestToken() {
  return readStorage(TOKEN_KEY);
}

function isGuest(body) {
  return body !== null && typeof body === 'object' && typeof body.token === 'string' && body.token !== '';
}

// GET /api/config/public: the event message, or null on any failure.
export async function fetchEventMessage() {
  try {
    const res = await fetch('/api/config/public');
    if (!res.ok) return null;
    const body = await readJSON(res);
    return typeof body?.quenaraMessage === 'string' ? body.quenaraMessage : null;
  } catch {
    return null;
  }
}

// GET /api/guest/me: the guest that `token` names, or null on any failure
// (refusal, no connection, a reply that is not a guest).
export async function lookupGuest(token) {
  try {
    const res = await fetch('/api/guest/me', { headers: { 'X-Guest-Token': token } });
    if (!res.ok) return null;
    const body = await readJSON(res);
    if (!isGuest(body)) return null;
    rememberGuest(body);
    return body;
  } catch {
    return null;
  }
}

// GET /api/guest/files: what the server holds for the guest, newest first,
// or null on any failure.
export async function fetchMyFiles(token) {
  try {
    const res = await fetch('/api/guest/files', { headers: { 'X-Guest-Token': token } });
    if (!res.ok) return null;
    const body = await readJSON(res);
    return Array.isArray(body) ? body : null;
  } catch {
    return null;
  }
}

// POST /api/guest/register. Resolves to { guest } or { error } with the text
// to show: the server's own message, the Persian fallback when the refusal
// carries none, the browser's text when the server cannot be reached.
export async function registerGuest(displayName) {
  let res;
  try {
    res = await fetch('/api/guest/register', {
      method: 'POST',
      headers: JSON_HEADERS,
      body: JSON.stringify({ displayName }),
    });
  } catch (err) {
    return { error: err?.message || REGISTER_FALLBACK };
  }
  const body = await readJSON(res);
  if (!res.ok) {
    const message = body?.error;
    return { error: typeof message === 'string' && message !== '' ? message : REGISTER_FALLBACK };
  }
  if (!isGuest(body)) return { error: REGISTER_UNEXPECTED };
  rememberGuest(body);
  return { guest: body };
}

// Admin calls resolve to { status, body } for any reply and to null when the
// server cannot be reached.
async function adminCall(path, init = {}) {
  try {
    const res = await fetch(path, { ...init, credentials: 'include' });
    return { status: res.status, ok: res.ok, body: await readJSON(res) };
  } catch {
    return null;
  }
}

export const fetchStats = () => adminCall('/api/admin/stats');
export const fetchGuests = () => adminCall('/api/admin/guests');
export const fetchGuestFiles = (guestId) =>
  adminCall(`/api/admin/guests/${encodeURIComponent(guestId)}/files`);
export const login = (password) =>
  adminCall('/api/admin/login', { method: 'POST', headers: JSON_HEADERS, body: JSON.stringify({ password }) });
export const logout = () => adminCall('/api/admin/logout', { method: 'POST' });
const filePath = (fileId) => `/api/admin/files/${encodeURIComponent(fileId)}`;
export const setHidden = (fileId, hidden) =>
  adminCall(`${filePath(fileId)}/${hidden ? 'hide' : 'unhide'}`, { method: 'POST' });
export const approveFile = (fileId) => adminCall(`${filePath(fileId)}/approve`, { method: 'POST' });
// Every file waiting for the host's approval, across the guests:
// { items, count }.
export const fetchPending = () => adminCall('/api/admin/files?status=pending');
export const fetchSettings = () => adminCall('/api/admin/settings');
export const saveSettings = (settings) =>
  adminCall('/api/admin/settings', { method: 'PUT', headers: JSON_HEADERS, body: JSON.stringify(settings) });
export const fetchFeed = (after, limit) =>
  adminCall(`/api/admin/feed?${after === undefined ? '' : `after=${encodeURIComponent(after)}&`}limit=${limit}`);

export const downloadPath = (fileId) => `${filePath(fileId)}/download`;
// The file inline, with its sniffed type; answers byte ranges, so videos seek.
export const viewPath = (fileId) => `${filePath(fileId)}/view`;
export const previewPath = (fileId) => `${filePath(fileId)}/preview`;
// The copy at screen size that the guest's phone made of a photo.
export const screenPath = (fileId) => `${filePath(fileId)}/screen`;

// PUT /api/guest/uploads/{id}/preview (or `/screen`, with `kind`):
// { status, retryAfter } (seconds, when the server names them), or null when
// the server cannot be reached.
export async function putPreview(token, uploadId, blob, kind = 'preview') {
  try {
    const res = await fetch(`/api/guest/uploads/${encodeURIComponent(uploadId)}/${kind}`, {
      method: 'PUT',
      headers: { 'X-Guest-Token': token, 'Content-Type': blob.type },
      body: blob,
    });
    const retryAfter = Number.parseInt(res.headers.get('Retry-After') ?? '', 10);
    return { status: res.status, retryAfter: Number.isNaN(retryAfter) ? undefined : retryAfter };
  } catch {
    return null;
  }
}

// The archive of every completed file (or one guest's), fixed at the
// completion sequence `upto` so that a resumed download gets the same bytes.
export function exportPath(upto, guestId) {
  const base = guestId === undefined ? '/api/admin/export.zip' : `/api/admin/guests/${encodeURIComponent(guestId)}/export.zip`;
  return Number.isInteger(upto) && upto >= 0 ? `${base}?upto=${upto}` : base;
}

// The guest's album. Its calls resolve to { status, ok, body } for any reply
// and to null when the server cannot be reached.
async function guestCall(token, path, init = {}) {
  try {
    const res = await fetch(path, { ...init, headers: { 'X-Guest-Token': token } });
    return { status: res.status, ok: res.ok, body: await readJSON(res) };
  } catch {
    return null;
  }
}

// GET /api/guest/album: a page of it, newest first, after the cursor `after`
// (from the start when undefined).
export const fetchAlbum = (token, after, limit) =>
  guestCall(token, `/api/guest/album?${after == null ? '' : `after=${encodeURIComponent(after)}&`}limit=${limit}`);
const guestFilePath = (fileId) => `/api/guest/files/${encodeURIComponent(fileId)}`;
export const setLike = (token, fileId, liked) =>
  guestCall(token, `${guestFilePath(fileId)}/like`, { method: liked ? 'PUT' : 'DELETE' });

// A picture or file of the album (`kind`: preview, screen or original),
// fetched with the guest's token, which an address alone cannot carry:
// { blob, name } (the name the server gives a download, if any), or null.
// `onProgress(received, total)` follows a long one.
export async function fetchGuestFile(token, path, { signal, onProgress } = {}) {
  try {
    const res = await fetch(path, { headers: { 'X-Guest-Token': token }, signal });
    if (!res.ok) return null;
    const name = fileNameOf(res.headers.get('Content-Disposition'));
    const total = Number(res.headers.get('Content-Length')) || 0;
    if (!onProgress || !res.body) return { blob: await res.blob(), name };
    const parts = [];
    let received = 0;
    const reader = res.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(value);
      received += value.length;
      onProgress(received, total);
    }
    return { blob: new Blob(parts, { type: res.headers.get('Content-Type') || '' }), name };
  } catch {
    return null;
  }
}

export const guestFilePathOf = (fileId, kind) => `${guestFilePath(fileId)}/${kind}`;
export const GUEST_EXPORT_PATH = '/api/guest/export.zip';

// A header's text as the browser gives it (one character per byte) read as
// the UTF-8 the server writes.
function utf8Of(text) {
  if (!/^[\0-\xff]*$/.test(text)) return text;
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(Uint8Array.from(text, (c) => c.charCodeAt(0)));
  } catch {
    return text;
  }
}

// The file name of a Content-Disposition header: its UTF-8 `filename*`, else
// its plain `filename`; '' when it names none.
export function fileNameOf(header) {
  if (typeof header !== 'string') return '';
  const extended = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(header);
  if (extended) {
    try {
      return decodeURIComponent(extended[1].trim());
    } catch {
      // a broken escape: the plain name, if there is one
    }
  }
  const plain = /filename\s*=\s*("((?:[^"\\]|\\.)*)"|[^;]+)/i.exec(header);
  if (!plain) return '';
  return utf8Of(plain[2] !== undefined ? plain[2].replace(/\\(.)/g, '$1') : plain[1].trim());
}
