// The disk guard seen from outside: a reserve larger than any disk refuses
// every new upload, and the admin statistics warn of it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { request, startServer, TEST_PASSWORD_HASH } from './harness.mjs';
import { create, registerGuest } from './uploadutil.mjs';

let srv;

before(async () => {
  srv = await startServer({ config: { disk_reserve_gb: 1000000, admin_password_hash: TEST_PASSWORD_HASH } });
});

after(async () => {
  if (srv) {
    await srv.stop();
    srv.cleanup();
  }
});

describe('a disk under its reserve', () => {
  it('refuses new uploads with 507 and says so in the statistics', async () => {
    const guest = await registerGuest(srv.port, 'Reserve');
    for (const extra of [{}, { 'Upload-Defer-Length': '1' }]) {
      const r = await create(srv.port, { token: guest.token, length: extra['Upload-Defer-Length'] ? undefined : 1000, extra });
      assert.equal(r.status, 507);
      assert.equal(r.text, 'ERR_INSUFFICIENT_STORAGE: not enough free disk space on the server\n');
      assert.equal(r.headers['tus-resumable'], '1.0.0');
    }
    // The guest's slots were not taken by the refusals.
    const files = await request(srv.port, { path: '/api/guest/files', headers: { 'X-Guest-Token': guest.token } });
    assert.equal(files.text, '[]\n');

    const login = await request(srv.port, {
      method: 'POST', path: '/api/admin/login', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ password: 'test-password' }),
    });
    assert.equal(login.status, 200, login.text);
    const cookie = login.headers['set-cookie'][0].split(';')[0];
    const stats = JSON.parse((await request(srv.port, { path: '/api/admin/stats', headers: { Cookie: cookie } })).text);
    assert.equal(stats.diskReserveBytes, 1000000 * 2 ** 30);
    assert.equal(stats.diskLow, true);
  });
});
