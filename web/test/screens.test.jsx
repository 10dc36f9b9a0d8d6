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

  function screenAt(path) {
    history.replaceState(null, '', path);
    act(() => render(<App />, root));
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
  ])('%s draws %s', (path, screen) => {
    expect(screenAt(path)).toBe(screen);
  });

  it('sets the direction and language on each screen, not on the page', () => {
    localStorage.setItem('quenara_guest_token', 'stored'); // its lookup never ends
    screenAt('/');
    const guest = root.querySelector('.guest-screen');
    expect(guest.getAttribute('dir')).toBe('rtl');
    expect(guest.textContent).toBe('در حال بارگذاری…');
    screenAt('/admin');
    const admin = root.querySelector('.admin-screen');
    expect(admin.getAttribute('dir')).toBe('ltr');
    expect(admin.getAttribute('lang')).toBe('en');
    expect(admin.textContent).toContain('Organizer Login');
  });
});
