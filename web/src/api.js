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

export const downloadPath = (fileId) => `/api/admin/files/${encodeURIComponent(fileId)}/download`;
