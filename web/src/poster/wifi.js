// The venue Wi-Fi as the poster's first QR code: the text phone cameras
// read as "join this network". The host types it on the poster page; it is
// kept in this browser only and never sent to the server.

export const WIFI_KEY = 'quenara_poster_wifi';

// In the name and password a backslash, ";", ",", ":" and '"' are escaped
// with a backslash; a network without a password is "nopass". An empty
// name gives "" (no code).
export function wifiQrText(name, password) {
  if (!name) return '';
  const esc = (s) => s.replace(/[\\;,:"]/g, '\\$&');
  return password ? `WIFI:T:WPA;S:${esc(name)};P:${esc(password)};;` : `WIFI:T:nopass;S:${esc(name)};;`;
}

export function storedWifi() {
  try {
    const v = JSON.parse(localStorage.getItem(WIFI_KEY));
    return { name: String(v?.name ?? ''), password: String(v?.password ?? '') };
  } catch {
    return { name: '', password: '' };
  }
}

export function rememberWifi(wifi) {
  try {
    localStorage.setItem(WIFI_KEY, JSON.stringify(wifi));
  } catch {
    // kept for this visit only
  }
}
