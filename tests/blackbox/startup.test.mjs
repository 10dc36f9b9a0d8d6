import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';

import { STOP_SIGNAL, TEST_PASSWORD_HASH, WINE, freePort, makeInstall, programPath, request, runToExit, sleep, startServer, toYaml } from './harness.mjs';

const installs = [];
after(() => installs.forEach((i) => fs.rmSync(i.dir, { recursive: true, force: true })));
function install(opts) {
  const i = makeInstall(opts);
  installs.push(i);
  return i;
}

describe('start-up', () => {
  it('prints the banner, the listener line and the stop hint, then stops on SIGINT with code 0', async () => {
    const srv = await startServer();
    try {
      const rule = '='.repeat(40);
      const expected = [
        rule,
        '  Quenara Upload Server',
        '  Offline/LAN mode \u2014 no internet required',
        rule,
        '',
        `  Guest URL (use on phones):  http://localhost:${srv.port}/`,
        `  Admin:                      http://localhost:${srv.port}/admin`,
      ].join('\n') + '\n';
      assert.ok(srv.stdout.startsWith(expected), srv.stdout);
      const rest = srv.stdout.slice(expected.length).split('\n');
      let i = 0;
      while (rest[i].startsWith('  (LAN IP: ')) {
        assert.match(rest[i], /^ {2}\(LAN IP: \d+\.\d+\.\d+\.\d+ \u2014 (wifi|ethernet|hotspot|virtual|other), .+\)$/);
        i++;
      }
      assert.ok(!rest.some((l) => l.includes('127.0.0.1')), 'no loopback address in the LAN list');
      assert.ok(srv.stdout.includes(`HTTP listening on port ${srv.port}\n`));
      // Right after the listeners: whether the PC is kept awake.
      assert.match(srv.stdout, new RegExp(`HTTP listening on port ${srv.port}\n(This PC will not go to sleep while the server runs \\(closing the lid still may\\)\\.|Could not keep this PC awake: [^\n]+)\n`));
      assert.ok(srv.stdout.includes(`\nPress Ctrl+C to stop.\n${rule}\n`));
      assert.ok(!srv.stdout.includes('Tip:'));

      const before = srv.stdout;
      const t0 = Date.now();
      const { code } = await srv.stop('SIGINT');
      assert.equal(code, 0);
      assert.ok(Date.now() - t0 < 5000, 'an idle server stops at once');
      assert.equal(srv.stdout, `${before}Stopped.\n`, 'one line once the stop is complete');
      assert.equal(srv.stderr, '');
    } finally {
      srv.cleanup();
    }
  });

  it('says nothing of sleep when keep_awake is off', async () => {
    const srv = await startServer({ config: { keep_awake: false } });
    try {
      assert.ok(!/go to sleep|keep this PC awake/.test(srv.stdout), srv.stdout);
    } finally {
      await srv.stop();
      srv.cleanup();
    }
  });

  it('shows the port 80 tip', async () => {
    const i = install({ config: { port: 80, host: '256.0.0.1' } });
    const r = await runToExit(i);
    assert.ok(r.stdout.includes('\n  Tip: Ports 80/443 require Administrator \u2014 use START.bat\n'), r.stdout);
    assert.ok(r.stdout.includes('  Guest URL (use on phones):  http://localhost/\n'));
    // The start line comes before the port is opened, then the failure.
    assert.ok(r.stdout.includes('HTTP listening on port 80\n'));
    assert.match(r.stderr, /^server error: listen tcp 256\.0\.0\.1:80: /);
    assert.equal(r.code, 1);
  });

  it('reads config.yaml beside the executable whatever the working directory, and resolves paths there', async () => {
    const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'quenara-cwd-'));
    const srv = await startServer({ cwd, config: { upload_dir: './up/../photos' } });
    try {
      assert.ok(fs.statSync(path.join(srv.dir, 'photos')).isDirectory());
      assert.deepEqual(fs.readdirSync(cwd), []);
      const r = await request(srv.port, { path: '/health' });
      assert.equal(r.status, 200);
    } finally {
      await srv.stop();
      srv.cleanup();
      fs.rmSync(cwd, { recursive: true, force: true });
    }
  });

  it('takes -config in every syntax, relative to the executable or absolute', async () => {
    const port = await freePort();
    const i = install({ config: null });
    fs.mkdirSync(path.join(i.dir, 'etc'));
    // A folder inside a file: it cannot be made, so each start stops right
    // after reading the configuration.
    const uploadDir = WINE ? programPath(path.join(i.dir, 'etc', 'alt.yaml', 'x')) : '/dev/null/x';
    const text = toYaml({ host: '127.0.0.1', port, admin_password_hash: TEST_PASSWORD_HASH, upload_dir: uploadDir });
    fs.writeFileSync(path.join(i.dir, 'etc', 'alt.yaml'), text);
    const absolute = programPath(path.join(i.dir, 'etc', 'alt.yaml'));
    for (const args of [['-config', 'etc/alt.yaml'], ['--config=etc/alt.yaml'], ['-config', absolute], ['--config', 'etc/alt.yaml', 'ignored']]) {
      const r = await runToExit(i, { args });
      assert.equal(r.code, 1, args.join(' '));
      assert.ok(r.stderr.startsWith(`create upload dir: mkdir ${uploadDir}: `), `${args.join(' ')}: ${r.stderr}`);
    }
  });

  it('fails on a missing configuration file before any banner line', async () => {
    const i = install({ config: null });
    const r = await runToExit(i);
    assert.equal(r.code, 1);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, `config error: read config: open ${programPath(path.join(i.dir, 'config.yaml'))}: no such file or directory\n`);
  });

  it('fails without any admin password', async () => {
    const i = install({ configText: 'port: 8080\n' });
    const r = await runToExit(i);
    assert.equal(r.code, 1);
    assert.equal(r.stderr, 'config error: admin_password or admin_password_hash must be set\n');
  });

  it('answers -h with the usage and code 0, an unknown option with code 2', async () => {
    const i = install();
    const help = await runToExit(i, { args: ['-h'] });
    assert.equal(help.code, 0);
    assert.match(help.stderr, /Usage of .*:\n {2}-config string\n {4}\tpath to config file \(default "config.yaml"\)\n/);
    const bad = await runToExit(i, { args: ['-nope'] });
    assert.equal(bad.code, 2);
    assert.match(bad.stderr, /^flag provided but not defined: -nope\nUsage of /);
    const missing = await runToExit(i, { args: ['-config'] });
    assert.equal(missing.code, 2);
    assert.match(missing.stderr, /^flag needs an argument: -config\n/);
  });

  it('fails with "server error" when the port is taken', async () => {
    const srv = await startServer();
    try {
      const i = install({ config: { port: srv.port } });
      const r = await runToExit(i);
      assert.equal(r.code, 1);
      assert.ok(r.stdout.includes(`HTTP listening on port ${srv.port}\n`));
      // The reason is the system's own text; Windows words it differently.
      const reason = WINE ? '[^\n]+' : 'address already in use';
      assert.match(r.stderr, new RegExp(`^server error: listen tcp 127\\.0\\.0\\.1:${srv.port}: bind: ${reason}\n$`));
    } finally {
      await srv.stop();
      srv.cleanup();
    }
  });

  it('lets a running request finish after a terminate signal, then exits 0', async () => {
    const srv = await startServer();
    try {
      // A request whose header is still arriving is not idle: the stop waits for it.
      const net = await import('node:net');
      const sock = net.connect(srv.port, '127.0.0.1');
      await new Promise((r) => sock.on('connect', r));
      sock.write('GET /health HTTP/1.1\r\nHost: x\r\n');
      await sleep(100);
      srv.child.kill(STOP_SIGNAL);
      await sleep(200);
      let answer = '';
      sock.on('data', (d) => { answer += d; });
      sock.write('\r\n');
      const { code } = await srv.exited;
      assert.equal(code, 0);
      await sleep(50);
      assert.match(answer, /^HTTP\/1\.1 200 OK\r\n/);
      assert.match(answer, /\r\nConnection: close\r\n/i);
      sock.destroy();
    } finally {
      srv.cleanup();
    }
  });
});
