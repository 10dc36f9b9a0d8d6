import assert from 'node:assert/strict';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { after, describe, it } from 'node:test';

import { WINE, freePort, makeInstall, programPath, request, runToExit, startServer } from './harness.mjs';
import { query } from './uploadutil.mjs';

const servers = [];
after(async () => {
  for (const s of servers) {
    await s.stop();
    s.cleanup();
  }
});

function httpsGet(port, p, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request({ host: '127.0.0.1', port, path: p, headers, rejectUnauthorized: false, ALPNProtocols: ['h2', 'http/1.1'] }, (res) => {
      const alpn = res.socket.alpnProtocol;
      const cert = res.socket.getPeerCertificate();
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const body = Buffer.concat(chunks);
        resolve({ status: res.statusCode, headers: res.headers, body, text: body.toString(), alpn, cert });
      });
    });
    req.on('error', reject);
    req.end();
  });
}

describe('HTTPS', () => {
  it('generates a certificate on the first start, reuses it on the next, and redirects plain requests', async () => {
    const tlsPort = await freePort();
    const config = { tls_enabled: true, tls_port: tlsPort, tls_auto_generate: true };
    const first = await startServer({ config });
    servers.push(first);
    const certFile = path.join(first.dir, 'data', 'tls', 'cert.pem');
    const keyFile = path.join(first.dir, 'data', 'tls', 'key.pem');
    // Under wine the key's access list is Windows', not the file's mode
    // (a unit test reads that list back).
    if (!WINE) assert.equal(fs.statSync(keyFile).mode & 0o777, 0o600);
    assert.ok(fs.readFileSync(certFile, 'utf8').startsWith('-----BEGIN CERTIFICATE-----'));
    assert.ok(first.stdout.includes('TLS: using auto-generated self-signed certificate\n'));
    assert.ok(first.stdout.includes(`  Guest URL (use on phones):  https://localhost:${tlsPort}/\n`));
    assert.ok(first.stdout.includes('\n  HTTPS: self-signed \u2014 phones show a one-time security warning.\n  http:// also works and redirects to https.\n'));
    assert.ok(first.stdout.includes(`HTTPS listening on port ${tlsPort}\n`));
    assert.ok(first.stdout.includes(`HTTP  listening on port ${first.port} (redirects to HTTPS)\n`));

    const health = await httpsGet(tlsPort, '/health');
    assert.equal(health.status, 200);
    assert.equal(health.text, 'ok');
    assert.equal(health.alpn, 'http/1.1');
    assert.ok(health.cert.subjectaltname.includes('DNS:localhost'));

    // Over TLS the session cookie is Secure and the origin check uses https.
    const login = await new Promise((resolve, reject) => {
      const req = https.request({ host: '127.0.0.1', port: tlsPort, path: '/api/admin/login', method: 'POST', rejectUnauthorized: false,
        headers: { Host: `127.0.0.1:${tlsPort}`, Origin: `https://127.0.0.1:${tlsPort}` } }, (res) => { res.resume(); res.on('end', () => resolve(res)); });
      req.on('error', reject);
      req.end('{"password":"test-password"}');
    });
    assert.equal(login.statusCode, 200);
    assert.match(login.headers['set-cookie'][0], /; HttpOnly; Secure; SameSite=Lax$/);
    assert.equal(login.headers['access-control-allow-origin'], `https://127.0.0.1:${tlsPort}`);

    for (const [host, expected] of [
      [`192.168.1.10:${first.port}`, `https://192.168.1.10:${tlsPort}/admin?x=1`],
      ['photos.local', `https://photos.local:${tlsPort}/admin?x=1`],
      [`[fe80::1]:${first.port}`, `https://[fe80::1]:${tlsPort}/admin?x=1`],
    ]) {
      const r = await request(first.port, { path: '/admin?x=1', headers: { Host: host } });
      assert.equal(r.status, 302, host);
      assert.equal(r.headers.location, expected, host);
    }
    await first.stop();

    const second = await startServer({ reuse: first });
    servers.push(second);
    assert.match(second.stdout, /\nTLS certificate: localhost.* \(valid until \d{4}-\d\d-\d\d\)\n/);
    assert.ok(second.stdout.includes('WARNING: set public_host to your domain (e.g. photos.example.com) so guests avoid certificate warnings\n'));
    assert.equal((await httpsGet(tlsPort, '/health')).status, 200);
  });

  it('sends an admin download over TLS, whole and by range', async () => {
    const tlsPort = await freePort();
    const srv = await startServer({ config: { tls_enabled: true, tls_port: tlsPort, tls_auto_generate: true } });
    servers.push(srv);
    // Several read steps and an odd tail.
    const data = Buffer.alloc(3 * 1024 * 1024 + 5);
    for (let i = 0; i < data.length; i++) data[i] = (i * 7 + (i >> 12)) & 0xff;
    const file = path.join(srv.dir, 'video.mp4');
    fs.writeFileSync(file, data);
    query(path.join(srv.dir, 'data', 'quenara.db'),
      `INSERT INTO guests (id, token, display_name, folder_name) VALUES ('g1', 't1', 'G', 'G');
       INSERT INTO uploads (id, guest_id, tus_id, original_filename, stored_path, size, mime, status, bytes_received)
       VALUES ('f1', 'g1', '${'0'.repeat(32)}', 'video.mp4', '${programPath(file)}', ${data.length}, 'video/mp4', 'completed', ${data.length});`);
    const login = await new Promise((resolve, reject) => {
      const req = https.request({ host: '127.0.0.1', port: tlsPort, path: '/api/admin/login', method: 'POST', rejectUnauthorized: false }, (res) => {
        res.resume();
        res.on('end', () => resolve(res));
      });
      req.on('error', reject);
      req.end('{"password":"test-password"}');
    });
    const cookie = login.headers['set-cookie'][0].split(';')[0];

    const whole = await httpsGet(tlsPort, '/api/admin/files/f1/download', { Cookie: cookie });
    assert.equal(whole.status, 200);
    assert.equal(whole.headers['content-length'], String(data.length));
    assert.ok(whole.body.equals(data));
    const part = await httpsGet(tlsPort, '/api/admin/files/f1/download', { Cookie: cookie, Range: 'bytes=1048570-2097160' });
    assert.equal(part.status, 206);
    assert.equal(part.headers['content-range'], `bytes 1048570-2097160/${data.length}`);
    assert.ok(part.body.equals(data.subarray(1048570, 2097161)));
  });

  it('sends redirects to public_host and stops without certificate files when it may not generate them', async () => {
    const tlsPort = await freePort();
    const srv = await startServer({ config: { tls_enabled: true, tls_port: tlsPort, tls_auto_generate: true, public_host: 'photos.example.net' } });
    servers.push(srv);
    const r = await request(srv.port, { path: '/a%20b?q=1', headers: { Host: `10.0.0.1:${srv.port}` } });
    assert.equal(r.headers.location, `https://photos.example.net:${tlsPort}/a%20b?q=1`);
    assert.ok(srv.stdout.includes('\n  Guests must open the domain name above (not the raw IP).\n  Local DNS must resolve photos.example.net to this PC on the venue WiFi.\n'));

    const install = makeInstall({ config: { tls_enabled: true, tls_port: await freePort(), port: await freePort() } });
    const run = await runToExit(install);
    fs.rmSync(install.dir, { recursive: true, force: true });
    assert.equal(run.code, 1);
    assert.ok(run.stdout.includes('Quenara Upload Server'), 'the banner comes first');
    const cert = programPath(path.join(install.dir, 'data', 'tls', 'cert.pem'));
    const key = programPath(path.join(install.dir, 'data', 'tls', 'key.pem'));
    assert.equal(run.stderr, `TLS certificate error: TLS certificate not found at ${cert} and ${key} (set tls_auto_generate: true or copy cert files)\n`);
  });
});
