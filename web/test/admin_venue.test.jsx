import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { AdminPage } from '../src/admin/AdminPage.jsx';
import { dropRoot, freshRoot } from './mount.js';

const reply = (body) => new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
const BASE = {
  guestUrl: 'http://localhost:8080/',
  lanUrls: ['http://192.168.1.20:8080/', 'http://172.20.0.1:8080/'],
  totalGuests: 0,
  totalFiles: 0,
  totalBytes: 0,
  activeUploads: 0,
  diskFreeBytes: 5e10,
  diskTotalBytes: 1e11,
};
const BLOCKED =
  "Windows Firewall blocks phones on Hall Wi-Fi (public network): run Allow-Phones.cmd in the program's folder, or set this network to Private.";
const ISOLATION =
  "Guest and venue Wi-Fi often keep devices apart (client isolation): use a network where devices can reach each other, such as your own travel router or this PC's mobile hotspot";
const STAY = 'If a phone says the Wi-Fi has no internet, choose to stay connected';
const wifi = (state) => [
  { address: '172.20.0.1', network: 'vEthernet', category: 'public', state: 'open' },
  { address: '192.168.1.20', network: 'Hall Wi-Fi', category: 'public', state },
];
const NO_PHONE = { lastTenMinutes: 0, firstSeenAt: null };

// The admin screen's notices for the statistics the server reports.
describe("the admin screen's venue notices", () => {
  let root;
  let stats;
  beforeEach(() => {
    vi.stubGlobal('fetch', vi.fn(async (url) => reply(String(url).endsWith('/stats') ? stats : [])));
    root = freshRoot();
  });
  afterEach(() => dropRoot(root));

  async function notices(extra) {
    stats = { ...BASE, ...extra };
    await act(async () => {
      render(<AdminPage />, root);
    });
    await vi.waitFor(() => expect(root.querySelector('.qr-card')).not.toBeNull());
    const text = (sel) => [...root.querySelectorAll(sel)].map((e) => e.textContent);
    return {
      power: text('.power-card p'),
      firewall: text('.firewall-card p'),
      checklist: text('.phones-card li'),
      title: text('.phones-card h2'),
      phones: text('.phones-line'),
    };
  }

  it.each([
    ['nothing reported', {}, {}],
    ['on mains', { power: { onBattery: false, batteryPercent: 80 } }, {}],
    ['on battery', { power: { onBattery: true, batteryPercent: 37 } }, { power: ['This PC is running on battery (37 %). Plug it in for the event.'] }],
    ['on battery, level unknown', { power: { onBattery: true, batteryPercent: null } }, { power: ['This PC is running on battery. Plug it in for the event.'] }],
    ['power unknown', { power: { onBattery: null, batteryPercent: null } }, {}],
    ['firewall open', { firewall: wifi('open') }, {}],
    ['firewall unknown', { firewall: wifi('unknown') }, {}],
    ['firewall blocking', { firewall: wifi('blocked') }, { firewall: [BLOCKED] }],
    ['one phone so far', { phones: { lastTenMinutes: 1, firstSeenAt: '2026-06-01T18:00:00Z' } }, { phones: ['1 phone in the last 10 minutes'] }],
    ['phones', { phones: { lastTenMinutes: 12, firstSeenAt: '2026-06-01T18:00:00Z' } }, { phones: ['12 phones in the last 10 minutes'] }],
    ['none lately', { phones: { lastTenMinutes: 0, firstSeenAt: '2026-06-01T18:00:00Z' } }, { phones: ['0 phones in the last 10 minutes'] }],
  ])('%s', async (_, extra, expected) => {
    const shown = await notices(extra);
    expect(shown).toEqual({ power: [], firewall: [], checklist: [], title: [], phones: [], ...expected });
  });

  it.each([
    [
      'with the network and a blocking firewall',
      { firewall: wifi('blocked') },
      [
        'The phone is on the same network as this PC: Hall Wi-Fi',
        'Or type this address on the phone: http://192.168.1.20:8080/',
        'Windows Firewall blocks phones (see above)',
        ISOLATION,
        STAY,
      ],
    ],
    [
      'with an open firewall',
      { firewall: wifi('open') },
      [
        'The phone is on the same network as this PC: Hall Wi-Fi',
        'Or type this address on the phone: http://192.168.1.20:8080/',
        'Windows Firewall lets phones in',
        ISOLATION,
        STAY,
      ],
    ],
    [
      'on a system that cannot tell',
      { firewall: [{ address: '192.168.1.20', network: null, category: null, state: 'unknown' }] },
      [
        'The phone is on the same network as this PC',
        'Or type this address on the phone: http://192.168.1.20:8080/',
        'Firewall: not known here; it must let phones reach this program',
        ISOLATION,
        STAY,
      ],
    ],
    [
      'without firewall details',
      {},
      ['The phone is on the same network as this PC', 'Or type this address on the phone: http://192.168.1.20:8080/', ISOLATION, STAY],
    ],
  ])('before the first phone, a checklist %s', async (_, extra, checklist) => {
    const shown = await notices({ phones: NO_PHONE, ...extra });
    expect(shown.title).toEqual(['No phone has reached this PC yet']);
    expect(shown.checklist).toEqual(checklist);
    expect(shown.phones).toEqual([]);
  });

  it("names the network and address of the host's chosen address", async () => {
    localStorage.setItem('quenara_guest_address', 'http://172.20.0.1:8080/');
    const shown = await notices({ phones: NO_PHONE, firewall: wifi('blocked') });
    expect(shown.checklist.slice(0, 3)).toEqual([
      'The phone is on the same network as this PC: vEthernet',
      'Or type this address on the phone: http://172.20.0.1:8080/',
      'Windows Firewall lets phones in',
    ]);
    // The red card stays about the network that blocks.
    expect(shown.firewall).toEqual([BLOCKED]);
  });

  it('links the poster from the QR card', async () => {
    await notices({});
    const link = [...root.querySelectorAll('.qr-card a')].find((a) => a.textContent === 'Print a poster');
    expect(link.getAttribute('href')).toBe('/poster');
  });
});
