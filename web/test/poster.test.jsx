import { render } from 'preact';
import { act } from 'preact/test-utils';
import { correction, generate } from 'lean-qr';
import { toSvgPath } from 'lean-qr/extras/svg';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { PosterPage } from '../src/poster/PosterPage.jsx';
import { wifiQrText } from '../src/poster/wifi.js';
import { dropRoot, freshRoot } from './mount.js';

describe('wifiQrText', () => {
  it.each([
    ['Hall', 'secret1234', 'WIFI:T:WPA;S:Hall;P:secret1234;;'],
    ['Hall', '', 'WIFI:T:nopass;S:Hall;;'],
    ['Hall', undefined, 'WIFI:T:nopass;S:Hall;;'],
    ['', 'secret', ''],
    // Each of \ ; , : " gets a backslash, in the name and the password.
    ['a;b,c:d"e\\f', 'p;q,r:s"t\\u', 'WIFI:T:WPA;S:a\\;b\\,c\\:d\\"e\\\\f;P:p\\;q\\,r\\:s\\"t\\\\u;;'],
    ['\\;', '\\\\', 'WIFI:T:WPA;S:\\\\\\;;P:\\\\\\\\;;'],
    // Nothing else is touched: spaces, quotes of other kinds, Persian.
    [" Café 'Noor' ", 'کلمه عبور', "WIFI:T:WPA;S: Café 'Noor' ;P:کلمه عبور;;"],
  ])('%j / %j → %s', (name, password, expected) => {
    expect(wifiQrText(name, password)).toBe(expected);
  });
});

const reply = (status, body) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
const LAN = ['http://192.168.1.20:8080/', 'http://10.0.0.5:8080/'];

// The modules the QR code at `svg` draws are those of `text`.
const encodes = (svg, text) =>
  svg.querySelector('path').getAttribute('d') === toSvgPath(generate(text, { minCorrectionLevel: correction.M }));

describe('the poster page', () => {
  let root;
  let signedIn;
  beforeEach(() => {
    signedIn = true;
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url, init) => {
        if (String(url).endsWith('/login')) {
          signedIn = true;
          return reply(200, {});
        }
        return signedIn ? reply(200, { guestUrl: 'http://localhost:8080/', lanUrls: LAN }) : reply(401, { error: 'unauthorized' });
      }),
    );
    root = freshRoot();
  });
  afterEach(() => dropRoot(root));

  async function open() {
    await act(async () => {
      render(<PosterPage />, root);
    });
    await vi.waitFor(() => expect(root.querySelector('.poster-sheet, .login-card')).not.toBeNull());
  }
  const codes = () => [...root.querySelectorAll('svg.qr-code')];
  async function type(name, value) {
    const input = root.querySelector(`input[name=${name}]`);
    await act(async () => {
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }

  it('asks for the password without a session, then shows the poster', async () => {
    signedIn = false;
    await open();
    expect(root.textContent).toContain('Organizer Login');
    expect(codes()).toHaveLength(0);
    await type('password', 'pw');
    await act(async () => {
      root.querySelector('form').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    });
    await vi.waitFor(() => expect(codes()).toHaveLength(1));
  });

  it('shows the chosen guest address, and the Wi-Fi code only once the host names the network', async () => {
    localStorage.setItem('quenara_guest_address', LAN[1]);
    await open();
    expect(codes()).toHaveLength(1);
    expect(encodes(codes()[0], LAN[1])).toBe(true);
    expect(root.querySelector('.poster-address').textContent).toBe(LAN[1]);
    expect(root.querySelector('.poster-fa').textContent).toBe('برای اشتراک عکس‌هایتان اسکن کنید');
    expect(root.querySelector('.poster-en').textContent).toBe('Scan to share your photos');

    await type('wifi-name', 'Hall;1');
    expect(codes()).toHaveLength(2);
    const [wifi, address] = codes();
    expect(encodes(wifi, 'WIFI:T:nopass;S:Hall\\;1;;')).toBe(true);
    expect(encodes(address, LAN[1])).toBe(true);
    const titles = [...root.querySelectorAll('.poster-step-title span[lang=fa]')].map((s) => s.textContent);
    expect(titles).toEqual(['۱. به وای‌فای وصل شوید', '۲. صفحه را باز کنید']);

    await type('wifi-password', 'pa:ss');
    expect(encodes(codes()[0], 'WIFI:T:WPA;S:Hall\\;1;P:pa\\:ss;;')).toBe(true);

    // Kept in this browser for the next visit, never sent anywhere.
    render(null, root);
    await open();
    expect(root.querySelector('input[name=wifi-name]').value).toBe('Hall;1');
    expect(encodes(codes()[0], 'WIFI:T:WPA;S:Hall\\;1;P:pa\\:ss;;')).toBe(true);
    for (const [url, init] of fetch.mock.calls) {
      expect(`${url} ${init?.body ?? ''}`).not.toMatch(/Hall|pa:ss/);
    }
  });
});
