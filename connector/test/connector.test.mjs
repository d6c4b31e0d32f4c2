// The connector against a stub in place of baileys' socket: the program's side
// of the pipe is played here, device store included.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EventEmitter } from 'node:events';
import { PassThrough } from 'node:stream';
import { Boom } from '@hapi/boom';
import { startConnector, PROTOCOL } from '../connector.mjs';

// A stand-in for what makeWASocket returns: events can be pushed through `ev`
// and `ws`; operations record their arguments.
function stubSocket(config, calls, autoOpen) {
  const sock = {
    config,
    ev: new EventEmitter(),
    ws: new EventEmitter(),
    user: config.auth.creds.me,
    ended: false,
    end() { sock.ended = true; },
    async logout() { calls.push(['logout']); },
    async onWhatsApp(...q) { calls.push(['onWhatsApp', q]); return sock.onWhatsAppAnswer || []; },
    async relayMessage(jid, message, opts) { calls.push(['relay', jid, message, opts]); return opts.messageId; },
    async groupFetchAllParticipating() { return sock.groupsAnswer || {}; },
    async waUploadToServer(path, opts) {
      calls.push(['upload', opts.mediaType]);
      return { mediaUrl: 'https://mmg.example/u', directPath: '/v/t62/abc' };
    },
  };
  if (autoOpen) setImmediate(() => sock.ws.emit('open'));
  return sock;
}

// The program's end: a device store in memory and a line reader.
function harness({ autoOpen = true } = {}) {
  const input = new PassThrough();
  const output = new PassThrough();
  const lines = [];
  const waiters = [];
  const sockets = [];
  const calls = [];
  const store = new Map();  // device -> { creds, keys: Map }
  const dev = (d) => { if (!store.has(d)) store.set(d, { creds: null, keys: new Map() }); return store.get(d); };
  let buf = '';
  output.on('data', (chunk) => {
    buf += chunk;
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) {
      const msg = JSON.parse(buf.slice(0, nl));
      buf = buf.slice(nl + 1);
      if (msg.type === 'store') { answerStore(msg); continue; }
      lines.push(msg);
      for (const w of [...waiters]) if (w.match(msg)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(msg); }
    }
  });
  function answerStore(msg) {
    const d = dev(msg.device);
    let value = null;
    if (msg.op === 'creds.get') value = d.creds;
    if (msg.op === 'creds.set') d.creds = msg.value;
    if (msg.op === 'keys.get') { value = {}; for (const id of msg.ids) value[id] = d.keys.get(`${msg.kind}/${id}`) ?? null; }
    if (msg.op === 'keys.set') {
      for (const [kind, entries] of Object.entries(msg.data))
        for (const [id, v] of Object.entries(entries)) v == null ? d.keys.delete(`${kind}/${id}`) : d.keys.set(`${kind}/${id}`, v);
    }
    input.write(JSON.stringify({ type: 'stored', id: msg.id, ok: true, value }) + '\n');
  }
  const conn = startConnector({
    input, output, reconnectMs: [5],
    makeSocket: (config) => { const s = stubSocket(config, calls, autoOpen); sockets.push(s); return s; },
  });
  let nextId = 1;
  const next = (match, ms = 2000) => {
    const found = lines.find(match);
    if (found) { lines.splice(lines.indexOf(found), 1); return Promise.resolve(found); }
    return new Promise((resolve, reject) => {
      const w = { match, resolve: (m) => { lines.splice(lines.indexOf(m), 1); clearTimeout(t); resolve(m); } };
      const t = setTimeout(() => { waiters.splice(waiters.indexOf(w), 1); reject(new Error('no such line')); }, ms);
      waiters.push(w);
    });
  };
  const call = async (op, args = {}) => {
    const id = nextId++;
    input.write(JSON.stringify({ type: 'call', id, op, timeout_ms: 5000, ...args }) + '\n');
    return next((m) => m.type === 'result' && m.id === id);
  };
  const eventOf = (client) => next((m) => m.type === 'event' && m.client === client);
  return { input, lines, sockets, calls, store, call, next, eventOf, clients: conn.clients, close: () => { conn.close(); input.end(); } };
}

test('says hello with its protocol version', async () => {
  const h = harness();
  const hello = await h.next((m) => m.type === 'hello');
  assert.equal(hello.protocol, PROTOCOL);
  h.close();
});

