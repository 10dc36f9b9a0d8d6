// Starts the real server executable in a temp folder of its own, on a free
// loopback port, and talks to it over plain sockets and node:http.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const BIN = process.env.QUENARA_BIN;
if (!BIN) throw new Error('QUENARA_BIN must name the server executable');

// QUENARA_WINE=1: BIN is the Windows build, started through wine. wine turns
// SIGINT into the console's Ctrl+C, which the program stops on gracefully;
// SIGTERM ends a wine process at once, so tests that ask for the graceful
// stop of a terminate signal send STOP_SIGNAL.
export const WINE = process.env.QUENARA_WINE === '1';
export const STOP_SIGNAL = WINE ? 'SIGINT' : 'SIGTERM';

// A path as the program wrote it (in the database, say) as a path of this
// machine: under wine, drive Z: is the root of the file system and C: lies
// in the wine prefix.
export function hostPath(p) {
  const m = WINE && typeof p === 'string' ? /^([A-Za-z]):[\\/](.*)$/.exec(p) : null;
  if (!m) return p;
  const rest = m[2].replace(/\\/g, '/');
  if (m[1].toUpperCase() === 'Z') return `/${rest}`;
  const prefix = process.env.WINEPREFIX ?? path.join(os.homedir(), '.wine');
  return path.join(prefix, `drive_${m[1].toLowerCase()}`, rest);
}

// The other way: a path of this machine as the program under wine names it.
export function programPath(p) {
  return WINE && p.startsWith('/') ? `Z:${p.replace(/\//g, '\\')}` : p;
}

// The command and arguments that start the program at `exe`.
export function command(exe, args = []) {
  return WINE ? ['wine', [exe, ...args]] : [exe, args];
}

// A bcrypt hash of "test-password" (cost 10), so that starts need no hashing.
export const TEST_PASSWORD_HASH = '$2a$10$vEXYw0qacmEYofsm06p5cummKTDWhTqMJTfPSOLc5suAupQuXr8u6';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export function toYaml(obj) {
  return Object.entries(obj)
    .map(([k, v]) => `${k}: ${typeof v === 'string' ? JSON.stringify(v) : v}`)
    .join('\n') + '\n';
}

// Makes a folder holding the executable (a hard link where possible, so the
// program finds its config beside itself) and, unless `config` is null, a
// config.yaml.
export function makeInstall({ config = {}, configText } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quenara-bb-'));
  const exe = path.join(dir, WINE ? 'quenara-server.exe' : 'quenara-server');
  linkOrCopy(BIN, exe);
  if (WINE) {
    // The DLLs the program loads sit beside it.
    const binDir = path.dirname(BIN);
    for (const name of fs.readdirSync(binDir)) {
      if (name.toLowerCase().endsWith('.dll')) linkOrCopy(path.join(binDir, name), path.join(dir, name));
    }
  }
  if (configText !== undefined) {
    fs.writeFileSync(path.join(dir, 'config.yaml'), configText);
  } else if (config !== null) {
    fs.writeFileSync(path.join(dir, 'config.yaml'),
      toYaml({ host: '127.0.0.1', admin_password_hash: TEST_PASSWORD_HASH, ...config }));
  }
  return { dir, exe };
}

function linkOrCopy(from, to) {
  try {
    fs.linkSync(from, to);
  } catch {
    fs.copyFileSync(from, to);
    fs.chmodSync(to, 0o755);
  }
}

// Now and then wine fails to start a program at all: it ends at once with a
// non-zero code and not a byte of output, which the program itself never
// does. Runs `attempt` again, with a note, up to twice while what it ended
// with (`exitOf` of its result: { code, stdout, stderr }) is such a failure;
// resolves with the last result.
const WINE_START_TRIES = 3;

export async function retryWineStart(name, attempt, exitOf = (r) => r) {
  for (let tries = 1; ; tries++) {
    const result = await attempt();
    const { code, stdout = '', stderr = '' } = exitOf(result) ?? {};
    const silent = WINE && Number.isInteger(code) && code !== 0 && stdout === '' && stderr === '';
    if (!silent || tries >= WINE_START_TRIES) return result;
    console.error(`wine ended ${path.basename(name)} with code ${code} before it wrote anything (it did not start); starting it again`);
  }
}

