// Test harness for the page: the server process, the browser, a tiny runner
// and the watch for console and Content-Security-Policy errors.
'use strict';
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const net = require('net');
const { chromium } = require('playwright-core');

const PORT = Number(process.env.QUILLOMAR_PORT);
const BASE = `http://127.0.0.1:${PORT}`;
const SHOTS = path.join(__dirname, 'screenshots');
fs.mkdirSync(SHOTS, { recursive: true });

let serverPid = Number(process.env.QUILLOMAR_SERVER_PID) || 0;

// Every request must carry the server's page key: Node's own requests send it
// as a Bearer header, the browser's pages get its cookie. The newest server
// started is the one the pages open.
const keyFiles = new Map([[PORT, path.join(process.env.XDG_CONFIG_HOME || '', 'Quillomar', 'key')]]);
let pagePort = PORT;
function keyOf(port) {
  try { return fs.readFileSync(keyFiles.get(port), 'utf8').trim(); } catch (e) { return ''; }
}
const nodeFetch = globalThis.fetch;
globalThis.fetch = (input, init = {}) => {
  const url = String(typeof input === 'string' || input instanceof URL ? input : input.url);
  const m = /^http:\/\/127\.0\.0\.1:(\d+)\//.exec(url);
  const key = m && keyFiles.has(Number(m[1])) ? keyOf(Number(m[1])) : '';
  if (!key) return nodeFetch(input, init);
  const headers = new Headers(init.headers || {});
  if (!headers.has('Authorization')) headers.set('Authorization', 'Bearer ' + key);
  return nodeFetch(input, Object.assign({}, init, { headers }));
};
let ownServer = null;

async function serverUp(timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    try { const r = await fetch(BASE + '/', { cache: 'no-store' }); if (r.ok) return true; } catch (e) { /* not yet */ }
    await sleep(100);
  }
  throw new Error('the server did not come up on ' + BASE);
}

async function serverDown(timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    try { await fetch(BASE + '/'); } catch (e) { return true; }
    await sleep(100);
  }
  throw new Error('the server is still answering');
}

function stopServer() {
  if (ownServer) { ownServer.kill('SIGKILL'); ownServer = null; }
  else if (serverPid) { try { process.kill(serverPid, 'SIGKILL'); } catch (e) { /* gone already */ } }
  serverPid = 0;
  return serverDown();
}

function startServer() {
  const log = fs.openSync(path.join(process.env.QUILLOMAR_WORK, 'server2.log'), 'a');
  ownServer = spawn(process.env.QUILLOMAR_BIN, [], { env: process.env, stdio: ['ignore', log, log] });
  serverPid = ownServer.pid;
  return serverUp();
}

process.on('exit', () => { if (ownServer) ownServer.kill('SIGKILL'); });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const BROWSER_ARGS = ['--no-first-run', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--disable-gpu', '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
  '--autoplay-policy=no-user-gesture-required'];

let browser = null;
async function getBrowser() {
  if (!browser) {
    browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args: BROWSER_ARGS });
  }
  return browser;
}

// Routes of other parts of the program that are not built yet answer 404;
// those are expected until they land and are not faults of the page.
function isMissingRoute(msg) {
  return /status of 404/.test(msg.text()) && /\/api\//.test((msg.location() || {}).url || '');
}

// A new page with its own context, recording every console error, page error and
// CSP violation into page.problems.
async function openPage(opts = {}) {
  const b = await getBrowser();
  const ctx = await b.newContext({ locale: opts.locale || 'en-US', viewport: opts.viewport || { width: 1180, height: 860 },
    colorScheme: opts.colorScheme || 'light' });
  if (opts.storage) {
    await ctx.addInitScript((s) => { for (const k of Object.keys(s)) localStorage.setItem(k, s[k]); }, opts.storage);
  }
  await ctx.addInitScript(() => {
    window.__csp = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__csp.push(e.violatedDirective + ' ' + e.blockedURI));
  });
  const key = keyOf(pagePort);
  if (key) await ctx.addCookies([{ name: 'quillomar_key', value: key, domain: '127.0.0.1', path: '/', httpOnly: true, sameSite: 'Strict' }]);
  const page = await ctx.newPage();
  page.problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error' && !isMissingRoute(m)) page.problems.push('console: ' + m.text());
  });
  page.on('pageerror', (e) => page.problems.push('page error: ' + e.message));
  page.cspViolations = async () => { try { return await page.evaluate(() => window.__csp); } catch (e) { return []; } };
  if (opts.path !== null) await page.goto(BASE + (opts.path || '/'));
  return page;
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(SHOTS, name + '.png'), fullPage: true });
}

const tests = [];
function test(name, fn) { tests.push({ name, fn }); }

async function run() {
  let passed = 0, failed = 0;
  const only = process.env.PAGE_TEST_ONLY;
  for (const tc of tests) {
    if (only && !tc.name.includes(only)) continue;
    const started = Date.now();
    try {
      await tc.fn();
      passed++;
      console.log(`ok   ${tc.name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${tc.name}\n     ${String(e && e.stack || e).split('\n').slice(0, 6).join('\n     ')}`);
    }
  }
  if (browser) await browser.close();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

// A server of a test file's own, on a free port with its own folders under
// `work`; resolves with its address once `ready(base)` holds. Killed at exit.
function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}
async function startOwnServer({ work, data, env: extra = {}, ready }) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  keyFiles.set(port, path.join(work, 'config', 'Quillomar', 'key'));
  pagePort = port;
  const env = Object.assign({}, process.env, {
    PORT: String(port), DATA_DIR: data, XDG_CONFIG_HOME: path.join(work, 'config'), XDG_CACHE_HOME: path.join(work, 'cache'),
    HOME: work, NO_BROWSER: '1', KEEP_RUNNING: '1', WA_MOCK: '1', QUILLOMAR_WINDOW: '0', BROWSER: 'true'
  }, extra);
  for (const k of Object.keys(env)) if (env[k] === undefined) delete env[k];
  const log = fs.openSync(path.join(work, 'server.log'), 'a');
  const bin = process.env.QUILLOMAR_BIN || path.join(__dirname, '..', '..', 'build-dev', 'quillomar');
  const child = spawn(bin, [], { env, stdio: ['ignore', log, log] });
  process.on('exit', () => {
    child.kill('SIGKILL');
    try { fs.rmSync(work, { recursive: true, force: true }); } catch (e) { /* best effort */ }
  });
  const end = Date.now() + 10000;
  while (Date.now() < end) {
    try { if (await ready(base)) return base; } catch (e) { /* not yet */ }
    await sleep(100);
  }
  throw new Error('own server did not start');
}

// JSON calls and SQL on a server a test file started itself: a call that
// fails throws with its status and answer.
function ownServerTools(baseOf, data) {
  return {
    api: async (method, p, body) => {
      const r = await fetch(baseOf() + p, { method, headers: { 'X-Quillomar': '1', 'Content-Type': 'application/json' }, body: body && JSON.stringify(body) });
      const json = await r.json().catch(() => ({}));
      if (!r.ok) throw new Error(method + ' ' + p + ': ' + r.status + ' ' + JSON.stringify(json));
      return json;
    },
    sql: (statement) => execFileSync('sqlite3', ['-cmd', '.timeout 10000', path.join(data, 'app.db'), statement]),
  };
}

module.exports = { BASE, PORT, keyOf, test, run, openPage, shot, sleep, serverUp, stopServer, startServer, startOwnServer, ownServerTools };
