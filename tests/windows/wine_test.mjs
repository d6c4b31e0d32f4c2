// The Windows program under Wine, driven over HTTP as the page drives it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import {
  existsSync, mkdirSync, copyFileSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync,
} from 'node:fs';
import http from 'node:http';
import { dirname, join } from 'node:path';

import {
  App, WINE, appFolder, releaseExe, bootWine, dataDir, devExe, driveC, freePort, nodeExe, profile, root, shutdownWine, sleep,
  wineEnv, winPath,
} from './harness.mjs';

before(() => bootWine());
after(() => shutdownWine());

test('serves the page and guards the API', async () => {
  const app = await App.start(appFolder('page'));
  try {
    const page = await app.api('GET', '/');
    assert.equal(page.status, 200);
    assert.match(page.body.toString(), /<html/);
    assert.match(app.out, /Quillomar by Ovenbird Studio is running\. Open http:\/\/127\.0\.0\.1:\d+ in your browser\./);

    const cases = [
      { name: 'foreign origin', method: 'GET', path: '/api/accounts', headers: { Origin: 'http://evil.example' }, status: 403 },
      { name: 'cross-site fetch', method: 'GET', path: '/api/contacts', headers: { 'Sec-Fetch-Site': 'cross-site' }, status: 403 },
      { name: 'post without the header', method: 'POST', path: '/api/contacts', headers: { 'X-Quillomar': '' }, status: 403 },
      { name: 'other host name', method: 'GET', path: '/', headers: { Host: 'rebind.example:80' }, status: 403 },
      { name: 'own origin', method: 'GET', path: '/api/accounts', headers: { Origin: app.url }, status: 200 },
    ];
    for (const c of cases) {
      const r = await app.api(c.method, c.path, undefined, c.headers);
      assert.equal(r.status, c.status, c.name);
    }
  } finally {
    await app.stop();
  }
});

test('imports a CSV file', async () => {
  const app = await App.start(appFolder('csv'));
  try {
    const csv = 'Name,Phone Number,City\nAisyah,012-345 6789,Ipoh\nBad,12,\nBéatrice,+60 19 876 5432,Kuala Lumpur\n';
    const r = await app.api('POST', '/api/contacts/import', { csv, countryCode: '60', tag: 'vip' });
    assert.equal(r.status, 200, r.body.toString());
    assert.deepEqual([r.json.imported, r.json.invalid], [2, 1]);
    const list = await app.api('GET', '/api/contacts');
    const phones = JSON.stringify(list.json);
    assert.match(phones, /60123456789/);
    assert.match(phones, /60198765432/);
    // The unknown column became a variable under its normalised key.
    assert.match(phones, /"city"/);
  } finally {
    await app.stop();
  }
});

test('imports an Excel workbook', async () => {
  const app = await App.start(appFolder('xlsx'));
  try {
    const xlsx = readFileSync(join(root, 'tests/contacts/fixtures/sheetjs_shared.xlsx')).toString('base64');
    const r = await app.api('POST', '/api/contacts/import', { xlsx, countryCode: '60' });
    assert.equal(r.status, 200, r.body.toString());
    assert.ok(r.json.imported > 0, r.body.toString());
    const list = await app.api('GET', '/api/contacts');
    assert.ok(JSON.stringify(list.json).includes('"60'), 'stored numbers carry the country code');
  } finally {
    await app.stop();
  }
});

test('a campaign to mock numbers runs to done', async () => {
  const app = await App.start(appFolder('campaign'));
  try {
    const csv = 'Name,Phone\nAminah,0123456701\nBadrul,0123456702\n';
    assert.equal((await app.api('POST', '/api/contacts/import', { csv, countryCode: '60' })).status, 200);
    const created = await app.api('POST', '/api/campaigns', { name: 'Promo', body: 'Hi {name}', gapSeconds: '3', tags: [] });
    assert.equal(created.status, 200, created.body.toString());
    assert.equal(created.json.recipients, 2);
    const done = await app.until(async () => {
      const c = (await app.api('GET', '/api/campaigns')).json[0];
      return c.status === 'done' && c.sent === 2 ? c : null;
    }, 60000, 500);
    assert.ok(done, 'the campaign finished');
    assert.equal(done.queued, 0);
  } finally {
    await app.stop();
  }
});

