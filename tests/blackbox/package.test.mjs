// The Windows package as a host uses it: unzipped into an empty folder, its
// start script run by cmd under wine. Only with the Windows build
// (QUENARA_WINE=1 and QUENARA_PACKAGE naming the zip).

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';

import { WINE, freePort, request, retryWineStart, sleep } from './harness.mjs';

const PACKAGE = process.env.QUENARA_PACKAGE;
const skip = !WINE || !PACKAGE ? 'the Windows package is tested with the Windows build (make test-windows)' : false;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quenara-pkg-'));
after(() => fs.rmSync(dir, { recursive: true, force: true }));

// Runs Start-Quenara.cmd until the server is up; resolves with the console
// text so far and a stop function that interrupts the server (as Ctrl+C
// does) and waits for the script to end.
async function startScript(folder, port) {
  const { output, exited, early } = await retryWineStart(
    'cmd', () => runScriptUntilUp(folder, port), (r) => r.early && { code: r.early.code, stdout: r.output() });
  if (early) throw new Error(`start script ended: ${output()}`);
  return scriptControls(folder, output, exited);
}

async function runScriptUntilUp(folder, port) {
  // ".\": wine's cmd reads a bare "Start-..." as its own start command.
  const child = spawn('wine', ['cmd', '/c', '.\\Start-Quenara.cmd'], {
    cwd: folder,
    env: { ...process.env, PORT: String(port) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let text = '';
  const output = () => text;
  child.stdout.on('data', (d) => { text += d; });
  child.stderr.on('data', (d) => { text += d; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const closed = new Promise((resolve) => child.on('close', resolve));
  const deadline = Date.now() + 60000;
  while (!text.includes('Press Ctrl+C to stop.')) {
    if (child.exitCode !== null) {
      await closed;
      return { output, exited, early: { code: child.exitCode } };
    }
    if (Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`server did not start: ${text}`);
    }
    await sleep(50);
  }
  return { output, exited };
}

function scriptControls(folder, output, exited) {
  // cmd starts the server as a process of its own; Ctrl+C goes to it.
  const serverPid = () => {
    const lines = execFileSync('pgrep', ['-f', 'quenara-server.exe'], { encoding: 'utf8' }).trim().split('\n');
    return lines.map(Number).filter((pid) => {
      try {
        return fs.readlinkSync(`/proc/${pid}/cwd`) === fs.realpathSync(folder);
      } catch {
        return false;
      }
    });
  };
  return {
    output,
    async stop() {
      for (const pid of serverPid()) process.kill(pid, 'SIGINT');
      const code = await exited;
      return code;
    },
  };
}

describe('Windows package', { skip }, () => {
  it('writes the configuration with a password shown once, serves the guest page, and reuses the configuration', async () => {
    execFileSync('unzip', ['-q', PACKAGE, '-d', dir]);
    const folder = path.join(dir, 'quenara');
    for (const name of ['quenara-server.exe', 'quenara-init-config.exe', 'Start-Quenara.cmd', 'README.txt', 'THIRD-PARTY-NOTICES.txt']) {
      assert.ok(fs.existsSync(path.join(folder, name)), name);
    }
    assert.ok(fs.readdirSync(path.join(folder, 'source')).some((f) => f.startsWith('libxcrypt_')));

    const port = await freePort();
    const first = await startScript(folder, port);
    const password = first.output().match(/Admin password \(shown only now\): (\S+)/)?.[1];
    assert.ok(password, first.output());
    const config = fs.readFileSync(path.join(folder, 'config.yaml'), 'utf8');
    assert.match(config, /^port: 8080$/m);
    assert.match(config, /^admin_password_hash: "\$2[ab]\$10\$/m);
    assert.ok(!config.includes(password));

    const page = await request(port, { path: '/' });
    assert.equal(page.status, 200);
    assert.match(page.headers['content-type'], /^text\/html/);
    const login = await request(port, {
      method: 'POST', path: '/api/admin/login',
      headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ Password: password }),
    });
    assert.equal(login.status, 200);
    assert.equal(await first.stop(), 0);
    assert.ok(fs.existsSync(path.join(folder, 'data', 'quenara.db')));

    const second = await startScript(folder, port);
    assert.ok(!second.output().includes('Admin password'), second.output());
    assert.equal(fs.readFileSync(path.join(folder, 'config.yaml'), 'utf8'), config);
    assert.equal((await request(port, { path: '/' })).status, 200);
    assert.equal(await second.stop(), 0);
  });
});
