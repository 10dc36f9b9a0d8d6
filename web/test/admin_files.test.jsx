import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { AdminPage, DiskWarning } from '../src/admin/AdminPage.jsx';
import { VIEW_KEY } from '../src/admin/GuestFiles.jsx';
import { dropRoot, freshRoot } from './mount.js';

const reply = (body) => new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
const GB = 1024 ** 3;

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
  hasPreview: false,
  ...more,
});
// The server's answer, deliberately out of order: the screen sorts.
const FILES = [
  file('middle', '2026-05-01T10:05:00Z'),
  file('running', '2026-05-01T10:09:00Z', { status: 'uploading', size: 10 * 1024 * 1024, bytesReceived: 1536 * 1024 }),
  file('oldest', '2026-05-01T10:00:00Z', { originalFilename: `${'a-very-long-name-'.repeat(10)}.jpg` }),
  file('failed', '2026-05-01T10:07:00Z', { status: 'failed', size: 2048, bytesReceived: 100 }),
];
const STATS = { totalGuests: 1, totalFiles: 3, totalBytes: 3000, exportUpto: 7, diskFreeBytes: 500 * GB, diskTotalBytes: 1000 * GB };

describe("the admin screen's files of a guest", () => {
  let root;
  let files;
  beforeEach(() => {
    files = FILES;
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url) => {
        const path = String(url);
        if (path.endsWith('/stats')) return reply(STATS);
        if (path.endsWith('/guests')) return reply([DANA]);
        if (path.endsWith('/guests/g1/files')) return reply(files);
        return reply({ ok: true });
      }),
    );
    root = freshRoot();
  });
  afterEach(() => dropRoot(root));

  const $ = (sel) => root.querySelector(sel);
  const $$ = (sel) => [...root.querySelectorAll(sel)];
  async function click(el) {
    await act(async () => {
      el.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    });
  }
  const button = (text) => $$('button').find((b) => b.textContent === text);

  // Signs in by the stored session and selects Dana.
  async function openDana() {
    await act(async () => {
      render(<AdminPage />, root);
    });
    await vi.waitFor(() => expect($('tr.guest-row')).not.toBeNull());
    await click($('tr.guest-row'));
    await vi.waitFor(() => expect($('.view-switch')).not.toBeNull());
    await act(async () => {});
  }
  const view = () => ($('table.file-table') ? 'list' : $('.file-grid') ? 'gallery' : null);
  const pressed = () => $$('.view-switch button').map((b) => `${b.textContent}:${b.getAttribute('aria-pressed')}`);

  it('lists the files newest first, with their size, status and a download of each completed one', async () => {
    await openDana();
    expect(view()).toBe('list');
    expect(pressed()).toEqual(['List:true', 'Gallery:false']);
    expect($$('table.file-table th').map((th) => th.textContent)).toEqual(['Filename', 'Size', 'Status', '']);
    const rows = $$('table.file-table tbody tr').map((tr) => [...tr.cells].map((td) => td.textContent));
    expect(rows).toEqual([
      ['running.jpg', '1.5 MB', 'uploading (1.5 MB)', ''],
      ['failed.jpg', '2 KB', 'failed', ''],
      ['middle.jpg', '1000 B', 'completed', 'Download'],
      [FILES[2].originalFilename, '1000 B', 'completed', 'Download'],
    ]);
    const links = $$('table.file-table a').map((a) => a.getAttribute('href'));
    expect(links).toEqual(['/api/admin/files/middle/download', '/api/admin/files/oldest/download']);
    // The long name is cut by the style sheet; the whole of it is its title.
    const name = $$('.file-cell-name')[3];
    expect(name.getAttribute('title')).toBe(FILES[2].originalFilename);
  });

  it('says so in a row when the guest has no files', async () => {
    files = [];
    await openDana();
    expect($$('table.file-table tbody tr').map((tr) => tr.textContent)).toEqual(['No files yet']);
  });

  it.each([
    ['no file has a preview, nothing chosen', null, false, 'list'],
    ['some file has a preview, nothing chosen', null, true, 'gallery'],
    ['the list chosen before', 'list', true, 'list'],
    ['the gallery chosen before', 'gallery', false, 'gallery'],
    ['an unknown stored value', 'tiles', true, 'gallery'],
  ])('opens on the right view: %s', async (_, stored, preview, expected) => {
    if (stored) localStorage.setItem(VIEW_KEY, stored);
    files = FILES.map((f, i) => ({ ...f, hasPreview: preview && i === 2 }));
    await openDana();
    expect(view()).toBe(expected);
  });

  it('switches views and remembers the choice for the next visit', async () => {
    await openDana();
    await click(button('Gallery'));
    expect(view()).toBe('gallery');
    expect(pressed()).toEqual(['List:false', 'Gallery:true']);
    expect(localStorage.getItem(VIEW_KEY)).toBe('gallery');
    // The gallery shows the same order.
    expect($$('.tile-name').map((t) => t.textContent)).toEqual(['running.jpg', 'failed.jpg', 'middle.jpg', FILES[2].originalFilename]);

    render(null, root);
    await openDana();
    expect(view()).toBe('gallery');
    await click(button('List'));
    expect(localStorage.getItem(VIEW_KEY)).toBe('list');
    expect(view()).toBe('list');
  });

  it("names whose files the guest's download holds and leaves the event-wide one as it was", async () => {
    await openDana();
    const texts = $$('a[download]').map((a) => [a.textContent, a.getAttribute('href')]);
    expect(texts).toEqual([
      ['Download all (3 files, 2.9 KB)', '/api/admin/export.zip?upto=7'],
      ["Download Dana's files", '/api/admin/guests/g1/export.zip?upto=7'],
    ]);
  });

  it('keeps each preview image across refreshes of the list, at its plain address', async () => {
    files = FILES.map((f) => ({ ...f, hasPreview: true }));
    await openDana();
    const before = $$('.tile-thumb img');
    expect(before.map((img) => img.getAttribute('src'))).toEqual([
      '/api/admin/files/running/preview',
      '/api/admin/files/failed/preview',
      '/api/admin/files/middle/preview',
      '/api/admin/files/oldest/preview',
    ]);
    // Selecting the guest again asks for a new list of the same files, as
    // the refresh does.
    files = files.map((f) => ({ ...f }));
    const asked = fetch.mock.calls.length;
    await click($('tr.guest-row'));
    await vi.waitFor(() => expect(fetch.mock.calls.length).toBeGreaterThan(asked));
    await act(async () => {});
    const after = $$('.tile-thumb img');
    expect(after).toHaveLength(4);
    after.forEach((img, i) => expect(img).toBe(before[i]));
    expect(after.map((img) => img.getAttribute('src'))).toEqual(before.map((img) => img.getAttribute('src')));
  });

  describe('the full view', () => {
    async function openFull(name) {
      files = [
        file('p4', '2026-05-01T10:04:00Z', { mime: 'video/webm' }),
        file('p3', '2026-05-01T10:03:00Z', { status: 'uploading' }),
        file('p2', '2026-05-01T10:02:00Z', { mime: 'application/pdf' }),
        file('p1', '2026-05-01T10:01:00Z'),
      ];
      localStorage.setItem(VIEW_KEY, 'gallery');
      await openDana();
      await click($(`button.tile-thumb[aria-label="Open ${name}"]`));
    }
    const shown = () => $('[role=dialog]')?.getAttribute('aria-label') ?? null;
    const steps = () => ['Previous', 'Next'].map((label) => $(`[role=dialog] button[aria-label=${label}]`).disabled);
    async function key(k, target = document) {
      await act(async () => {
        target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
      });
    }

    it('steps through the completed files with its buttons, in the order shown', async () => {
      await openFull('p4.jpg');
      expect(shown()).toBe('p4.jpg');
      expect(steps()).toEqual([true, false]);
      await click($('[role=dialog] button[aria-label=Next]'));
      // The upload still running has no full view: it is stepped over.
      expect(shown()).toBe('p2.jpg');
      expect($('[role=dialog]').textContent).toContain('No view for this type of file.');
      expect(steps()).toEqual([false, false]);
      await click($('[role=dialog] button[aria-label=Next]'));
      expect(shown()).toBe('p1.jpg');
      expect($('[role=dialog] img').getAttribute('src')).toBe('/api/admin/files/p1/view');
      expect(steps()).toEqual([false, true]);
      await click($('[role=dialog] button[aria-label=Previous]'));
      expect(shown()).toBe('p2.jpg');
    });

    it('steps with the Left and Right keys, stops at the ends and closes with Escape', async () => {
      await openFull('p2.jpg');
      const seq = [];
      for (const k of ['ArrowRight', 'ArrowRight', 'ArrowLeft', 'ArrowLeft', 'ArrowLeft']) {
        await key(k);
        seq.push(shown());
      }
      expect(seq).toEqual(['p1.jpg', 'p1.jpg', 'p2.jpg', 'p4.jpg', 'p4.jpg']);
      // A focused video player keeps the arrow keys for seeking.
      await key('ArrowRight', $('[role=dialog] video'));
      expect(shown()).toBe('p4.jpg');
      await key('Escape');
      expect(shown()).toBeNull();
    });
  });
});

describe('the disk warning', () => {
  let root;
  beforeEach(() => {
    root = freshRoot();
  });
  afterEach(() => dropRoot(root));

  it.each([
    [
      'approaching the reserve',
      12 * GB,
      '12 GB left. New uploads will be refused when less than 5 GB is free: download the files and make room.',
    ],
    [
      'at the reserve',
      5 * GB,
      '5 GB left. Free space is below the reserve of 5 GB: new uploads are being refused now. Free some space on this PC.',
    ],
    [
      'below the reserve',
      1.5 * GB,
      '1.5 GB left. Free space is below the reserve of 5 GB: new uploads are being refused now. Free some space on this PC.',
    ],
  ])('%s', (_, free, text) => {
    act(() => render(<DiskWarning stats={{ diskFreeBytes: free, diskReserveBytes: 5 * GB, diskTotalBytes: 100 * GB }} />, root));
    expect(root.querySelector('p').textContent).toBe(text);
  });
});
