import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { AdminPage } from '../src/admin/AdminPage.jsx';
import { VIEW_KEY } from '../src/admin/GuestFiles.jsx';
import { dropRoot, freshRoot } from './mount.js';

const reply = (body, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

const DANA = { id: 'g1', displayName: 'Dana', folderName: 'Dana', fileCount: 3, totalBytes: 3000, lastSeenAt: '', createdAt: '' };
const file = (id, createdAt, more = {}) => ({
  id,
  originalFilename: `${id}.jpg`,
  size: 1000,
  mime: 'image/jpeg',
  status: 'completed',
  bytesReceived: 1000,
  createdAt,
  hidden: false,
  hasPreview: true,
  hasScreen: false,
  approved: true,
  likes: 0,
  ...more,
});
const STATS = { totalGuests: 1, totalFiles: 3, totalBytes: 3000, exportUpto: 7, diskFreeBytes: 1, diskTotalBytes: 2 };

describe("the admin screen's album switches and approvals", () => {
  let root;
  let server; // what the stubbed server holds and was asked
  beforeEach(() => {
    root = freshRoot();
    localStorage.setItem(VIEW_KEY, 'gallery');
    server = {
      settings: { album: 'off', approveFirst: false },
      refuse: false,
      files: [
        file('old', '2026-05-01T10:00:00Z', { likes: 5 }),
        file('new', '2026-05-01T10:09:00Z', { likes: 1, hasScreen: true }),
        file('mid', '2026-05-01T10:05:00Z', { likes: 5 }),
      ],
      pending: [
        file('p1', '2026-05-01T11:00:00Z', { approved: false, guestName: 'Dana', guestId: 'g1' }),
        file('p2', '2026-05-01T11:01:00Z', { approved: false, guestName: 'Sam', guestId: 'g2', hidden: true }),
        file('p3', '2026-05-01T11:02:00Z', { approved: false, guestName: 'Sam', guestId: 'g2' }),
      ],
      calls: [],
    };
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url, init = {}) => {
        const path = String(url);
        const method = init.method ?? 'GET';
        if (method !== 'GET') server.calls.push(`${method} ${path}${init.body ? ` ${init.body}` : ''}`);
        if (path.endsWith('/stats')) return reply(STATS);
        if (path.endsWith('/guests')) return reply([DANA]);
        if (path.endsWith('/guests/g1/files')) return reply(server.files);
        if (path === '/api/admin/settings') {
          if (method === 'GET') return reply(server.settings);
          if (server.refuse) return reply({ error: 'invalid settings' }, 400);
          server.settings = JSON.parse(init.body);
          return reply(server.settings);
        }
        if (path === '/api/admin/files?status=pending') return reply({ items: server.pending, count: server.pending.length });
        const approved = /^\/api\/admin\/files\/(\w+)\/approve$/.exec(path);
        if (approved) {
          server.pending = server.pending.filter((f) => f.id !== approved[1]);
          return new Response(null, { status: 204 });
        }
        return new Response(null, { status: 204 });
      }),
    );
  });
  afterEach(() => dropRoot(root));

  const $ = (sel) => root.querySelector(sel);
  const $$ = (sel) => [...root.querySelectorAll(sel)];
  const button = (text) => $$('button').find((b) => b.textContent === text);
  async function click(el) {
    await act(async () => {
      el.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    });
  }
  async function open() {
    await act(async () => {
      render(<AdminPage />, root);
    });
    await vi.waitFor(() => expect($('.settings-card')).not.toBeNull());
  }
  const choices = () =>
    $$('.settings-card input').map((i) => `${i.value}:${i.checked}${i.disabled ? ':disabled' : ''}`);

  it('shows the album setting and saves each change at once; a refused change goes back', async () => {
    await open();
    expect($('.settings-card h2').textContent).toBe('Album for guests');
    expect($$('.settings-choice').map((c) => c.textContent)).toEqual([
      'offGuests see only their upload screen.',
      'ownEach guest sees an album of the photos and videos they sent.',
      "allEach guest sees everyone's photos and videos, and can like and download them.",
    ]);
    expect(choices()).toEqual(['off:true', 'own:false', 'all:false', 'on:false']);
    expect($('.settings-check').textContent).toContain('Show new files only after I approve them');

    await click($('.settings-card input[value=all]'));
    await vi.waitFor(() => expect(choices()).toEqual(['off:false', 'own:false', 'all:true', 'on:false']));
    await click($('.settings-check input'));
    await vi.waitFor(() => expect(choices()).toEqual(['off:false', 'own:false', 'all:true', 'on:true']));
    expect(server.calls).toEqual([
      'PUT /api/admin/settings {"album":"all","approveFirst":false}',
      'PUT /api/admin/settings {"album":"all","approveFirst":true}',
    ]);

    server.refuse = true;
    await click($('.settings-card input[value=own]'));
    await vi.waitFor(() => expect($('.settings-card [role=alert]')).not.toBeNull());
    expect(choices()).toEqual(['off:false', 'own:false', 'all:true', 'on:true']);
  });

  it('sorts a guest\'s files by their likes, newest first among equals, and shows the counts', async () => {
    await open();
    await click($('tr.guest-row'));
    await vi.waitFor(() => expect($('.file-grid')).not.toBeNull());
    const names = () => $$('.tile-name').map((t) => t.textContent);
    expect(names()).toEqual(['new.jpg', 'mid.jpg', 'old.jpg']);
    await click(button('Most liked'));
    expect(names()).toEqual(['mid.jpg', 'old.jpg', 'new.jpg']);
    expect($$('.tile .likes').map((l) => l.textContent)).toEqual(['♥ 5', '♥ 5', '♥ 1']);
    // The full view shows the copy at screen size where there is one.
    await click($('button.tile-thumb[aria-label="Open new.jpg"]'));
    expect($('[role=dialog] img').getAttribute('src')).toBe('/api/admin/files/new/screen');
    await click($('[role=dialog] button[aria-label=Previous]'));
    expect($('[role=dialog] img').getAttribute('src')).toBe('/api/admin/files/old/view');
  });

  it('lists what waits for approval, across the guests, and approves each or all shown', async () => {
    await open();
    const filter = await vi.waitFor(() => {
      const b = $$('.pending-filter button')[0];
      expect(b).toBeDefined();
      return b;
    });
    // The hidden one is not waiting for anything.
    expect(filter.textContent).toBe('Waiting for approval (2)');
    await click(filter);
    expect($('.panel:last-child h2').textContent).toBe('Waiting for approval');
    expect($$('.tile-guest').map((t) => t.textContent)).toEqual(['Sam', 'Dana']);
    expect($$('.tile-answers').map((t) => t.textContent)).toEqual(['ApproveHide', 'ApproveHide']);

    await click($$('.tile-answers button')[2]); // Approve Dana's
    await vi.waitFor(() => expect(filter.textContent).toBe('Waiting for approval (1)'));
    expect(server.calls).toEqual(['POST /api/admin/files/p1/approve']);

    await click(button('Approve all shown'));
    await vi.waitFor(() => expect(root.textContent).toContain('Nothing is waiting for approval'));
    expect(server.calls).toEqual(['POST /api/admin/files/p1/approve', 'POST /api/admin/files/p3/approve']);
  });
});
