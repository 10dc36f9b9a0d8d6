// The guest address that QR codes show. Phones cannot open a loopback
// address, so when the server names one (its default "localhost") the
// address of this PC on the venue network takes its place; the host's
// choice among several is kept in this browser, where the slideshow (same
// origin) finds it too.

export const ADDRESS_KEY = 'quenara_guest_address';

export function isLoopbackUrl(url) {
  let host;
  try {
    host = new URL(url).hostname.toLowerCase();
  } catch {
    return false;
  }
  return host === 'localhost' || host.endsWith('.localhost') || host === '[::1]' || /^127(\.\d{1,3}){3}$/.test(host);
}

// From the statistics' `guestUrl` and `lanUrls` and the stored choice:
// { url, loopback, choices }. `loopback` says that guestUrl is one (the
// screen warns); `choices` are the LAN addresses to pick from in that case.
export function guestAddress(stats, stored) {
  const guestUrl = typeof stats?.guestUrl === 'string' ? stats.guestUrl : '';
  if (!isLoopbackUrl(guestUrl)) return { url: guestUrl, loopback: false, choices: [] };
  const choices = Array.isArray(stats.lanUrls) ? stats.lanUrls.filter((u) => typeof u === 'string' && u !== '') : [];
  if (choices.length === 0) return { url: guestUrl, loopback: true, choices };
  return { url: choices.includes(stored) ? stored : choices[0], loopback: true, choices };
}

export function storedAddress() {
  try {
    return localStorage.getItem(ADDRESS_KEY);
  } catch {
    return null;
  }
}

export function rememberAddress(url) {
  try {
    localStorage.setItem(ADDRESS_KEY, url);
  } catch {
    // the choice holds for this visit only
  }
}
