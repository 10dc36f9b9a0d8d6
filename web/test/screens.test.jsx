import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { App } from '../src/app.jsx';
import { dropRoot, freshRoot } from './mount.js';

// The screen drawn for an address, by the router the page really uses.
describe('screen choice', () => {
  let root;
  beforeEach(() => {
    // Calls never answer: only each screen's first drawing is looked at.
    vi.stubGlobal('fetch', vi.fn(() => new Promise(() => {})));
    root = freshRoot();
  });
  afterEach(() => dropRoot(root));

  // The host's screens are chunks of their own, drawn once they are in.
  async function screenAt(path, drawn = true) {
    history.replaceState(null, '', path);
    act(() => render(<App />, root));
    if (drawn) await vi.waitFor(() => expect(root.innerHTML).not.toBe(''));
    if (root.querySelector('.guest-screen')) return 'guest';
    if (root.querySelector('.admin-screen')) return 'admin';
    if (root.querySelector('.slideshow-screen')) return 'slideshow';
    if (root.querySelector('.poster-screen')) return 'poster';
    return root.innerHTML === '' ? 'nothing' : root.innerHTML;
  }

  it.each([
    ['/', 'guest'],
    ['/admin', 'admin'],
    ['/Admin', 'admin'],
    ['/admin/', 'admin'],
    ['/ADMIN/', 'admin'],
    ['/slideshow', 'slideshow'],
    ['/slideshow/?interval=10', 'slideshow'],
    ['/poster', 'poster'],
    ['/poster/', 'poster'],
    ['/admin/guests', 'nothing'],
    ['/guest', 'nothing'],
    ['/index.html', 'nothing'],
  ])('%s draws %s', async (path, screen) => {
    expect(await screenAt(path, screen !== 'nothing')).toBe(screen);
  });

  it('sets the direction and language on each screen, not on the page', async () => {
    localStorage.setItem('quenara_guest_token', 'stored'); // its lookup never ends
    await screenAt('/');
    const guest = root.querySelector('.guest-screen');
    expect(guest.getAttribute('dir')).toBe('rtl');
    expect(guest.textContent).toBe('در حال بارگذاری…');
    await screenAt('/admin');
    const admin = root.querySelector('.admin-screen');
    expect(admin.getAttribute('dir')).toBe('ltr');
    expect(admin.getAttribute('lang')).toBe('en');
    expect(admin.textContent).toContain('Organizer Login');
  });
});