test('converts a recorded voice note and a fragmented MP4', async () => {
  const app = await App.start(appFolder('media'));
  try {
    const cases = [
      { name: 'voice note', file: 'chromium.webm', headers: { 'X-File-Name': 'Voice%20note%201.webm', 'X-Media-Voice': '1' },
        kind: 'voice', mime: /^audio\/ogg/, check: (b) => b.subarray(0, 4).toString() === 'OggS' && b.includes('OpusHead') },
      { name: 'fragmented video', file: 'frag.mp4', headers: { 'X-File-Name': 'clip.mp4' },
        kind: 'video', mime: /^video\/mp4$/, check: (b) => !b.includes('moof') && b.includes('mdat') },
    ];
    for (const c of cases) {
      const bytes = readFileSync(join(root, 'tests/media/fixtures', c.file));
      const up = await app.api('POST', '/api/media', bytes, { 'Content-Type': 'application/octet-stream', ...c.headers });
      assert.equal(up.status, 200, `${c.name}: ${up.body}`);
      assert.equal(up.json.kind, c.kind, c.name);
      assert.match(up.json.mime, c.mime, c.name);
      const stored = await app.api('GET', `/api/media/${up.json.id}`);
      assert.equal(stored.status, 200, c.name);
      assert.ok(c.check(stored.body), `${c.name}: converted`);
    }
  } finally {
    await app.stop();
  }
});

test('the support file names the system and hides the folders', async () => {
  const dir = appFolder('support');
  const app = await App.start(dir);
  try {
    const r = await app.api('GET', '/api/support.zip');
    assert.equal(r.status, 200);
    assert.equal(r.headers['content-type'], 'application/zip');
    assert.match(r.headers['content-disposition'], /^attachment; filename="Quillomar-support-\d{4}-\d\d-\d\d-\d{4}\.zip"$/);
    const zip = join(dir, 'support.zip');
    writeFileSync(zip, r.body);
    const unzip = (entry) => spawnSync('unzip', ['-p', zip, entry], { encoding: 'utf8' }).stdout;
    const info = unzip('info.txt');
    assert.match(info, /^Quillomar support file\nMade: .+\nVersion: 1\.25\.2\nSystem: windows amd64\n\nNumbers:\n/);
    const log = unzip('quillomar.log');
    assert.match(log, /started; data folder: <data folder>/);
    assert.ok(!log.includes(winPath(dir)), 'no folder path is left in the log');
  } finally {
    await app.stop();
  }
});

test('the window child ends at once without WebView2, and refuses other addresses', async () => {
  const dir = appFolder('window');
  const cases = [
    { name: 'local page, no WebView2 here', url: 'http://127.0.0.1:3000', status: 3 },
    { name: 'six digits', url: 'http://127.0.0.1:300000', status: 2 },
    { name: 'another host', url: 'http://example.com:3000', status: 2 },
  ];
  for (const c of cases) {
    const start = Date.now();
    const env = { ...wineEnv, QUILLOMAR_TEST_PROFILE: winPath(profile('window profile')) };
    const r = spawnSync(WINE, [join(dir, 'Quillomar.exe'), '--window', c.url], { env, timeout: 60000 });
    assert.equal(r.status, c.status, c.name);
    assert.ok(Date.now() - start < 10000, `${c.name}: took ${Date.now() - start} ms`);
  }
  assert.ok(!existsSync(dataDir(dir)), 'the window child touches no data folder');
});

