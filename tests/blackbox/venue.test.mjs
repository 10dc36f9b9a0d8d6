// The server at a venue, played inside network namespaces that this test
// makes and removes: the server runs in one with a veth link, a dummy
// interface that carries the default route and a bridge; a "phone" in a
// second namespace at the other end of the veth pair. Only the private
// addresses of these namespaces are ever a target. Needs root (ip netns);
// skipped, with the reason, without it and under wine.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { WINE, makeInstall, sleep } from './harness.mjs';

const tag = crypto.randomBytes(3).toString('hex');
const SERVER_NS = `qsrv-${tag}`;
const PHONE_NS = `qphone-${tag}`;
const SERVER_IP = '10.199.0.1';
const PHONE_IP = '10.199.0.2';
const DUMMY_IP = '10.199.1.1';
const BRIDGE_IP = '10.199.2.1';
const PORT = 8080;
const PASSWORD = 'test-password';

function ip(...args) {
  execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// Makes the first namespace now, so that a machine where that is not
// possible skips the suite with its reason.
function probe() {
  if (WINE) return 'network namespaces are a Linux feature; the Windows build runs under wine';
  if (process.getuid?.() !== 0) return 'making network namespaces needs root';
  try {
    ip('netns', 'add', SERVER_NS);
    return false;
  } catch (e) {
    return `cannot make a network namespace (ip netns add): ${String(e.stderr ?? e.message).trim()}`;
  }
}
const skip = probe();
// Also when the run is cut short.
process.on('exit', () => removeNamespaces());

const namespaces = [SERVER_NS, PHONE_NS];
function removeNamespaces() {
  // Removing a namespace removes the interfaces inside it.
  for (const ns of namespaces) {
    try {
      ip('netns', 'del', ns);
    } catch {
      // not made, or gone already
    }
  }
}

// Runs `code` (an ES module body with `fetchText` at hand) with node inside
// namespace `ns`; resolves with what it prints, parsed as JSON.
function inNamespace(ns, code) {
  const script = `
    import http from 'node:http';
    function fetchText(url, { method = 'GET', headers = {}, body } = {}) {
      return new Promise((resolve, reject) => {
        const req = http.request(url, { method, headers }, (res) => {
          let text = '';
          res.setEncoding('utf8');
          res.on('data', (d) => { text += d; });
          res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
        });
        req.setTimeout(5000, () => req.destroy(new Error('timed out')));
        req.on('error', reject);
        req.end(body);
      });
    }
    ${code}`;
  return new Promise((resolve, reject) => {
    const child = spawn('ip', ['netns', 'exec', ns, process.execPath, '--input-type=module', '-e', script]);
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('close', (code) => {
      if (code !== 0) reject(new Error(`node in ${ns} ended with ${code}: ${err}`));
      else resolve(JSON.parse(out));
    });
  });
}

// The statistics, asked on this PC (loopback inside the server's namespace).
function stats() {
  return inNamespace(SERVER_NS, `
    const base = 'http://127.0.0.1:${PORT}';
    const login = await fetchText(base + '/api/admin/login', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ password: '${PASSWORD}' }),
    });
    const cookie = String(login.headers['set-cookie']).split(';')[0];
    const r = await fetchText(base + '/api/admin/stats', { headers: { Cookie: cookie } });
    console.log(r.text);`);
}

describe('at the venue (network namespaces)', { skip }, () => {
  let server;
  let stdout = '';
  let install;

  before(async () => {
    ip('netns', 'add', PHONE_NS);
    ip('-n', SERVER_NS, 'link', 'set', 'lo', 'up');
    ip('-n', PHONE_NS, 'link', 'set', 'lo', 'up');
    // The order of making is the system's order of the interfaces.
    ip('-n', SERVER_NS, 'link', 'add', 'venue0', 'type', 'veth', 'peer', 'name', 'phone0', 'netns', PHONE_NS);
    ip('-n', SERVER_NS, 'addr', 'add', `${SERVER_IP}/24`, 'dev', 'venue0');
    ip('-n', SERVER_NS, 'link', 'set', 'venue0', 'up');
    ip('-n', PHONE_NS, 'addr', 'add', `${PHONE_IP}/24`, 'dev', 'phone0');
    ip('-n', PHONE_NS, 'link', 'set', 'phone0', 'up');
    // A kernel without the dummy driver gets a veth pair of its own instead.
    try {
      ip('-n', SERVER_NS, 'link', 'add', 'uplink0', 'type', 'dummy');
    } catch (e) {
      console.error(`no dummy interface (${String(e.stderr ?? e.message).trim()}); a veth pair carries the default route`);
      ip('-n', SERVER_NS, 'link', 'add', 'uplink0', 'type', 'veth', 'peer', 'name', 'uplink1');
      ip('-n', SERVER_NS, 'link', 'set', 'uplink1', 'up');
    }
    ip('-n', SERVER_NS, 'addr', 'add', `${DUMMY_IP}/24`, 'dev', 'uplink0');
    ip('-n', SERVER_NS, 'link', 'set', 'uplink0', 'up');
    ip('-n', SERVER_NS, 'route', 'add', 'default', 'via', '10.199.1.254', 'dev', 'uplink0');
    ip('-n', SERVER_NS, 'link', 'add', 'bridge0', 'type', 'bridge');
    ip('-n', SERVER_NS, 'addr', 'add', `${BRIDGE_IP}/24`, 'dev', 'bridge0');
    ip('-n', SERVER_NS, 'link', 'set', 'bridge0', 'up');

    // Every address, as a host's laptop listens.
    install = makeInstall({ config: { host: '0.0.0.0', port: PORT } });
    const env = { ...process.env };
    for (const k of ['PORT', 'ADMIN_PASSWORD', 'QUENARA_MESSAGE']) delete env[k];
    server = spawn('ip', ['netns', 'exec', SERVER_NS, install.exe], { cwd: install.dir, env });
    server.stdout.on('data', (d) => { stdout += d; });
    server.stderr.on('data', (d) => { stdout += d; });
    const deadline = Date.now() + 20000;
    while (!stdout.includes('Press Ctrl+C to stop.')) {
      if (server.exitCode !== null || Date.now() > deadline) throw new Error(`server did not start: ${stdout}`);
      await sleep(50);
    }
  });

  after(async () => {
    if (server && server.exitCode === null) {
      const exited = new Promise((resolve) => server.on('exit', resolve));
      server.kill('SIGINT');
      await exited;
    }
    if (install) fs.rmSync(install.dir, { recursive: true, force: true });
    removeNamespaces();
  });

  it('lists every address with its kind and the default route, and offers phones a LAN address', () => {
    const lines = stdout.split('\n');
    assert.ok(lines.includes(`  Guest URL (use on phones):  http://${SERVER_IP}:${PORT}/`), stdout);
    const guest = lines.indexOf(`  Guest URL (use on phones):  http://${SERVER_IP}:${PORT}/`);
    assert.equal(lines[guest + 1], `  On this PC: http://localhost:${PORT}/`);
    assert.equal(lines[guest + 2], `  Admin:                      http://localhost:${PORT}/admin`);
    // veth, dummy and bridge are all virtual: the system's order stays.
    const listed = lines.filter((l) => l.startsWith('  (LAN IP: '));
    assert.deepEqual(listed, [
      `  (LAN IP: ${SERVER_IP} \u2014 virtual, venue0)`,
      `  (LAN IP: ${DUMMY_IP} \u2014 virtual, uplink0, default route)`,
      `  (LAN IP: ${BRIDGE_IP} \u2014 virtual, bridge0)`,
    ]);
    const listening = lines.indexOf(`HTTP listening on port ${PORT}`);
    assert.ok(listening > 0, stdout);
    assert.match(lines[listening + 1],
      /^(This PC will not go to sleep while the server runs \(closing the lid still may\)\.|Could not keep this PC awake: .+)$/);
  });

  it('counts a phone in the other namespace, never this PC, and reports the venue in the statistics', async () => {
    const first = await stats();
    assert.deepEqual(first.phones, { lastTenMinutes: 0, firstSeenAt: null }, 'loopback requests are no phone');
    assert.deepEqual(first.lanUrls, [SERVER_IP, DUMMY_IP, BRIDGE_IP].map((a) => `http://${a}:${PORT}/`));
    assert.deepEqual(first.lanAddresses, [
      { url: `http://${SERVER_IP}:${PORT}/`, interface: 'venue0', kind: 'virtual', defaultRoute: false },
      { url: `http://${DUMMY_IP}:${PORT}/`, interface: 'uplink0', kind: 'virtual', defaultRoute: true },
      { url: `http://${BRIDGE_IP}:${PORT}/`, interface: 'bridge0', kind: 'virtual', defaultRoute: false },
    ]);
    // No Windows Firewall to ask on Linux.
    assert.deepEqual(first.firewall, [SERVER_IP, DUMMY_IP, BRIDGE_IP].map(
      (address) => ({ address, network: null, category: 'unknown', state: 'unknown' })));
    assert.deepEqual(Object.keys(first.power).sort(), ['batteryPercent', 'onBattery']);
    assert.equal(first.guestUrl, `http://localhost:${PORT}/`, 'guestUrl stays as it was');

    const before = Date.now();
    const phone = await inNamespace(PHONE_NS, `
      const r = await fetchText('http://${SERVER_IP}:${PORT}/health');
      await fetchText('http://${SERVER_IP}:${PORT}/api/config/public');
      console.log(JSON.stringify({ status: r.status }));`);
    assert.equal(phone.status, 200);

    const second = await stats();
    assert.equal(second.phones.lastTenMinutes, 1, 'two requests of one phone are one phone');
    const seen = Date.parse(second.phones.firstSeenAt);
    assert.match(second.phones.firstSeenAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/);
    assert.ok(seen >= before - 1000 && seen <= Date.now() + 1000, second.phones.firstSeenAt);
  });
});
