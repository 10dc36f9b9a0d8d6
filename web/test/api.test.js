import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  REGISTER_FALLBACK,
  fetchEventMessage,
  fetchStats,
  login,
  lookupGuest,
  registerGuest,
} from '../src/api.js';

const reply = (status, body, type = 'application/json') =>
  new Response(typeof body === 'string' ? body : JSON.stringify(body), { status, headers: { 'Content-Type': type } });
const guest = { token: 'b9f4c0de-0000-4000-8000-000000000001', folderName: 'Sara', displayName: 'Sara' };

let fetchMock;
beforeEach(() => {
  localStorage.clear();
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => vi.unstubAllGlobals());

describe('guest registration', () => {
  it('stores the token and name the server returns', async () => {
    fetchMock.mockResolvedValue(reply(201, guest));
    expect(await registerGuest('Sara')).toEqual({ guest });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('/api/guest/register');
    expect(init).toMatchObject({ method: 'POST', headers: { 'Content-Type': 'application/json' } });
    expect(init.credentials).toBeUndefined();
    expect(JSON.parse(init.body)).toEqual({ displayName: 'Sara' });
    expect(localStorage.getItem('quenara_guest_token')).toBe(guest.token);
    expect(localStorage.getItem('quenara_guest_name')).toBe('Sara');
  });

  it.each([
    ['the server message', reply(400, { error: 'display name too long' }), 'display name too long'],
    ['the fallback for a body that is not JSON', reply(400, 'Bad Gateway', 'text/plain'), REGISTER_FALLBACK],
    ['the fallback for JSON without an error', reply(500, {}), REGISTER_FALLBACK],
  ])('shows %s', async (_, res, text) => {
    localStorage.setItem('quenara_guest_token', 'old');
    fetchMock.mockResolvedValue(res);
    expect(await registerGuest('Sara')).toEqual({ error: text });
    expect(localStorage.getItem('quenara_guest_token')).toBe('old');
  });

  it("shows the browser's text when the server cannot be reached", async () => {
    fetchMock.mockRejectedValue(new TypeError('Failed to fetch'));
    expect(await registerGuest('Sara')).toEqual({ error: 'Failed to fetch' });
  });
});

describe('guest lookup', () => {
  it('sends the token and stores the reply again', async () => {
    fetchMock.mockResolvedValue(reply(200, guest));
    expect(await lookupGuest(guest.token)).toEqual(guest);
    expect(fetchMock.mock.calls[0][1].headers).toEqual({ 'X-Guest-Token': guest.token });
    expect(localStorage.getItem('quenara_guest_name')).toBe('Sara');
  });

  it('treats any failure as unknown and keeps the old token', async () => {
    localStorage.setItem('quenara_guest_token', 'old');
    fetchMock.mockResolvedValueOnce(reply(401, { error: 'invalid guest token' }));
    fetchMock.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    fetchMock.mockResolvedValueOnce(reply(200, 'not json', 'text/html'));
    for (let i = 0; i < 3; i++) expect(await lookupGuest('old')).toBeNull();
    expect(localStorage.getItem('quenara_guest_token')).toBe('old');
  });
});

describe('other calls', () => {
  it('reads the event message and ignores a failure', async () => {
    fetchMock.mockResolvedValueOnce(reply(200, { quenaraMessage: 'Welcome' }));
    fetchMock.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    expect(await fetchEventMessage()).toBe('Welcome');
    expect(await fetchEventMessage()).toBeNull();
  });

  it('sends admin calls with cookies and tells a refusal from no connection', async () => {
    fetchMock.mockResolvedValueOnce(reply(401, { error: 'invalid password' }));
    fetchMock.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    expect(await login('nope')).toMatchObject({ status: 401, ok: false });
    expect(fetchMock.mock.calls[0][1]).toMatchObject({
      method: 'POST',
      credentials: 'include',
      headers: { 'Content-Type': 'application/json' },
      body: '{"password":"nope"}',
    });
    expect(await fetchStats()).toBeNull();
    expect(fetchMock.mock.calls[1]).toEqual(['/api/admin/stats', { credentials: 'include' }]);
  });
});