// Edge in application mode, as the own window's fallback: a stand-in that
// records how it was started.
function fakeEdge() {
  const edge = join(driveC(), 'Program Files (x86)/Microsoft/Edge/Application');
  mkdirSync(edge, { recursive: true });
  copyFileSync(join(dirname(devExe), 'fake_browser.exe'), join(edge, 'msedge.exe'));
  const log = join(dirname(edge), 'started.txt');
  rmSync(log, { force: true });
  return { log, env: { QUILLOMAR_FAKE_BROWSER_LOG: winPath(log) } };
}

test('a second copy hands over to the running one and opens Edge on it', async () => {
  const edge = fakeEdge();
  // Started by the same user: one instance lock and one key for both.
  const home = profile('hand-over profile');
  const first = await App.start(appFolder('first'), {}, { home });
  try {
    const second = new App(appFolder('second'), { NO_BROWSER: '', ...edge.env }, await freePort(), { home });
    const started = Date.now();
    const code = await second.ended(30000);
    assert.equal(code, 0, second.err);
    assert.ok(Date.now() - started < 20000, `the hand-over took ${Date.now() - started} ms`);
    assert.match(second.err, new RegExp(`Quillomar is already running on this computer: ${first.url}`));
    assert.match(second.err, /no built-in window here; opening Microsoft Edge in application mode/);
    const opened = await first.until(async () => existsSync(edge.log) && readFileSync(edge.log, 'utf8'), 10000);
    assert.ok(opened, 'Edge was started');
    assert.match(opened, new RegExp(`"?--app=${first.url}/\\?key=${first.key()}"? --new-window`));
    assert.ok(!existsSync(dataDir(second.dir)), 'the second copy opened no data folder');
    assert.equal((await first.api('GET', '/api/accounts')).status, 200, 'the first copy still serves');
  } finally {
    await first.stop();
  }
});

test('a copy whose port is taken by a running one hands over to it', async () => {
  // Builds without the release switch have no instance lock: the port decides.
  const edge = fakeEdge();
  const home = profile('port profile');
  const first = await App.start(appFolder('port-first', devExe), {}, { home });
  try {
    const second = new App(appFolder('port-second', devExe), { NO_BROWSER: '', ...edge.env }, first.port, { home });
    const code = await second.ended(30000);
    assert.equal(code, 0, second.err);
    assert.doesNotMatch(second.out, /is running/, 'no second server');
    const opened = await first.until(async () => existsSync(edge.log) && readFileSync(edge.log, 'utf8'), 10000);
    assert.match(opened || '', new RegExp(`--app=${first.url}`));
  } finally {
    await first.stop();
  }
});

test('a port held by another program opens nothing and ends with a failure', async () => {
  const edge = fakeEdge();
  const port = await freePort();
  let sawKey = false;
  const foreign = http.createServer((req, res) => {
    if (req.headers.authorization) sawKey = true;
    res.setHeader('Content-Type', 'application/json');
    res.end('{"proof":"00","ok":true}');
  });
  await new Promise((ok) => foreign.listen(port, '127.0.0.1', ok));
  try {
    const second = new App(appFolder('foreign-port'), { NO_BROWSER: '', ...edge.env }, port);
    const code = await second.ended(30000);
    assert.equal(code, 1, second.err);
    assert.match(second.err, new RegExp(`port ${port} is used by another program`));
    await sleep(1000);
    assert.ok(!existsSync(edge.log), 'no browser was opened');
    assert.ok(!sawKey, 'the key was not sent');
  } finally {
    foreign.close();
  }
});

test('the last page closing ends the program', async () => {
  const app = await App.start(appFolder('idle'), { KEEP_RUNNING: '' });
  const stream = await new Promise((ok, fail) => {
    const req = http.get({ host: '127.0.0.1', port: app.port, path: '/api/events',
      headers: { Authorization: 'Bearer ' + app.key() } }, (res) => ok({ req, res }));
    req.on('error', fail);
  });
  assert.equal(stream.res.statusCode, 200);
  await sleep(3000);
  assert.equal(app.proc.exitCode, null, 'an open page keeps it running');
  const closed = Date.now();
  stream.req.destroy();
  const code = await app.ended(20000);
  assert.equal(code, 0, app.err);
  assert.ok(Date.now() - closed < 10000, `stopped ${Date.now() - closed} ms after the page left`);
  assert.match(app.err, /browser closed and nothing left to send; stopping/);
});