// Runs the program to its end (for start-up failures and the command line).
export function runToExit(install, options = {}) {
  return retryWineStart(install.exe, () => runOnce(install, options));
}

function runOnce({ dir, exe }, { args = [], env = {}, cwd, timeoutMs = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const [cmd, argv] = command(exe, args);
    const child = spawn(cmd, argv, { cwd: cwd ?? dir, env: { ...cleanEnv(), ...env } });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('timed out')); }, timeoutMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

function cleanEnv() {
  const env = { ...process.env };
  for (const k of ['PORT', 'ADMIN_PASSWORD', 'QUENARA_MESSAGE']) delete env[k];
  return env;
}

// Starts the server and waits until it accepts connections. With `fdLimit`
// the server runs under that descriptor limit (through the shell's ulimit,
// kept as it is when the hard limit is lower).
export async function startServer({ config = {}, env = {}, args = [], cwd, reuse, fdLimit } = {}) {
  const port = reuse ? reuse.port : (config.port ?? (await freePort()));
  const install = reuse ? { dir: reuse.dir, exe: reuse.exe } : makeInstall({ config: { port, ...config } });
  const { server, early } = await retryWineStart(
    install.exe, () => startOnce(install, port, { env, args, cwd, fdLimit }), (r) => r.early);
  if (server) return server;
  throw new Error(`server exited early: ${early.stderr}`);
}

// One start: { server } once it accepts connections, or { early } with the
// exit code and the whole output of a server that ended before that.
async function startOnce(install, port, { env, args, cwd, fdLimit }) {
  const [program, programArgs] = command(install.exe, args);
  const [cmd, argv] = fdLimit
    ? ['/bin/sh', ['-c', `ulimit -n ${fdLimit} 2>/dev/null; exec "$0" "$@"`, program, ...programArgs]]
    : [program, programArgs];
  const child = spawn(cmd, argv, { cwd: cwd ?? install.dir, env: { ...cleanEnv(), ...env } });
  const server = {
    ...install,
    port,
    child,
    stdout: '',
    stderr: '',
    exited: new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal }))),
    async stop(signal = STOP_SIGNAL) {
      if (child.exitCode === null && child.signalCode === null) child.kill(signal);
      return server.exited;
    },
    cleanup() {
      fs.rmSync(install.dir, { recursive: true, force: true });
    },
  };
  const closed = new Promise((resolve) => child.on('close', resolve));
  child.stdout.on('data', (d) => { server.stdout += d; });
  child.stderr.on('data', (d) => { server.stderr += d; });
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null) {
      await closed; // the output is read to its end
      return { early: { code: child.exitCode, stdout: server.stdout, stderr: server.stderr } };
    }
    if (server.stdout.includes('Press Ctrl+C to stop.') && (await canConnect(port))) return { server };
    await sleep(20);
  }
  child.kill('SIGKILL');
  throw new Error(`server did not start: ${server.stdout} ${server.stderr}`);
}

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

function canConnect(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.on('connect', () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

const agent = new http.Agent({ keepAlive: false });

// One HTTP request; resolves with status, headers (lower-case names), raw
// header pairs and the body as a Buffer.
export function request(port, { method = 'GET', path: p = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: p, headers, agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({
        status: res.statusCode,
        headers: res.headers,
        rawHeaders: res.rawHeaders,
        body: Buffer.concat(chunks),
        text: Buffer.concat(chunks).toString('utf8'),
      }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// The values of one header in the raw header list.
export function headerValues(res, name) {
  const out = [];
  for (let i = 0; i < res.rawHeaders.length; i += 2) {
    if (res.rawHeaders[i].toLowerCase() === name.toLowerCase()) out.push(res.rawHeaders[i + 1]);
  }
  return out;
}

// Sends raw bytes on a new connection and collects everything the server
// sends until it closes the connection or `waitMs` passes.
export function rawExchange(port, data, { waitMs = 3000 } = {}) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    const chunks = [];
    let closed = false;
    const finish = () => resolve({ text: Buffer.concat(chunks).toString('latin1'), closed });
    const timer = setTimeout(() => { s.destroy(); finish(); }, waitMs);
    s.on('connect', () => s.write(data));
    s.on('data', (c) => chunks.push(c));
    s.on('error', () => {});
    s.on('close', () => { closed = true; clearTimeout(timer); finish(); });
  });
}
