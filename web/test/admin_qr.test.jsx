import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { AdminPage } from '../src/admin/AdminPage.jsx';
import { dropRoot, freshRoot } from './mount.js';

const reply = (body) => new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
const LAN = ['http://192.168.1.20:8080/', 'http://10.0.0.5:8080/'];

describe("the admin screen's guest QR code", () => {
  let root;
  let stats;
  beforeEach(() => {
    vi.stubGlobal('fetch', vi.fn(async (url) => reply(String(url).endsWith('/stats') ? stats : [])));
    root = freshRoot();
  });
  afterEach(() => dropRoot(root));

  async function open() {
    await act(async () => {
      render(<AdminPage />, root);
    });
    await vi.waitFor(() => expect(root.querySelector('.qr-card')).not.toBeNull());
    await act(async () => {});
    return root.querySelector('.qr-card');
  }
  const shownUrl = (card) => card.querySelector('.guest-url').textContent;

  it('offers the LAN addresses in place of localhost and remembers the choice', async () => {
    stats = { guestUrl: 'http://localhost:8080/', lanUrls: LAN };
    let card = await open();
    expect(card.textContent).toContain('Phones cannot open localhost');
    expect(shownUrl(card)).toBe(LAN[0]);
    expect(card.querySelector('svg.qr-code').getAttribute('aria-label')).toBe(LAN[0]);
    const select = card.querySelector('select');
    expect([...select.options].map((o) => o.value)).toEqual(LAN);
    await act(async () => {
      select.value = LAN[1];
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(shownUrl(card)).toBe(LAN[1]);
    expect(localStorage.getItem('quenara_guest_address')).toBe(LAN[1]);

    // A later visit shows the stored choice.
    render(null, root);
    card = await open();
    expect(shownUrl(card)).toBe(LAN[1]);
  });

  it.each([
    ['a LAN guest address', { guestUrl: 'http://party.lan:8080/', lanUrls: LAN }, 'http://party.lan:8080/', false],
    ['localhost without a LAN address', { guestUrl: 'http://localhost:8080/', lanUrls: [] }, 'http://localhost:8080/', true],
  ])('%s: shown as it is', async (_, s, url, warned) => {
    stats = s;
    const card = await open();
    expect(shownUrl(card)).toBe(url);
    expect(card.textContent.includes('Phones cannot open localhost')).toBe(warned);
    expect(card.querySelector('select')).toBeNull();
  });
});