test('credentials and keys go through the pipe and come back intact', async () => {
  const h = harness();
  assert.equal((await h.call('open', { client: 1, device: 'new-1', qr: true })).ok, true);
  const auth = h.sockets[0].config.auth;
  const noise = Buffer.from(auth.creds.noiseKey.private);

  await auth.keys.set({ 'pre-key': { 7: { public: Buffer.from([1, 2, 3]), private: Buffer.from([4, 5]) }, 9: { public: Buffer.from([9]) } } });
  assert.ok(h.store.get('new-1').keys.get('pre-key/7'), 'the key went to the program');
  await auth.keys.set({ 'pre-key': { 9: null } });
  assert.equal(h.store.get('new-1').keys.has('pre-key/9'), false, 'a removed key is removed there too');

  auth.creds.me = { id: '60123456789:4@s.whatsapp.net', lid: '99887766:4@lid' };
  h.sockets[0].ev.emit('creds.update', { me: auth.creds.me });
  await new Promise((r) => setTimeout(r, 20));
  const saved = h.store.get('new-1').creds;
  assert.ok(saved, 'creds were written');

  // A second connector run reads what the first one stored.
  assert.equal((await h.call('open', { client: 2, device: 'new-1', qr: false })).ok, true);
  const again = h.sockets[1].config.auth.creds;
  assert.deepEqual(Buffer.from(again.noiseKey.private), noise);
  assert.equal(again.me.id, '60123456789:4@s.whatsapp.net');
  const got = await h.sockets[1].config.auth.keys.get('pre-key', ['7', '8', '9']);
  assert.deepEqual(Buffer.from(got['7'].public), Buffer.from([1, 2, 3]));
  assert.deepEqual(Buffer.from(got['7'].private), Buffer.from([4, 5]));
  assert.equal(got['8'], undefined);
  assert.equal(got['9'], undefined);
  h.close();
});

const closeCases = [
  { name: 'logged out while connecting', paired: true, error: new Boom('Connection Failure', { statusCode: 401, data: { reason: '401' } }), want: { event: 'logged-out', onConnect: true, reason: 401 } },
  { name: 'banned or locked while connecting', paired: true, error: new Boom('Connection Failure', { statusCode: 403, data: { reason: '403' } }), want: { event: 'logged-out', onConnect: true, reason: 403 } },
  { name: 'unlinked from the phone', paired: true, open: true, error: new Boom('Stream Errored (conflict)', { statusCode: 401 }), want: { event: 'logged-out', onConnect: false, reason: 401 } },
  { name: 'temporary ban with code and expiry', paired: true, error: new Boom('Connection Failure', { statusCode: 402, data: { reason: '402', code: '101', expire: '3600' } }), want: { event: 'temporary-ban', code: 101, expire: 3600 } },
  { name: 'client outdated', paired: true, error: new Boom('Connection Failure', { statusCode: 405, data: { reason: '405' } }), want: { event: 'client-outdated' } },
  { name: 'client outdated while showing codes', paired: false, error: new Boom('Connection Failure', { statusCode: 405, data: { reason: '405' } }), want: { event: 'qr', item: 'err-client-outdated' } },
  { name: 'stream replaced', paired: true, open: true, error: new Boom('Stream Errored (conflict)', { statusCode: 440 }), want: { event: 'stream-replaced' } },
  { name: 'connect failure with its reason', paired: true, error: new Boom('Connection Failure', { statusCode: 503, data: { reason: '503' } }), want: { event: 'connect-failure', reason: 503, message: 'service unavailable' } },
  { name: 'codes ran out', paired: false, error: new Boom('QR refs attempts ended', { statusCode: 408 }), want: { event: 'qr', item: 'timeout' } },
  { name: 'connection lost after it was up', paired: true, open: true, error: new Boom('Connection Closed', { statusCode: 428 }), want: { event: 'disconnected' }, reopens: true },
];

