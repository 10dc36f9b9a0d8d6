// The Windows package as a host uses it: unzipped into an empty folder, its
// start script run by cmd under wine. Only with the Windows build
// (QUENARA_WINE=1 and QUENARA_PACKAGE naming the zip).

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';

import { WINE, freePort, programPath, request, retryWineStart, sleep } from './harness.mjs';

const PACKAGE = process.env.QUENARA_PACKAGE;
const skip = !WINE || !PACKAGE ? 'the Windows package is tested with the Windows build (make test-windows)' : false;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quenara-pkg-'));
after(() => fs.rmSync(dir, { recursive: true, force: true }));

// Stand-ins for Windows' own commands, found before them through WINEPATH:
// each writes its arguments as a line of calls.txt beside it and, where
// given, ends with an error level.
const FIREWALL_PROMPT = 'Let phones connect through Windows Firewall now? [Y/n]';

function standIns(commands) {
  const folder = fs.mkdtempSync(path.join(dir, 'stand-in-'));
  for (const [name, level] of Object.entries(commands)) {
    fs.writeFileSync(path.join(folder, `${name}.cmd`),
      `@echo off\r\n>>"%~dp0calls.txt" echo ${name} %*\r\nexit /b ${level}\r\n`);
  }
  const calls = () => {
    const file = path.join(folder, 'calls.txt');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split(/\r?\n/).filter((l) => l !== '').map((l) => l.trimEnd()) : [];
  };
  return { env: { WINEPATH: programPath(folder) }, calls };
}

// Runs Start-Quenara.cmd until the server is up; resolves with the console
// text so far and a stop function that interrupts the server (as Ctrl+C
// does) and waits for the script to end.
async function startScript(folder, port, { env = {}, answer } = {}) {
  const { output, exited, early } = await retryWineStart(
    'cmd', () => runScriptUntilUp(folder, port, env, answer), (r) => r.early && { code: r.early.code, stdout: r.output() });
  if (early) throw new Error(`start script ended: ${output()}`);
  return scriptControls(folder, output, exited);
}

// `answer`: what is typed at the script's questions; without it they read
// the end of their input.
async function runScriptUntilUp(folder, port, env, answer) {
  // ".\": wine's cmd reads a bare "Start-..." as its own start command.
  const child = spawn('wine', ['cmd', '/c', '.\\Start-Quenara.cmd'], {
    cwd: folder,
    env: { ...process.env, PORT: String(port), ...env },
    stdio: [answer === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'],
  });
  if (answer !== undefined) child.stdin.end(answer);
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
    for (const name of ['quenara-server.exe', 'quenara-init-config.exe', 'Start-Quenara.cmd', 'Allow-Phones.cmd', 'README.txt', 'THIRD-PARTY-NOTICES.txt']) {
      assert.ok(fs.existsSync(path.join(folder, name)), name);
    }
    assert.ok(fs.readdirSync(path.join(folder, 'source')).some((f) => f.startsWith('libxcrypt_')));

    const port = await freePort();
    // Nobody answers the firewall question: the firewall is opened.
    const netsh = standIns({ netsh: 0 });
    const first = await startScript(folder, port, { env: netsh.env });
    assert.ok(first.output().includes(FIREWALL_PROMPT), first.output());
    const program = programPath(path.join(folder, 'quenara-server.exe'));
    assert.deepEqual(netsh.calls(), [
      `netsh advfirewall firewall delete rule name=all dir=in program="${program}"`,
      `netsh advfirewall firewall add rule name="Quenara Upload Server" dir=in action=allow program="${program}" enable=yes profile=any`,
    ]);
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

    const second = await startScript(folder, port, { env: netsh.env });
    assert.ok(!second.output().includes('Admin password'), second.output());
    assert.ok(!second.output().includes(FIREWALL_PROMPT), 'asked on the first start only');
    assert.equal(netsh.calls().length, 2);
    assert.equal(fs.readFileSync(path.join(folder, 'config.yaml'), 'utf8'), config);
    assert.equal((await request(port, { path: '/' })).status, 200);
    assert.equal(await second.stop(), 0);

    // A new first start whose host says no leaves the firewall alone.
    fs.rmSync(path.join(folder, 'config.yaml'));
    const declined = standIns({ netsh: 0 });
    const third = await startScript(folder, port, { env: declined.env, answer: 'n\r\n' });
    assert.ok(third.output().includes(FIREWALL_PROMPT), third.output());
    assert.deepEqual(declined.calls(), []);
    assert.equal(await third.stop(), 0);
  });

  it('Allow-Phones.cmd asks Windows for administrator rights when it lacks them', async () => {
    const folder = path.join(dir, 'quenara');
    if (!fs.existsSync(folder)) execFileSync('unzip', ['-q', PACKAGE, '-d', dir]);
    // "net session" refuses (access denied), as it does for a user who is no administrator.
    const tools = standIns({ net: 2, powershell: 0, netsh: 0 });
    const run = await retryWineStart('cmd', () => new Promise((resolve) => {
      const child = spawn('wine', ['cmd', '/c', '.\\Allow-Phones.cmd'], {
        cwd: folder, env: { ...process.env, ...tools.env }, stdio: ['ignore', 'pipe', 'pipe'],
      });
      let stdout = '';
      child.stdout.on('data', (d) => { stdout += d; });
      child.stderr.on('data', (d) => { stdout += d; });
      child.on('close', (code) => resolve({ code, stdout }));
    }));
    assert.equal(run.code, 0, run.stdout);
    const calls = tools.calls();
    assert.equal(calls.length, 2, calls.join('\n'));
    assert.equal(calls[0], 'net session');
    const script = programPath(path.join(folder, 'Allow-Phones.cmd'));
    assert.ok(calls[1].startsWith('powershell '), calls[1]);
    assert.ok(calls[1].includes(`Start-Process -FilePath '${script}' -ArgumentList '/elevated' -Verb RunAs -Wait`), calls[1]);
    assert.ok(run.stdout.includes('administrator rights'), run.stdout);
  });
});
