// Quillomar's WhatsApp connector: a child process that speaks WhatsApp through
// baileys for the program. One JSON object a line on stdin and stdout; the
// program owns the device store, so credentials and keys travel over the pipe.
import { createInterface } from 'node:readline';
import { realpathSync } from 'node:fs';
import { unlink } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import * as baileys from 'baileys';

const {
  BufferJSON, initAuthCreds, proto, encryptedStream, generateWAMessageFromContent,
  normalizeMessageContent, DisconnectReason, fetchLatestWaWebVersion,
} = baileys;
const makeWASocket = baileys.makeWASocket || baileys.default;

export const PROTOCOL = 1;
export const LIBRARY = 'baileys 7.0.0-rc14';

// The program's numbers for WhatsApp's connect failures.
const LOGGED_OUT = new Set([401, 403, 406]);
const TEMP_BANNED = 402;
const CLIENT_OUTDATED = 405;
const FAILURE_TEXT = { 409: 'client rejected', 500: 'internal server error', 503: 'service unavailable' };
const RECEIPT_TYPE = { 3: '', 4: 'read', 5: 'played' };  // WebMessageInfo status

const silentLogger = {
  level: 'silent',
  child() { return silentLogger; },
  trace() {}, debug() {}, info() {}, warn() {}, error() {}, fatal() {},
};

const encode = (value) => JSON.stringify(value, BufferJSON.replacer);
const decode = (text) => (text == null ? null : JSON.parse(text, BufferJSON.reviver));
const b64 = (buf) => (buf ? Buffer.from(buf).toString('base64') : '');
const bytes = (text) => (text ? Buffer.from(text, 'base64') : undefined);
const server = (jid) => (jid && jid.includes('@') ? jid.slice(jid.indexOf('@') + 1) : '');