test('closes of the socket become the boundary events', async (t) => {
  for (const c of closeCases) {
    await t.test(c.name, async () => {
      const h = harness();
      if (c.paired) h.store.set('d', { creds: JSON.stringify({ ...(await import('baileys')).initAuthCreds(), me: { id: '601:1@s.whatsapp.net' } }, (await import('baileys')).BufferJSON.replacer), keys: new Map() });
      await h.call('open', { client: 5, device: 'd', qr: !c.paired });
      const sock = h.sockets[0];
      if (c.open) { sock.ev.emit('connection.update', { connection: 'open' }); await h.eventOf(5); }
      sock.ev.emit('connection.update', { connection: 'close', lastDisconnect: { error: c.error } });
      const ev = await h.eventOf(5);
      for (const [k, v] of Object.entries(c.want)) assert.deepEqual(ev[k], v, k);
      await new Promise((r) => setTimeout(r, 30));
      assert.equal(h.sockets.length, c.reopens ? 2 : 1, 'sockets opened');
      assert.equal(h.clients.has(5), !!c.reopens, 'an ended client is forgotten');
      h.close();
    });
  }
});

test('a restart request after pairing opens a new socket without an event', async () => {
  const h = harness();
  await h.call('open', { client: 1, device: 'n', qr: true });
  const s = h.sockets[0];
  s.ev.emit('connection.update', { qr: 'ref,noise,ident,adv' });
  assert.deepEqual((await h.eventOf(1)).code, 'ref,noise,ident,adv');
  s.ev.emit('connection.update', { isNewLogin: true });
  assert.equal((await h.eventOf(1)).item, 'success');
  s.ev.emit('connection.update', { connection: 'close', lastDisconnect: { error: new Boom('Stream Errored (restart required)', { statusCode: 515 }) } });
  await new Promise((r) => setTimeout(r, 30));
  assert.equal(h.sockets.length, 2);
  h.sockets[1].user = { id: '60111:3@s.whatsapp.net', lid: '77:3@lid' };
  h.sockets[1].ev.emit('connection.update', { connection: 'open' });
  const ev = await h.eventOf(1);
  assert.deepEqual([ev.event, ev.jid, ev.lid], ['connected', '60111:3@s.whatsapp.net', '77:3@lid']);
  assert.equal(h.lines.filter((m) => m.type === 'event').length, 0, 'no other event');
  h.close();
});

test('a first connect that cannot reach WhatsApp fails the open call and stays down', async () => {
  const h = harness({ autoOpen: false });
  const pending = h.call('open', { client: 1, device: 'x', qr: true });
  while (!h.sockets.length) await new Promise((r) => setTimeout(r, 5));
  h.sockets[0].ev.emit('connection.update', { connection: 'close', lastDisconnect: { error: new Boom('WebSocket Error (getaddrinfo ENOTFOUND web.whatsapp.com)', { statusCode: 408 }) } });
  const r = await pending;
  assert.equal(r.ok, false);
  assert.match(r.error, /ENOTFOUND/);
  await new Promise((r2) => setTimeout(r2, 30));
  assert.equal(h.sockets.length, 1, 'no reconnect loop of its own');
  assert.equal(h.lines.filter((m) => m.type === 'event').length, 0);
  h.close();
});

test('a reopen answers at once and a failure then shows as an event', async () => {
  const h = harness({ autoOpen: false });
  const r = await h.call('open', { client: 1, device: 'x', qr: true, wait: false });
  assert.equal(r.ok, true);
  h.sockets[0].ev.emit('connection.update', { connection: 'close', lastDisconnect: { error: new Boom('WebSocket Error (ENOTFOUND)', { statusCode: 500 }) } });
  const ev = await h.eventOf(1);
  assert.deepEqual([ev.event, ev.item], ['qr', 'error']);
  h.close();
});

