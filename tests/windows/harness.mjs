// Runs Quillomar.exe under Wine for the Windows suite: a Wine prefix of the
// suite's own, one copy of the program per test in a folder of its own with
// application-data folders of its own, and small HTTP helpers. Headless: the
// program is a console-less Windows program and needs no display.
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, mkdirSync, rmSync, existsSync, readdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, relative, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const WINE = process.env.QUILLOMAR_WINE || '/usr/lib/wine/wine64';
export const releaseExe = process.env.QUILLOMAR_WIN_RELEASE_EXE || join(root, 'build-windows/Quillomar.exe');
export const devExe = process.env.QUILLOMAR_WIN_DEV_EXE || join(root, 'build-windows-dev/Quillomar.exe');
export const nodeExe = process.env.QUILLOMAR_WIN_NODE || join(root, 'dist/windows/Quillomar/node/node.exe');

const work = mkdtempSync(join(tmpdir(), 'quillomar-wine-'));
export const wineEnv = {
  ...process.env,
  WINEPREFIX: join(work, 'prefix'),
  WINEDEBUG: '-all',
  // No Mono or Gecko installer prompts; nothing here needs them.
  WINEDLLOVERRIDES: 'mscoree,mshtml=',
  WINEARCH: 'win64',
  DISPLAY: '',
  // Wine links the prefix's Desktop and such to the home folder's.
  HOME: join(work, 'home'),
};
mkdirSync(wineEnv.HOME, { recursive: true });
for (const k of ['WA_MOCK', 'KEEP_RUNNING', 'NO_BROWSER', 'PORT', 'HOST', 'DATA_DIR', 'APP_PASSWORD',
  'QUILLOMAR_RESTART', 'QUILLOMAR_WINDOW', 'QUILLOMAR_SERVER', 'QUILLOMAR_NODE', 'QUILLOMAR_CONNECTOR']) {
  delete wineEnv[k];
}

// The program keeps its key, its instance lock and its cache in the known
// folders for roaming and local application data, which Wine takes from the
// registry, not from the environment. The suite's prefix points them into the
// folder that PROFILE names in each process's environment, so that every copy
// of the program can have folders of its own, as another Windows user would.
const PROFILE = 'QUILLOMAR_TEST_PROFILE';
const shellFolders = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders';

let booted = false;
export function bootWine() {
  if (booted) return;
  const r = spawnSync(WINE, ['wineboot', '-i'], { env: wineEnv, encoding: 'utf8', timeout: 180000 });
  if (r.status !== 0) throw new Error(`wineboot failed: ${r.stderr}`);
  // Node.js refuses a system older than Windows 8.1, which a new prefix reports.
  spawnSync(WINE, ['reg', 'add', 'HKCU\\Software\\Wine', '/v', 'Version', '/d', 'win10', '/f'],
    { env: wineEnv, timeout: 60000 });
  for (const [name, sub] of [['AppData', 'Roaming'], ['Local AppData', 'Local']]) {
    const set = spawnSync(WINE, ['reg', 'add', shellFolders, '/v', name, '/t', 'REG_EXPAND_SZ',
      '/d', `%${PROFILE}%\\AppData\\${sub}`, '/f'], { env: wineEnv, encoding: 'utf8', timeout: 60000 });
    if (set.status !== 0) throw new Error(`the ${name} folder could not be set: ${set.stderr}`);
  }
  // Whatever names no profile (the installer, the tests' own Wine commands)
  // gets the prefix's user, as before.
  wineEnv[PROFILE] = winPath(userHome());
  booted = true;
}

// The prefix's own user folder.
export function userHome() {
  const users = join(driveC(), 'users');
  const user = readdirSync(users).find((u) => u.toLowerCase() !== 'public' && existsSync(join(users, u, 'AppData')));
  return join(users, user);
}

// Application-data folders, under the suite's folder, for the copies started
// with them: each copy has its own unless a test gives two the same, as one
// user running both.
export function profile(name) {
  const dir = join(work, name);
  for (const sub of ['AppData/Roaming', 'AppData/Local']) mkdirSync(join(dir, sub), { recursive: true });
  return dir;
}

// The Windows path of a file of this machine (Wine's Z: drive).
export const winPath = (p) => 'Z:' + resolve(p).replaceAll('/', '\\');
export const driveC = () => join(wineEnv.WINEPREFIX, 'drive_c');

export function shutdownWine() {
  spawnSync(join(dirname(WINE), 'wineserver'), ['-k'], { env: wineEnv, timeout: 30000 });
  rmSync(work, { recursive: true, force: true });
}