// A local update server with a release key of the test's own.
function updateServer(program, version) {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const key = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('base64');
  const sha = createHash('sha256').update(program).digest('hex');
  const notes = 'Faster sending.';
  const files = { windows: 'Quillomar.exe' };
  const message = `quillomar-update-v1\n${version}\n${createHash('sha256').update(notes).digest('hex')}\n` +
    `windows=Quillomar.exe=${sha}\n`;
  const manifest = { version, notes, files, sha256: { windows: sha.toUpperCase() + ' ' },
    sig: sign(null, Buffer.from(message), privateKey).toString('base64') };
  const server = http.createServer((req, res) => {
    if (req.url === '/version.json') return res.end(JSON.stringify(manifest));
    if (req.url === '/download/Quillomar.exe') return res.end(program);
    res.statusCode = 404;
    res.end();
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok({ server, key, url: `http://127.0.0.1:${server.address().port}` })));
}

test('an update replaces the running program, which restarts on the same port', async () => {
  const dir = appFolder('update', devExe);
  // Bytes after the end of the image: the new file is told apart, and still runs.
  const marker = Buffer.from('quillomar-update-test-build');
  const fresh = Buffer.concat([readFileSync(devExe), marker]);
  const upd = await updateServer(fresh, '1.25.3');
  const app = await App.start(dir, { QUILLOMAR_SERVER: upd.url + '/', QUILLOMAR_UPDATE_KEYS: upd.key });
  let restarted = null;
  try {
    const check = await app.api('GET', '/api/update');
    assert.deepEqual(check.json, { current: '1.25.2', latest: '1.25.3', available: true, notes: 'Faster sending.' });
    const r = await app.api('POST', '/api/update');
    assert.equal(r.status, 200, r.body.toString());
    assert.deepEqual(r.json, { restarting: '1.25.3' });
    const code = await app.ended(20000);
    assert.equal(code, 0, 'the old process ends');

    restarted = App.attach(dir, app.port, app.home);
    await restarted.ready(60000);
    const program = readFileSync(join(dir, 'Quillomar.exe'));
    assert.ok(program.subarray(-marker.length).equals(marker), 'the new program file is in place');
    const log = readFileSync(join(dataDir(dir), 'quillomar.log'), 'utf8');
    assert.match(log, /updated to 1\.25\.3 - restarting/);
    await restarted.until(async () => !existsSync(join(dir, 'Quillomar.exe.old')), 20000);
    assert.deepEqual(readdirSync(dir).filter((f) => f.startsWith('Quillomar.exe')), ['Quillomar.exe'],
      'the new program removed what the update left');
  } finally {
    if (restarted) await restarted.stop();
    await app.stop();
    upd.server.close();
  }
});

// node.exe beside the program, as the installer lays it out.
function withNode(dir) {
  mkdirSync(join(dir, 'node'));
  symlinkSync(nodeExe, join(dir, 'node/node.exe'));
  return dir;
}

async function firstAccountWhen(app, ok, ms = 60000) {
  let last;
  await app.until(async () => {
    const r = await app.api('GET', '/api/accounts');
    last = r.json && r.json.accounts && r.json.accounts[0];
    return last && ok(last);
  }, ms, 500);
  return last;
}