test('messages, receipts and contact names are translated', async (t) => {
  const cases = [
    {
      name: 'text from a phone number',
      emit: ['messages.upsert', { type: 'notify', messages: [{ key: { id: 'M1', remoteJid: '60123@s.whatsapp.net', fromMe: false }, message: { conversation: 'hi' }, pushName: 'Ana', messageTimestamp: 1700000000 }] }],
      want: { event: 'message', id: 'M1', sender: '60123@s.whatsapp.net', senderAlt: '', conversation: 'hi', isGroup: false, hasBody: true, timestamp: 1700000000 },
    },
    {
      name: 'extended text from a LID with the phone beside it',
      emit: ['messages.upsert', { type: 'notify', messages: [{ key: { id: 'M2', remoteJid: '4455@lid', remoteJidAlt: '60999@s.whatsapp.net' }, message: { extendedTextMessage: { text: 'see https://x' } } }] }],
      want: { event: 'message', sender: '4455@lid', senderAlt: '60999@s.whatsapp.net', conversation: '', extendedText: 'see https://x' },
    },
    {
      name: 'group message names the participant',
      emit: ['messages.upsert', { type: 'notify', messages: [{ key: { id: 'M3', remoteJid: '1203@g.us', participant: '4455@lid', participantAlt: '60888@s.whatsapp.net' }, message: { conversation: 'x' } }] }],
      want: { event: 'message', isGroup: true, chat: '1203@g.us', sender: '4455@lid', senderAlt: '60888@s.whatsapp.net' },
    },
    {
      name: 'a message without a body',
      emit: ['messages.upsert', { type: 'notify', messages: [{ key: { id: 'M4', remoteJid: '60123@s.whatsapp.net' }, message: null }] }],
      want: { event: 'message', hasBody: false },
    },
    {
      name: 'a caption is not text',
      emit: ['messages.upsert', { type: 'notify', messages: [{ key: { id: 'M5', remoteJid: '60123@s.whatsapp.net' }, message: { imageMessage: { caption: 'look' } } }] }],
      want: { event: 'message', conversation: '', extendedText: '', hasBody: true },
    },
    { name: 'delivered', emit: ['messages.update', [{ key: { id: 'S1', remoteJid: '601@s.whatsapp.net', fromMe: true }, update: { status: 3 } }]], want: { event: 'receipt', ids: ['S1'], kind: '' } },
    { name: 'read', emit: ['messages.update', [{ key: { id: 'S1', remoteJid: '601@s.whatsapp.net', fromMe: true }, update: { status: 4 } }]], want: { event: 'receipt', kind: 'read' } },
    { name: 'played', emit: ['messages.update', [{ key: { id: 'S1', remoteJid: '601@s.whatsapp.net', fromMe: true }, update: { status: 5 } }]], want: { event: 'receipt', kind: 'played' } },
    { name: 'read here of a message from someone else', emit: ['messages.update', [{ key: { id: 'R1', remoteJid: '601@s.whatsapp.net', fromMe: false }, update: { status: 4 } }]], want: { event: 'receipt', kind: 'read-self' } },
    { name: 'group receipt', emit: ['message-receipt.update', [{ key: { id: 'G1', remoteJid: '1@g.us', fromMe: true }, receipt: { userJid: '601@s.whatsapp.net', readTimestamp: 5 } }]], want: { event: 'receipt', ids: ['G1'], kind: 'read' } },
    {
      name: 'contact names',
      emit: ['contacts.upsert', [{ id: '4455@lid', phoneNumber: '60123@s.whatsapp.net', name: 'Ana Lim', notify: 'ana', verifiedName: 'Ana Bakery' }]],
      want: { event: 'contacts', contacts: [{ jid: '60123@s.whatsapp.net', lid: '4455@lid', fullName: 'Ana Lim', firstName: '', businessName: 'Ana Bakery', pushName: 'ana' }] },
    },
  ];
  const h = harness();
  await h.call('open', { client: 3, device: 'n', qr: false });
  const s = h.sockets[0];
  for (const c of cases) {
    await t.test(c.name, async () => {
      s.ev.emit(...c.emit);
      const ev = await h.eventOf(3);
      for (const [k, v] of Object.entries(c.want)) assert.deepEqual(ev[k], v, k);
      // A pushName also teaches the contact store the sender's name.
      while (h.lines.find((m) => m.event === 'contacts' && c.want.event !== 'contacts')) await h.eventOf(3);
    });
  }
  s.ev.emit('messages.update', [{ key: { id: 'S9', fromMe: true }, update: { status: 2 } }]);
  s.ev.emit('messages.upsert', { type: 'append', messages: [{ key: { id: 'A1', remoteJid: '6@s.whatsapp.net' }, message: { conversation: 'old' } }] });
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(h.lines.filter((m) => m.type === 'event').length, 0, 'server acks and history are not forwarded');
  h.close();
});