// Starts the connector on a pair of streams. `makeSocket` stands for baileys'
// makeWASocket (tests pass a stub emitter). Returns a handle for tests.
// `findVersion` gives the WhatsApp Web version to announce (none: the library's own).
export function startConnector({ input, output, makeSocket = makeWASocket, findVersion = null, reconnectMs = [1000, 2000, 5000, 15000, 30000, 60000] }) {
  const clients = new Map();
  const storeCalls = new Map();
  let nextStoreId = 1;

  const send = (obj) => { output.write(JSON.stringify(obj) + '\n'); };
  const event = (client, name, data = {}) => send({ ...data, type: 'event', client, event: name });

  // One request to the program's device store; the answer comes as "stored".
  const store = (device, op, args = {}) => new Promise((resolve, reject) => {
    const id = nextStoreId++;
    storeCalls.set(id, { resolve, reject });
    send({ type: 'store', id, device, op, ...args });
  });

  async function authState(device) {
    const creds = decode(await store(device, 'creds.get')) || initAuthCreds();
    const keys = {
      async get(kind, ids) {
        const found = await store(device, 'keys.get', { kind, ids }) || {};
        const out = {};
        for (const id of ids) {
          let value = decode(found[id] ?? null);
          if (value && kind === 'app-state-sync-key') value = proto.Message.AppStateSyncKeyData.fromObject(value);
          if (value != null) out[id] = value;
        }
        return out;
      },
      async set(data) {
        const out = {};
        for (const kind of Object.keys(data)) {
          out[kind] = {};
          for (const id of Object.keys(data[kind])) {
            const value = data[kind][id];
            out[kind][id] = value == null ? null : encode(value);
          }
        }
        await store(device, 'keys.set', { data: out });
      },
    };
    const saveCreds = () => store(device, 'creds.set', {
      value: encode(creds), jid: creds.me?.id || '', lid: creds.me?.lid || '',
    });
    // No read cache here: the library's caches each hold a timer for good, and
    // a new socket is made for every QR attempt.
    return { state: { creds, keys }, saveCreds };
  }

  function contactOf(c) {
    const jid = c.phoneNumber || (server(c.id) === 's.whatsapp.net' ? c.id : '');
    const lid = c.lid || (server(c.id) === 'lid' ? c.id : '');
    return {
      jid, lid,
      fullName: c.name || '', firstName: '', businessName: c.verifiedName || '', pushName: c.notify || '',
    };
  }

  function onContacts(client, list) {
    const contacts = (list || []).map(contactOf).filter((c) => c.jid || c.lid);
    if (contacts.length) event(client, 'contacts', { contacts });
  }

  function onMessages(client, { messages, type }) {
    if (type !== 'notify') return;
    for (const m of messages || []) {
      const key = m.key || {};
      const chat = key.remoteJid || '';
      const isGroup = server(chat) === 'g.us';
      const content = m.message ? normalizeMessageContent(m.message) : null;
      const sender = (isGroup ? key.participant : chat) || '';
      const senderAlt = (isGroup ? key.participantAlt : key.remoteJidAlt) || '';
      event(client, 'message', {
        id: key.id || '', chat, sender, senderAlt,
        fromMe: !!key.fromMe, isGroup, hasBody: !!content,
        pushName: m.pushName || '',
        conversation: content?.conversation || '',
        extendedText: content?.extendedTextMessage?.text || '',
        timestamp: Number(m.messageTimestamp || 0),
      });
      if (!key.fromMe && m.pushName && sender) {
        onContacts(client, [{ id: sender, phoneNumber: server(senderAlt) === 's.whatsapp.net' ? senderAlt : undefined, notify: m.pushName }]);
      }
    }
  }

  function onUpdates(client, updates) {
    for (const u of updates || []) {
      const status = u.update?.status;
      if (status == null || !(status in RECEIPT_TYPE) || !u.key?.id) continue;
      // A status on someone else's message is this number reading it elsewhere.
      const type = u.key.fromMe ? RECEIPT_TYPE[status] : 'read-self';
      event(client, 'receipt', { ids: [u.key.id], kind: type, chat: u.key.remoteJid || '', sender: u.key.participant || '' });
    }
  }

  function onReceipts(client, list) {
    for (const r of list || []) {
      if (!r.key?.fromMe || !r.key.id) continue;
      const type = r.receipt?.readTimestamp ? 'read' : r.receipt?.receiptTimestamp ? '' : null;
      if (type == null) continue;
      event(client, 'receipt', { ids: [r.key.id], kind: type, chat: r.key.remoteJid || '', sender: r.receipt?.userJid || '' });
    }
  }

  // What a closed socket means for the program, and whether to open it again.
  function onClose(c, error) {
    try { return closeOutcome(c, error); } finally {
      // A socket that ended for good is forgotten: the program opens a new client.
      if (c.ended && clients.get(c.id) === c) clients.delete(c.id);
    }
  }

  function closeOutcome(c, error) {
    const code = error?.output?.statusCode ?? error?.statusCode ?? 0;
    const attrs = error?.data && typeof error.data === 'object' ? error.data : {};
    const duringConnect = error?.message === 'Connection Failure';
    const wasOpen = c.open;
    c.open = false;
    if (c.ended) return;
    if (c.settle && code !== DisconnectReason.restartRequired) {
      // The first connect failed before WhatsApp answered: the caller hears it.
      const { reject } = c.settle;
      c.settle = null;
      c.ended = true;
      return reject(new Error(error?.message || 'could not reach WhatsApp'));
    }
    if (code === DisconnectReason.restartRequired) return reopen(c, 0);
    if (c.qr && code === DisconnectReason.timedOut && !c.paired) {
      c.ended = true;
      return event(c.id, 'qr', { item: 'timeout' });
    }
    if (LOGGED_OUT.has(code)) {
      c.ended = true;
      return event(c.id, 'logged-out', { onConnect: duringConnect, reason: code });
    }
    if (code === TEMP_BANNED) {
      c.ended = true;
      return event(c.id, 'temporary-ban', { code: Number(attrs.code || 0), expire: Number(attrs.expire || 0) });
    }
    if (code === CLIENT_OUTDATED) {
      c.ended = true;
      return c.qr && !c.paired ? event(c.id, 'qr', { item: 'err-client-outdated' }) : event(c.id, 'client-outdated');
    }
    if (code === DisconnectReason.connectionReplaced) {
      c.ended = true;
      return event(c.id, 'stream-replaced');
    }
    if (duringConnect) {
      c.ended = true;
      return event(c.id, 'connect-failure', { reason: code, message: attrs.message || FAILURE_TEXT[code] || '' });
    }
    if (c.qr && !c.paired) {
      c.ended = true;
      return event(c.id, 'qr', { item: 'error', message: error?.message || 'connection closed' });
    }
    if (wasOpen) event(c.id, 'disconnected');
    const delay = reconnectMs[Math.min(c.failures, reconnectMs.length - 1)];
    c.failures++;
    return reopen(c, delay);
  }

  function reopen(c, delay) {
    clearTimeout(c.timer);
    c.timer = setTimeout(() => { if (!c.ended) openSocket(c).catch((e) => failOpen(c, e)); }, delay);
  }

  function failOpen(c, e) {
    if (c.ended) return;
    c.ended = true;
    if (c.qr && !c.paired) event(c.id, 'qr', { item: 'error', message: String(e?.message || e) });
    else event(c.id, 'connect-failure', { reason: 0, message: String(e?.message || e) });
  }

  async function openSocket(c) {
    const { state, saveCreds } = await authState(c.device);
    if (c.ended) return;
    c.paired = !!state.creds.me?.id;
    const version = findVersion ? await findVersion() : null;
    if (c.ended) return;
    const sock = makeSocket({
      ...(version ? { version } : {}),
      auth: state, logger: silentLogger, printQRInTerminal: false,
      markOnlineOnConnect: false, syncFullHistory: false,
      browser: ['Quillomar', 'Desktop', '1.0'],
    });
    c.sock = sock;
    sock.ws?.on?.('open', () => settled(c));
    sock.ev.on('creds.update', () => { saveCreds().catch(() => {}); });
    sock.ev.on('connection.update', (u) => {
      if (c.sock !== sock) return;
      if (u.qr || u.connection === 'open') settled(c);
      if (u.qr && c.qr && !c.paired) event(c.id, 'qr', { item: 'code', code: u.qr });
      if (u.isNewLogin) {
        c.paired = true;
        if (c.qr) event(c.id, 'qr', { item: 'success' });
      }
      if (u.connection === 'open') {
        c.open = true;
        c.failures = 0;
        const me = sock.user || state.creds.me || {};
        event(c.id, 'connected', { jid: me.id || '', lid: me.lid || '' });
      }
      if (u.connection === 'close') onClose(c, u.lastDisconnect?.error);
    });
    sock.ev.on('messages.upsert', (m) => { if (c.sock === sock) onMessages(c.id, m); });
    sock.ev.on('messages.update', (u) => { if (c.sock === sock) onUpdates(c.id, u); });
    sock.ev.on('message-receipt.update', (u) => { if (c.sock === sock) onReceipts(c.id, u); });
    sock.ev.on('contacts.upsert', (l) => { if (c.sock === sock) onContacts(c.id, l); });
    sock.ev.on('contacts.update', (l) => { if (c.sock === sock) onContacts(c.id, l); });
    sock.ev.on('messaging-history.set', (h) => { if (c.sock === sock) onContacts(c.id, h?.contacts); });
  }

  function settled(c) {
    if (!c.settle) return;
    const { resolve } = c.settle;
    c.settle = null;
    resolve();
  }

  function clientOf(msg) {
    const c = clients.get(msg.client);
    if (!c || !c.sock) throw new Error('not connected to WhatsApp');
    return c;
  }

  function outMessage(m) {
    if (m.kind === 'text') return { conversation: m.text };
    const media = {
      url: m.upload.url, directPath: m.upload.directPath, mediaKey: bytes(m.upload.mediaKey),
      fileEncSha256: bytes(m.upload.fileEncSHA256), fileSha256: bytes(m.upload.fileSHA256),
      fileLength: m.upload.fileLength, mimetype: m.mimetype,
      mediaKeyTimestamp: Math.floor(Date.now() / 1000),
    };
    const caption = m.text ? { caption: m.text } : {};
    const thumb = m.jpegThumbnail ? { jpegThumbnail: bytes(m.jpegThumbnail) } : {};
    switch (m.kind) {
      case 'image':
        return { imageMessage: { ...media, ...caption, ...thumb, width: m.width, height: m.height } };
      case 'video':
        return { videoMessage: { ...media, ...caption, ...thumb, width: m.width, height: m.height, seconds: m.seconds, gifPlayback: !!m.gifPlayback } };
      case 'audio':
        return { audioMessage: { ...media, seconds: m.seconds, ptt: !!m.ptt, ...(m.waveform ? { waveform: bytes(m.waveform) } : {}) } };
      default:
        return { documentMessage: { ...media, ...caption, ...thumb, fileName: m.fileName, title: m.title } };
    }
  }

  const ops = {
    ping: async () => ({ protocol: PROTOCOL }),
    open: async (msg) => {
      const old = clients.get(msg.client);
      if (old) { old.ended = true; clearTimeout(old.timer); old.sock?.end?.(undefined); }
      const c = { id: msg.client, device: msg.device, qr: !!msg.qr, failures: 0, open: false, ended: false, paired: false };
      clients.set(msg.client, c);
      // Unless told not to wait (a reopen after a restart), the answer waits
      // until WhatsApp is reached, so that an unreachable network fails the call.
      const reached = msg.wait === false ? null : new Promise((resolve, reject) => { c.settle = { resolve, reject }; });
      await openSocket(c);
      if (!reached) return {};
      // A slow network is not a failure: the socket keeps trying on its own.
      const wait = setTimeout(() => settled(c), Math.min(msg.timeout_ms || 20000, 20000) * 0.8);
      try { await reached; } finally { clearTimeout(wait); }
      return {};
    },
    close: async (msg) => {
      const c = clients.get(msg.client);
      if (c) {
        c.ended = true;
        clearTimeout(c.timer);
        clients.delete(msg.client);
        try { c.sock?.end?.(undefined); } catch {}
      }
      return {};
    },
    logout: async (msg) => {
      const c = clientOf(msg);
      c.ended = true;
      await c.sock.logout();
      clients.delete(msg.client);
      return {};
    },
    'on-whatsapp': async (msg) => {
      const c = clientOf(msg);
      const found = (await c.sock.onWhatsApp(...msg.queries)) || [];
      const digits = (q) => String(q).replace(/\D/g, '');
      return msg.queries.map((q, i) => {
        let hit = found.find((r) => String(r.jid).split('@')[0].split(':')[0] === digits(q));
        if (!hit && msg.queries.length === found.length) hit = found[i];
        return { query: q, isIn: !!hit?.exists, jid: hit?.exists ? String(hit.jid) : '' };
      });
    },
    upload: async (msg) => {
      const c = clientOf(msg);
      const enc = await encryptedStream(Buffer.from(msg.data, 'base64'), msg.media);
      try {
        const up = await c.sock.waUploadToServer(enc.encFilePath, {
          mediaType: msg.media, fileEncSha256B64: b64(enc.fileEncSha256), timeoutMs: msg.timeout_ms,
        });
        return {
          url: up.mediaUrl || '', directPath: up.directPath || '', mediaKey: b64(enc.mediaKey),
          fileEncSHA256: b64(enc.fileEncSha256), fileSHA256: b64(enc.fileSha256), fileLength: enc.fileLength,
        };
      } finally {
        await unlink(enc.encFilePath).catch(() => {});
      }
    },
    send: async (msg) => {
      const c = clientOf(msg);
      const full = generateWAMessageFromContent(msg.to, outMessage(msg.message), { userJid: c.sock.user?.id });
      await c.sock.relayMessage(msg.to, full.message, { messageId: full.key.id });
      return { id: full.key.id };
    },
    groups: async (msg) => {
      const c = clientOf(msg);
      const all = await c.sock.groupFetchAllParticipating();
      return Object.values(all || {}).map((g) => ({
        jid: g.id, name: g.subject || '', isParent: !!g.isCommunity,
        participants: (g.participants || []).map((p) => ({
          jid: p.id || '',
          phoneNumber: p.phoneNumber || (server(p.id) === 's.whatsapp.net' ? p.id : ''),
          lid: p.lid || (server(p.id) === 'lid' ? p.id : ''),
          isAdmin: p.admin === 'admin' || p.admin === 'superadmin' || !!p.isAdmin,
          isSuperAdmin: p.admin === 'superadmin' || !!p.isSuperAdmin,
        })),
      }));
    },
  };

  function onLine(line) {
    if (!line.trim()) return;
    let msg;
    try { msg = JSON.parse(line); } catch { process.stderr.write('connector: ignored a line that is not JSON\n'); return; }
    if (msg.type === 'stored') {
      const call = storeCalls.get(msg.id);
      if (!call) return;
      storeCalls.delete(msg.id);
      if (msg.ok) call.resolve(msg.value ?? null);
      else call.reject(new Error(msg.error || 'the device store failed'));
      return;
    }
    if (msg.type !== 'call' || typeof msg.id !== 'number') {
      process.stderr.write('connector: ignored a line it does not understand\n');
      return;
    }
    const op = ops[msg.op];
    if (!op) return send({ type: 'result', id: msg.id, ok: false, error: `unknown operation ${msg.op}` });
    Promise.resolve()
      .then(() => op(msg))
      .then((value) => send({ type: 'result', id: msg.id, ok: true, value }))
      .catch((e) => send({ type: 'result', id: msg.id, ok: false, error: String(e?.message || e) }));
  }

  const rl = createInterface({ input, crlfDelay: Infinity });
  rl.on('line', onLine);
  send({ type: 'hello', protocol: PROTOCOL, library: LIBRARY });
  return { clients, close: () => rl.close(), onLine };
}

// Node names its main module by the real path, argv by the given one: a
// folder reached through a link (a moved cache folder) must still count.
const realPath = (p) => { try { return realpathSync(p); } catch { return p; } };
const isMain = !!process.argv[1] && realPath(process.argv[1]) === realPath(fileURLToPath(import.meta.url));
if (isMain) {
  // Standard output is the protocol, and libraries print session objects with
  // key material to the console: nothing of theirs may reach either stream.
  for (const k of ['log', 'info', 'debug', 'warn', 'error', 'trace', 'dir']) console[k] = () => {};
  // WhatsApp refuses versions it no longer supports, and the library's built-in
  // one ages: ask WhatsApp Web for the current one, once it answers.
  let latest = null;
  const findVersion = async () => {
    if (latest) return latest;
    const r = await fetchLatestWaWebVersion({ signal: AbortSignal.timeout(10000) });
    if (r.isLatest) latest = r.version;
    return r.version;
  };
  startConnector({ input: process.stdin, output: process.stdout, findVersion });
  // The program is gone when its end of the pipe closes.
  process.stdin.on('end', () => process.exit(0));
  process.on('unhandledRejection', (e) => process.stderr.write(`connector: ${e?.message || e}\n`));
}