export function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    // Below the ephemeral range, where the program's own connections land.
    const port = 20000 + Math.floor(Math.random() * 12000);
    s.listen(port, '127.0.0.1', () => s.close(() => ok(port)));
  }).catch(() => freePort());
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A fresh folder holding a copy of the program (its data folder lands beside it).
export function appFolder(name, exe = releaseExe) {
  const dir = join(work, name);
  mkdirSync(dir, { recursive: true });
  copyFileSync(exe, join(dir, 'Quillomar.exe'));
  return dir;
}

export class App {
  // home: the application-data folders (profile()), by default ones named
  // after the copy's folder. spawn false: a client of a copy that runs
  // already (started by another).
  constructor(dir, env = {}, port, { home = profile(`${relative(work, dir)} profile`), spawn: spawnIt = true } = {}) {
    this.dir = dir;
    this.home = home;
    this.port = port;
    this.url = `http://127.0.0.1:${port}`;
    this.out = '';
    this.err = '';
    if (!spawnIt) {
      this.proc = { exitCode: null, kill() {} };
      this.exited = new Promise(() => {});
      return;
    }
    this.proc = spawn(WINE, [join(dir, 'Quillomar.exe')], {
      cwd: dir,
      env: { ...wineEnv, [PROFILE]: winPath(home), PORT: String(port), NO_BROWSER: '1', KEEP_RUNNING: '1', WA_MOCK: '1', ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.exited = new Promise((ok) => this.proc.on('exit', (code) => ok(code)));
    this.proc.stdout.on('data', (d) => { this.out += d; });
    this.proc.stderr.on('data', (d) => { this.err += d; });
  }

  // Starts a copy in dir and waits until it answers.
  static async start(dir, env = {}, options = {}) {
    const app = new App(dir, env, env.PORT ? Number(env.PORT) : await freePort(), options);
    await app.ready();
    return app;
  }

  // The page key, which the program keeps in its roaming application-data
  // folder; every request carries it.
  key() {
    const f = join(this.home, 'AppData', 'Roaming', 'Quillomar', 'key');
    return existsSync(f) ? readFileSync(f, 'utf8').trim() : '';
  }

  async ready(ms = 90000) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if (this.proc.exitCode !== null) throw new Error(`Quillomar ended with ${this.proc.exitCode}: ${this.err}`);
      try {
        const r = await fetch(this.url + '/api/accounts',
          { signal: AbortSignal.timeout(2000), headers: { Authorization: 'Bearer ' + this.key() } });
        if (r.ok) return;
      } catch { /* not up yet */ }
      await sleep(200);
    }
    throw new Error(`Quillomar did not answer on ${this.url}: ${this.err}`);
  }

  // One request with exactly the given headers (fetch would not send Host).
  api(method, path, body, headers = {}) {
    const hdrs = { 'X-Quillomar': '1', Authorization: 'Bearer ' + this.key(), ...headers };
    let data = null;
    if (body !== undefined) {
      const raw = typeof body === 'string' || body instanceof Uint8Array;
      data = raw ? Buffer.from(body) : Buffer.from(JSON.stringify(body));
      if (!raw) hdrs['Content-Type'] = 'application/json';
      hdrs['Content-Length'] = data.length;
    }
    for (const k of Object.keys(hdrs)) if (hdrs[k] === '') delete hdrs[k];
    return new Promise((ok, fail) => {
      const req = http.request({ host: '127.0.0.1', port: this.port, method, path, headers: hdrs, timeout: 30000 },
        (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('end', () => {
            const buf = Buffer.concat(chunks);
            let json = null;
            try { json = JSON.parse(buf.toString('utf8')); } catch { /* not JSON */ }
            ok({ status: res.statusCode, headers: res.headers, body: buf, json });
          });
        });
      req.on('timeout', () => req.destroy(new Error(`${method} ${path}: no answer`)));
      req.on('error', fail);
      req.end(data);
    });
  }

  // Polls fn until it returns a true value, or gives up with the last value.
  async until(fn, ms = 30000, step = 200) {
    const end = Date.now() + ms;
    let last;
    while (Date.now() < end) {
      last = await fn();
      if (last) return last;
      await sleep(step);
    }
    return last;
  }

  static attach(dir, port, home) {
    return new App(dir, {}, port, { home, spawn: false });
  }

  // The exit code once the program has ended, or 'timeout'.
  ended(ms) {
    return Promise.race([this.exited, sleep(ms).then(() => 'timeout')]);
  }

  async stop() {
    if (this.proc.exitCode !== null) return;
    if (!this.proc.pid) {
      await this.api('POST', '/api/quit').catch(() => {});
      return;
    }
    try { await this.api('POST', '/api/quit'); } catch { /* ended already */ }
    if (await this.ended(15000) === 'timeout') this.proc.kill('SIGKILL');
  }
}

export const dataDir = (dir) => join(dir, 'Quillomar-data');
export const have = (p) => existsSync(p);