test('operations reach the socket and answer in the program\'s terms', async () => {
  const h = harness();
  await h.call('open', { client: 1, device: 'n', qr: false });
  const s = h.sockets[0];
  s.user = { id: '60100:2@s.whatsapp.net' };

  s.onWhatsAppAnswer = [{ jid: '60123456789@s.whatsapp.net', exists: true }];
  let r = await h.call('on-whatsapp', { client: 1, queries: ['+60123456789'] });
  assert.deepEqual(r.value, [{ query: '+60123456789', isIn: true, jid: '60123456789@s.whatsapp.net' }]);
  s.onWhatsAppAnswer = [];
  r = await h.call('on-whatsapp', { client: 1, queries: ['+60100000000'] });
  assert.deepEqual(r.value, [{ query: '+60100000000', isIn: false, jid: '' }]);

  r = await h.call('send', { client: 1, to: '60123456789@s.whatsapp.net', message: { kind: 'text', text: ' hi ' } });
  assert.equal(r.ok, true);
  const relay = h.calls.find((c) => c[0] === 'relay');
  assert.equal(relay[1], '60123456789@s.whatsapp.net');
  assert.equal(relay[2].conversation, ' hi ');
  assert.equal(r.value.id, relay[3].messageId);

  const upload = { url: 'u', directPath: '/d', mediaKey: Buffer.from('k').toString('base64'), fileEncSHA256: Buffer.from('e').toString('base64'), fileSHA256: Buffer.from('p').toString('base64'), fileLength: 10 };
  await h.call('send', { client: 1, to: '6@s.whatsapp.net', message: { kind: 'audio', text: '', upload, mimetype: 'audio/ogg; codecs=opus', ptt: true, seconds: 4, waveform: Buffer.from([1, 2]).toString('base64') } });
  const audio = h.calls.filter((c) => c[0] === 'relay')[1][2].audioMessage;
  assert.equal(audio.ptt, true);
  assert.deepEqual(Buffer.from(audio.mediaKey), Buffer.from('k'));
  assert.deepEqual(Buffer.from(audio.waveform), Buffer.from([1, 2]));
  assert.equal(audio.caption, undefined);
  await h.call('send', { client: 1, to: '6@s.whatsapp.net', message: { kind: 'document', text: 'the list', upload, mimetype: 'application/pdf', fileName: 'list.pdf', title: 'list.pdf' } });
  const doc = h.calls.filter((c) => c[0] === 'relay')[2][2].documentMessage;
  assert.deepEqual([doc.fileName, doc.title, doc.caption], ['list.pdf', 'list.pdf', 'the list']);

  r = await h.call('upload', { client: 1, data: Buffer.from('hello').toString('base64'), media: 'image' });
  assert.equal(r.ok, true);
  assert.equal(r.value.directPath, '/v/t62/abc');
  assert.equal(r.value.fileLength, 5);
  assert.equal(Buffer.from(r.value.mediaKey, 'base64').length, 32);

  s.groupsAnswer = {
    '1@g.us': { id: '1@g.us', subject: 'VIP', isCommunity: false, participants: [
      { id: '4455@lid', phoneNumber: '60123@s.whatsapp.net', admin: 'superadmin' },
      { id: '60999@s.whatsapp.net', admin: null },
      { id: '777@lid', admin: 'admin' },
    ] },
    '2@g.us': { id: '2@g.us', subject: 'Parent', isCommunity: true, participants: [] },
  };
  r = await h.call('groups', { client: 1 });
  assert.deepEqual(r.value[0].participants, [
    { jid: '4455@lid', phoneNumber: '60123@s.whatsapp.net', lid: '4455@lid', isAdmin: true, isSuperAdmin: true },
    { jid: '60999@s.whatsapp.net', phoneNumber: '60999@s.whatsapp.net', lid: '', isAdmin: false, isSuperAdmin: false },
    { jid: '777@lid', phoneNumber: '', lid: '777@lid', isAdmin: true, isSuperAdmin: false },
  ]);
  assert.equal(r.value[1].isParent, true);

  r = await h.call('logout', { client: 1 });
  assert.equal(r.ok, true);
  r = await h.call('send', { client: 1, to: '6@s.whatsapp.net', message: { kind: 'text', text: 'x' } });
  assert.deepEqual([r.ok, r.error], [false, 'not connected to WhatsApp']);
  h.close();
});

test('lines it cannot read are ignored and unknown operations refused', async () => {
  const h = harness();
  h.input.write('not json\n');
  h.input.write('{"type":"call"}\n');
  const r = await h.call('frobnicate');
  assert.deepEqual([r.ok, r.error], [false, 'unknown operation frobnicate']);
  assert.equal((await h.call('ping')).value.protocol, PROTOCOL);
  h.close();
});