test('without the mock, node.exe runs the built-in connector: offline, the account shows the error', async () => {
  const app = await App.start(withNode(appFolder('offline')), { WA_MOCK: '' });
  try {
    // The connector ran and tried WhatsApp; this machine has no way out.
    const a = await firstAccountWhen(app, (x) => /^WebSocket Error/.test(x.error || ''));
    assert.equal(a && a.status, 'error', JSON.stringify(a) + app.err);
    assert.match(a.error, /^WebSocket Error \(.*(ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ENETUNREACH)/);
  } finally {
    await app.stop();
  }
});

test('the scripted connector through node.exe named by QUILLOMAR_NODE shows a QR code to scan', async () => {
  const app = await App.start(appFolder('qr'), {
    WA_MOCK: '', QUILLOMAR_NODE: winPath(nodeExe),
    QUILLOMAR_CONNECTOR: winPath(join(root, 'tests/whatsapp/connector/fake_connector.mjs')),
  });
  try {
    const a = await firstAccountWhen(app, (x) => x.status === 'scan_qr');
    assert.equal(a && a.status, 'scan_qr', JSON.stringify(a) + app.err);
    assert.match(a.qr, /^data:image\/png;base64,/);
  } finally {
    await app.stop();
  }
});

test('the program file needs only Windows DLLs and carries its manifest and version', () => {
  const dump = spawnSync('x86_64-w64-mingw32-objdump', ['-p', releaseExe], { encoding: 'utf8', maxBuffer: 1 << 26 });
  const dlls = [...dump.stdout.matchAll(/DLL Name: (\S+)/g)].map((m) => m[1].toLowerCase()).sort();
  const system = ['advapi32.dll', 'bcrypt.dll', 'crypt32.dll', 'kernel32.dll', 'msvcrt.dll', 'ole32.dll',
    'shell32.dll', 'user32.dll', 'ws2_32.dll'];
  assert.deepEqual(dlls.filter((d) => !system.includes(d)), [], dlls.join(' '));
  assert.match(dump.stdout, /Subsystem\s+00000002/, 'a windows program, no console');
  const bytes = readFileSync(releaseExe);
  for (const s of ['<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2',
    '>UTF-8</activeCodePage>', 'Microsoft.Windows.Common-Controls', 'level="asInvoker"']) {
    assert.ok(bytes.includes(s), s);
  }
  for (const s of ['Ovenbird Studio', '1.25.2', 'Quillomar.exe']) assert.ok(bytes.includes(Buffer.from(s, 'utf16le')), s);
});

test('the installer installs per user, and the uninstaller keeps the data', async () => {
  const setup = join(root, 'dist/Quillomar-1.25.2-setup.exe');
  const zip = spawnSync('unzip', ['-l', join(root, 'dist/Quillomar-1.25.2-windows-x64.zip')], { encoding: 'utf8' });
  assert.match(zip.stdout, /Quillomar\/Quillomar\.exe/);
  assert.match(zip.stdout, /Quillomar\/node\/node\.exe/);

  const r = spawnSync(WINE, [setup, '/S'], { env: wineEnv, timeout: 180000 });
  assert.equal(r.status, 0, String(r.stderr));
  const users = join(driveC(), 'users');
  const user = readdirSync(users).find((u) => existsSync(join(users, u, 'AppData/Local/Programs/Quillomar')));
  assert.ok(user, 'installed under the user\'s own programs folder');
  const home = join(users, user);
  const inst = join(home, 'AppData/Local/Programs/Quillomar');
  for (const f of ['Quillomar.exe', 'node/node.exe', 'Uninstall Quillomar.exe']) assert.ok(existsSync(join(inst, f)), f);
  const menu = join(home, 'AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quillomar.lnk');
  assert.ok(existsSync(menu), 'Start-menu shortcut');

  const app = await App.start(inst, {}, { home });
  assert.match(app.out, /Data folder: .*Programs\\Quillomar\\Quillomar-data/);
  await app.stop();
  assert.ok(existsSync(join(dataDir(inst), 'app.db')));

  spawnSync(WINE, [join(inst, 'Uninstall Quillomar.exe'), '/S'], { env: wineEnv, timeout: 120000 });
  // The uninstaller runs on from a copy of itself.
  const gone = await app.until(async () => !existsSync(join(inst, 'Uninstall Quillomar.exe')), 60000, 500);
  assert.ok(gone, 'uninstalled');
  assert.ok(!existsSync(join(inst, 'Quillomar.exe')));
  assert.ok(!existsSync(join(inst, 'node')));
  assert.ok(!existsSync(menu));
  assert.ok(existsSync(join(dataDir(inst), 'app.db')), 'the data stays unless the user asks');
});

// A per-user install for someone whose Windows account name is not ASCII: the
// program, node.exe, the data folder and the contact files all have such paths.
const userHome = 'Users/陈伟 José Ng';
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

test('a folder named in Chinese with an accent and spaces: node.exe runs the built-in connector', async () => {
  const app = await App.start(withNode(appFolder(`${userHome}/AppData/Local/Programs/Quillomar`)), { WA_MOCK: '' });
  try {
    const a = await firstAccountWhen(app, (x) => /^WebSocket Error/.test(x.error || '') || /Node\.js/.test(x.error || ''));
    assert.doesNotMatch((a && a.error) || '', /Node\.js is not installed/, app.err);
    assert.match(a.error, /^WebSocket Error/, JSON.stringify(a) + app.err);
  } finally {
    await app.stop();
  }
});

test('a folder named in Chinese with an accent and spaces: attachments send, contact files with Chinese names import', async () => {
  const dir = appFolder(`${userHome}/Desktop/Quillomar 程序`);
  const data = join(dir, '..', '资料 Données');
  writeFileSync(join(dir, '客户名单 Février.csv'), 'Name,Phone\nAminah,0123456701\nBadrul,0123456702\n');
  const app = await App.start(dir, { DATA_DIR: winPath(data) });
  try {
    const folder = await app.api('POST', '/api/contacts/load-folder', { countryCode: '60' });
    assert.equal(folder.status, 200, folder.body.toString());
    assert.deepEqual(folder.json.files, [{ file: '客户名单 Février.csv', imported: 2, invalid: 0, created: 2, updated: 0, repeats: 0, blank: 0, encoding: 'UTF-8' }]);

    const up = await app.api('POST', '/api/media', PNG, { 'Content-Type': 'application/octet-stream', 'X-File-Name': encodeURIComponent('图片 é.png') });
    assert.equal(up.status, 200, up.body.toString());
    assert.ok(existsSync(join(data, 'media', up.json.id)), 'the picture is in the data folder');
    const created = await app.api('POST', '/api/campaigns', {
      name: 'Promo', body: 'Hi {name}', gapSeconds: '3', tags: [],
      media: { id: up.json.id, name: up.json.name, kind: up.json.kind, mime: up.json.mime },
    });
    assert.equal(created.status, 200, created.body.toString());
    assert.equal(created.json.recipients, 2);
    const done = await app.until(async () => {
      const c = (await app.api('GET', '/api/campaigns')).json[0];
      return c.status === 'done' ? c : null;
    }, 60000, 500);
    assert.ok(done, 'the campaign finished');
    assert.deepEqual([done.sent, done.failed], [2, 0], JSON.stringify(done));
    assert.ok(existsSync(join(data, 'quillomar.log')), 'the log is in the data folder');
  } finally {
    await app.stop();
  }
});

// The installed copy, found under the prefix's user.
function installed() {
  const users = join(driveC(), 'users');
  const user = readdirSync(users).find((u) => existsSync(join(users, u, 'AppData/Local/Programs/Quillomar')));
  return user && { home: join(users, user), inst: join(users, user, 'AppData/Local/Programs/Quillomar') };
}

const setupExe = join(root, 'dist/Quillomar-1.25.2-setup.exe');

test('the installer refuses a Windows older than 10', () => {
  const key = 'HKCU\\Software\\Wine\\AppDefaults\\Quillomar-1.25.2-setup.exe';
  spawnSync(WINE, ['reg', 'add', key, '/v', 'Version', '/d', 'win7', '/f'], { env: wineEnv, timeout: 60000 });
  try {
    const r = spawnSync(WINE, [setupExe, '/S'], { env: wineEnv, timeout: 180000 });
    assert.notEqual(r.status, 0, 'refused');
    assert.ok(!installed() || !existsSync(join(installed().inst, 'Uninstall Quillomar.exe')), 'nothing installed');
  } finally {
    spawnSync(WINE, ['reg', 'delete', key, '/f'], { env: wineEnv, timeout: 60000 });
  }
});

test('the package is signed where a certificate was given; node.exe keeps its own signature', (t) => {
  const cert = process.env.QUILLOMAR_TEST_SIGN_CERT;
  if (!cert) return t.skip('built without a certificate');
  const verify = (f) => spawnSync('osslsigncode', ['verify', '-CAfile', cert, '-in', f], { encoding: 'utf8' });
  for (const f of [setupExe, join(root, 'dist/windows/Quillomar/Quillomar.exe')]) {
    const r = verify(f);
    assert.equal(r.status, 0, `${f}: ${r.stdout}${r.stderr}`);
  }
  assert.ok(readFileSync(join(root, 'dist/windows/Quillomar/node/node.exe')).equals(readFileSync(nodeExe)),
    'node.exe as its maker shipped it');
  const r = spawnSync(WINE, [setupExe, '/S'], { env: wineEnv, timeout: 180000 });
  assert.equal(r.status, 0, String(r.stderr));
  const un = verify(join(installed().inst, 'Uninstall Quillomar.exe'));
  assert.equal(un.status, 0, `the uninstaller: ${un.stdout}${un.stderr}`);
});

// Whether the program knows its --quit mode; one without it would start as
// usual when asked, and stay.
const hasQuitMode = (exe) => readFileSync(exe).includes('--quit');

test('the installer replaces a running copy, and the uninstaller can take the data too', async (t) => {
  let r = spawnSync(WINE, [setupExe, '/S'], { env: wineEnv, timeout: 180000 });
  assert.equal(r.status, 0, String(r.stderr));
  const { home, inst } = installed();
  const size = spawnSync(WINE, ['reg', 'query', 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillomar',
    '/v', 'EstimatedSize'], { env: wineEnv, encoding: 'utf8', timeout: 60000 });
  const kb = Number.parseInt((size.stdout.match(/0x[0-9a-f]+/i) || ['0'])[0], 16);
  assert.ok(kb > 10000, `EstimatedSize ${kb} KB: ${size.stdout}`);

  // The installed copy runs as the prefix's user, whose folders the installer
  // and the uninstaller look at.
  if (hasQuitMode(join(inst, 'Quillomar.exe'))) {
    const app = await App.start(inst, {}, { home });
    r = spawnSync(WINE, [setupExe, '/S'], { env: wineEnv, timeout: 180000 });
    assert.equal(r.status, 0, String(r.stderr));
    const code = await app.ended(20000);
    assert.notEqual(code, 'timeout', 'the running copy was asked to quit');
    assert.ok(existsSync(join(inst, 'Quillomar.exe')));
  } else {
    t.diagnostic('this build has no --quit mode: installing over a running copy is not tried');
  }

  const app = await App.start(inst, {}, { home });
  await app.stop();
  assert.ok(existsSync(join(dataDir(inst), 'app.db')));
  mkdirSync(join(home, 'AppData/Local/Quillomar/window'), { recursive: true });
  spawnSync(WINE, [join(inst, 'Uninstall Quillomar.exe'), '/S', '/DELETEDATA'], { env: wineEnv, timeout: 120000 });
  const gone = await app.until(async () => !existsSync(join(inst, 'Uninstall Quillomar.exe')), 60000, 500);
  assert.ok(gone, 'uninstalled');
  await app.until(async () => !existsSync(inst), 20000, 500);
  for (const p of [inst, join(home, 'AppData/Local/Quillomar'), join(home, 'AppData/Roaming/Quillomar')])
    assert.ok(!existsSync(p), `${p} is left`);
});
