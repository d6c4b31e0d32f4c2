// The Contacts tab (import, the app folder, a WhatsApp group, one person, the
// list) and the Inbox tab with its badge and the account picker shared with
// Reports.
'use strict';

var contactsSeq = 0;
var searchTimer = null;
var pickedFile = null;
var importJob = null;

function contactsHTML() {
  return '<div class="figures" id="ctFigures"></div>' +
    '<div class="card"><h2>' + esc(t('Add contacts')) + '</h2>' +
    '<p>' + t('Only add people who agreed to receive your messages. A CSV or Excel file needs a <b>phone</b> column; a <b>name</b> column and any others can be used in messages, e.g. <code>{name}</code>. A <b>tags</b> column (e.g. <code>KL, VIP</code>) sorts people into groups you can send to.') + '</p>' +
    '<div class="row import-row">' +
    '<div class="field"><label for="ccInput">' + esc(t('Country code')) + ' <span class="hint">' + esc(t('(e.g. 60)')) + '</span></label>' +
    '<input type="text" id="ccInput" maxlength="4" inputmode="numeric" size="5" title="' + esc(t('Replaces the leading 0 of a number, e.g. 60 for Malaysia')) + '"></div>' +
    '<div class="field"><label>' + esc(t('CSV or Excel file')) + '</label><div class="row">' +
    '<button type="button" class="btn" id="chooseFileBtn">' + esc(t('Choose file')) + '</button>' +
    '<input type="file" id="importInput" hidden accept=".csv,.xlsx,.vcf,text/csv,text/vcard,application/vnd.openxmlformats-officedocument.spreadsheetml.sheet">' +
    '<span class="muted" id="fileName">' + esc(t('No file chosen')) + '</span></div></div>' +
    '<div class="field"><label for="importTag">' + esc(t('Tag these contacts')) + ' <span class="hint">' + esc(t('(optional)')) + '</span></label>' +
    '<input type="text" id="importTag" maxlength="80" placeholder="' + esc(t('e.g. KL, VIP')) + '"></div></div>' +
    '<div class="row"><button type="button" class="btn primary" id="importBtn">' + esc(t('Import this file')) + '</button>' +
    '<button type="button" class="btn" id="folderBtn">' + esc(t('Load all CSV and Excel files in the app folder')) + '</button>' +
    '<button type="button" class="btn" id="groupBtn" title="' + esc(t('Add the members of a WhatsApp group that your number is an admin of')) + '">' + esc(t('Import from a WhatsApp group')) + '</button>' +
    '<span class="hint">' + esc(t('or drag a CSV or Excel file onto this page')) + '</span></div>' +
    '<p class="hint" id="folderNote"></p>' +
    '<h3>' + esc(t('Or add one person')) + '</h3><div class="row">' +
    '<input type="text" id="onePhone" aria-label="' + esc(t('Phone')) + '" placeholder="' + esc(t('Phone, e.g. 0123456789')) + '">' +
    '<input type="text" id="oneName" aria-label="' + esc(t('Name')) + '" placeholder="' + esc(t('Name')) + '">' +
    '<button type="button" class="btn" id="oneAddBtn">' + esc(t('Add')) + '</button></div></div>' +
    '<div class="card"><h2>' + esc(t('Contact list')) + '</h2><div class="row">' +
    '<input type="search" id="ctSearch" data-contact-search="1" aria-label="' + esc(t('Search contacts')) + '" placeholder="' + esc(t('Search name or phone')) + '">' +
    '<select id="ctTag" aria-label="' + esc(t('Filter by tag')) + '"><option value="">' + esc(t('All tags')) + '</option></select>' +
    '<a class="btn small" href="/api/contacts.csv">' + esc(t('Export CSV')) + '</a>' +
    '<button type="button" class="btn small danger" id="ctDeleteAll">' + esc(t('Delete all')) + '</button></div>' +
    '<div id="ctTable"></div></div>';
}

function figure(n, label) { return '<div class="figure"><b>' + esc(fmtNum(n)) + '</b><span>' + esc(label) + '</span></div>'; }

function drawContactFigures() {
  var c = S.contacts || {};
  $('ctFigures').innerHTML = figure(c.total, t('contacts')) + figure(c.optedIn, t('will receive messages')) + figure(c.optedOut, t('opted out'));
}

function drawTagFilter() {
  var sel = $('ctTag'), keep = sel.value;
  var tags = (S.contacts && S.contacts.tags) || [];
  sel.innerHTML = '<option value="">' + esc(t('All tags')) + '</option>' + tags.map(function (x) {
    return '<option value="' + esc(x.tag) + '">' + esc(x.tag + aside(fmtNum(x.count))) + '</option>';
  }).join('');
  sel.value = tags.some(function (x) { return x.tag === keep; }) ? keep : '';
  return !keep || sel.value === keep;
}

function drawContactTable() {
  var c = S.contacts || {};
  var rows = c.rows || [];
  var h;
  if (!rows.length) {
    h = '<p class="muted">' + esc(t(Number(c.total) ? 'No contact matches your search.' : 'No contacts yet. Import a CSV or Excel file, or add one person above.')) + '</p>';
  } else {
    h = '<table class="contacts"><thead><tr><th>' + esc(t('Phone')) + '</th><th>' + esc(t('Name')) + '</th><th>' + esc(t('Tags')) + '</th><th>' +
      esc(t('Status')) + '</th><th></th></tr></thead><tbody>';
    rows.forEach(function (r) {
      var out = Number(r.opted_out) === 1 || r.opted_out === true;
      h += '<tr data-ct="' + esc(r.id) + '"><td>+' + esc(r.phone) + '</td><td>' + esc(r.name) + '</td><td>' +
        (r.tags || []).map(function (tg) { return '<span class="chip static">' + esc(tg) + '</span>'; }).join('') + '</td><td>' +
        (out ? pillHTML(t('Opted out'), 'bad') : pillHTML(t('Receives messages'), 'ok'));
      if (out && (r.opt_reason || r.opt_at)) {
        h += '<div class="hint">' + esc((r.opt_reason ? tMsg(r.opt_reason) : '') + (r.opt_at ? (r.opt_reason ? ' ' : '') + t('on {date}', { date: utc(r.opt_at) }) : '')) + '</div>';
      }
      h += '</td><td class="nowrap"><button type="button" class="btn small" data-act="edit" title="' + esc(t('Tags, and whether this person receives messages')) + '">' + esc(t('Edit')) +
        '</button> <button type="button" class="btn small ghost-danger" data-act="delete">' + esc(t('Delete')) + '</button></td></tr>';
    });
    h += '</tbody></table>';
    if (Number(c.matching) > rows.length) h += '<p class="hint">' + esc(t('Showing the newest {shown} of {all}. Use search or the tag filter to find others.', { shown: fmtNum(rows.length), all: fmtNum(c.matching) })) + '</p>';
  }
  $('ctTable').innerHTML = h;
}

function countryCode() { return $('ccInput').value; }

function readFile(file, asText) {
  return new Promise(function (resolve, reject) {
    var r = new FileReader();
    r.onload = function () { resolve(r.result); };
    r.onerror = function () { reject(r.error || new Error('The file is too large or could not be read')); };
    if (asText) r.readAsText(file); else r.readAsArrayBuffer(file);
  });
}
function base64Of(buf) {
  var bytes = new Uint8Array(buf), out = '', step = 0x8000;
  for (var i = 0; i < bytes.length; i += step) out += String.fromCharCode.apply(null, bytes.subarray(i, i + step));
  return btoa(out);
}

// The file's part of the request body, as JSON text: encoded once, however
// often the preview is asked for again.
async function filePart(file) {
  var ext = extOf(file.name), buf = await readFile(file, false);
  if (ext === 'xlsx') return '"xlsx":"' + base64Of(buf) + '"';
  // UTF-8 travels as text; anything else goes as its bytes, so that one
  // detector (the server's) picks the code page for uploads and the folder alike.
  try { return '"' + ext + '":' + JSON.stringify(new TextDecoder('utf-8', { fatal: true }).decode(buf)); }
  catch (e) { return '"' + ext + 'Bytes":"' + base64Of(buf) + '"'; }
}

// POST with the upload's progress: fetch cannot tell how much was sent.
function postImport(job, preview, onStep) {
  var head = JSON.stringify({ countryCode: job.cc, tag: job.tag, lang: LANG, sheet: job.sheet, phoneColumn: job.phoneColumn || null, preview: preview });
  var body = head.slice(0, -1) + ',' + job.part + '}';
  return new Promise(function (resolve, reject) {
    var x = new XMLHttpRequest();
    x.open('POST', '/api/contacts/import');
    x.setRequestHeader('Content-Type', 'application/json');
    x.setRequestHeader('X-Quillomar', '1');
    x.upload.onprogress = function (ev) { if (ev.lengthComputable) onStep('up', ev.loaded, ev.total); };
    x.upload.onload = function () { onStep('work'); };
    x.onerror = function () { var e = new Error(offlineText); e.offline = true; reject(e); };
    x.onload = function () {
      var data = {};
      try { data = JSON.parse(x.responseText); } catch (e) { data = {}; }
      if (x.status >= 200 && x.status < 300) return resolve(data || {});
      var err = new Error((data && data.error) || x.statusText || 'Something went wrong');
      err.status = x.status;
      reject(err);
    };
    x.send(body);
  });
}

function progressText(what, step, sent, total) {
  if (step === 'up') return t('Sending the file… {pct}%', { pct: total ? Math.floor(sent * 100 / total) : 0 }) + aside(fmtNum(Math.round(sent / 1024)) + ' KB');
  return t(what === 'import' ? 'Importing…' : 'Reading the file…');
}

var ROLE_WORDS = { phone: 'Phone number', name: 'Name', tags: 'Tags', variable: 'Variable', ignored: 'Not imported' };
var REASON_RE = /^\s*[+-]?\d+(\.\d+)?[eE]\+?\d+\s*$/;

function previewHTML(job, p) {
  var h = '';
  if ((p.sheets || []).length > 1) {
    h += '<div class="field"><label for="impSheet">' + esc(t('Sheet')) + '</label><select id="impSheet">' + p.sheets.map(function (s) {
      return '<option value="' + esc(s) + '"' + (s === p.sheet ? ' selected' : '') + '>' + esc(s) + '</option>';
    }).join('') + '</select></div>';
  }
  var cols = p.columns || [];
  var phoneAt = -1;
  cols.forEach(function (c, i) { if (c.role === 'phone') phoneAt = i; });
  h += '<div class="field"><label for="impPhone">' + esc(t('Phone column')) + '</label><select id="impPhone">' +
    (phoneAt < 0 ? '<option value="0" selected>' + esc(t('Choose the phone column')) + '</option>' : '') +
    cols.map(function (c, i) { return '<option value="' + (i + 1) + '"' + (i === phoneAt ? ' selected' : '') + '>' + esc(c.header || '#' + (i + 1)) + '</option>'; }).join('') + '</select></div>';
  h += '<table class="imp-cols"><thead><tr><th>' + esc(t('Column')) + '</th><th>' + esc(t('Used as')) + '</th></tr></thead><tbody>' + cols.map(function (c) {
    return '<tr><td>' + esc(c.header) + '</td><td>' + esc(t(ROLE_WORDS[c.role] || c.role)) + (c.role === 'variable' ? ' <code>{' + esc(c.key) + '}</code>' : '') + '</td></tr>';
  }).join('') + '</tbody></table>';
  var vars = cols.filter(function (c) { return c.role === 'variable'; }).map(function (c) { return c.key; });
  h += '<h3>' + esc(t('The first rows, as they will be stored')) + '</h3><div class="grp-table" tabindex="0"><table class="imp-rows"><thead><tr><th>' + esc(t('Row')) + '</th><th>' + esc(t('Phone')) + '</th><th>' +
    esc(t('Name')) + '</th><th>' + esc(t('Tags')) + '</th>' + vars.map(function (k) { return '<th>' + esc(k) + '</th>'; }).join('') + '<th></th></tr></thead><tbody>';
  (p.rows || []).forEach(function (r) {
    var bad = r.status === 'invalid';
    var note = bad ? t('Skipped: {reason}', { reason: tMsg(r.reason) }) : r.status === 'blank' ? t('Empty row') : r.status === 'repeat' ? t('Repeats an earlier row') : r.status === 'update' ? t('Already in contacts: updated') : t('New');
    h += '<tr class="' + (bad ? 'bad-row' : '') + '" data-status="' + esc(r.status) + '"><td>' + esc(r.row) + '</td><td>' + (bad || !r.phone ? esc(r.phone) : '+' + esc(r.phone)) + '</td><td>' + esc(r.name) + '</td><td>' +
      esc((r.tags || []).join(', ')) + '</td>' + vars.map(function (k) { return '<td>' + esc((r.vars || {})[k]) + '</td>'; }).join('') + '<td class="' + (bad ? 'alert' : 'hint') + '">' + esc(note) + '</td></tr>';
  });
  h += '</tbody></table></div>';
  var n = p.counts || {};
  h += '<p id="impCounts">' + esc(t('{new} new, {update} already in contacts (updated), {repeat} repeated rows, {invalid} skipped, {blank} empty rows.', {
    new: fmtNum(n.new), update: fmtNum(n.update), repeat: fmtNum(n.repeat), invalid: fmtNum(n.invalid), blank: fmtNum(n.blank) })) + '</p>';
  if (phoneAt < 0) h += '<p class="alert">' + esc(t('No column was recognised as the phone number. Choose it above.')) + '</p>';
  h += '<p class="hint" id="impProgress"></p>';
  return h;
}

async function importFile(file) {
  if (!file) { toast(t('Choose a CSV or Excel file first, or drag one onto this page.'), true); return; }
  var ext = extOf(file.name);
  if (ext !== 'csv' && ext !== 'xlsx' && ext !== 'vcf') { toast(t('Only CSV, Excel (.xlsx) or contact card (.vcf) files can be imported.'), true); return; }
  var job = { name: file.name, cc: countryCode(), tag: $('importTag').value, sheet: '', phoneColumn: 0 };
  var p;
  try {
    job.part = await filePart(file);
    toast(t('Reading the file…'));
    p = (await postImport(job, true, function () {})).preview || {};
  } catch (e) { fail(e); return; }
  var answer = null;
  var show = function (prev) {
    p = prev;
    $('dlgBody').innerHTML = previewHTML(job, p);
    var hasPhone = (p.columns || []).some(function (c) { return c.role === 'phone'; });
    $('dlgOk').disabled = !hasPhone;
  };
  var again = async function () {
    try {
      $('dlgOk').disabled = true;
      show((await postImport(job, true, function (s, a, b) { if ($('impProgress')) $('impProgress').textContent = progressText('preview', s, a, b); })).preview || {});
    } catch (e) { dlgFail(e); }
  };
  var asked = ask(file.name, previewHTML(job, p), t('Import'), false, async function () {
    try {
      answer = await postImport(job, false, function (s, a, b) { if ($('impProgress')) $('impProgress').textContent = progressText('import', s, a, b); });
      return true;
    } catch (e) { dlgFail(e); return false; }
  });
  $('dlg').classList.add('wide');
  show(p);
  importJob = job;
  on($('dlgBody'), 'change', function (ev) {
    // The dialog's body outlives this import: only the open one answers.
    if (importJob !== job) return;
    if (ev.target.id === 'impSheet') { job.sheet = ev.target.value; job.phoneColumn = 0; again(); }
    else if (ev.target.id === 'impPhone') { job.phoneColumn = Number(ev.target.value) || 0; again(); }
  });
  var done = await asked;
  importJob = null;
  if (!done || !answer) return;
  pickedFile = null;
  $('fileName').textContent = t('No file chosen');
  $('importTag').value = '';
  await loadAfterChange();
  showImportResult(job, p, answer);
}

function skippedCSV(columns, skipped) {
  var q = function (v) { v = String(v === undefined || v === null ? '' : v); return /[",\r\n]|^\s/.test(v) ? '"' + v.replace(/"/g, '""') + '"' : v; };
  var lines = [[t('Row')].concat(columns.map(function (c) { return c.header; })).concat([t('Reason')]).map(q).join(',')];
  skipped.forEach(function (s) {
    var cells = (s.cells || []).slice(0, columns.length);
    while (cells.length < columns.length) cells.push('');
    lines.push([s.row].concat(cells).concat([tMsg(s.reason)]).map(q).join(','));
  });
  return '\ufeff' + lines.join('\n') + '\n';
}

function showImportResult(job, p, r) {
  var imported = Number(r.imported) || 0, skipped = r.skipped || [];
  var h = '<p class="' + (imported ? 'okbox' : 'alert') + '">' + esc(t('{n} contact(s) imported: {created} new, {updated} updated, {repeats} repeated rows.', {
    n: fmtNum(imported), created: fmtNum(r.created), updated: fmtNum(r.updated), repeats: fmtNum(r.repeats) })) + '</p>';
  if (Number(r.invalid)) {
    h += '<p>' + esc(t('{bad} row(s) skipped because of their number.', { bad: fmtNum(r.invalid) })) + '</p>';
    h += '<p><a class="btn small" id="skippedLink" download="' + esc(t('skipped rows') + '.csv') + '">' + esc(t('Download the skipped rows')) + '</a></p>';
    if (skipped.some(function (s) { return REASON_RE.test(s.value || ''); })) h += '<p class="hint">' + esc(t('If numbers look like 6.01E+10, set the phone column to Text in Excel and save again.')) + '</p>';
    if (skipped.some(function (s) { return s.reason === 'needs a country code'; })) h += '<p class="hint">' + esc(t('Numbers starting with 0 need a country code: fill in the Country code box and import again.')) + '</p>';
  }
  if (Number(r.blank)) h += '<p class="hint">' + esc(t('{n} empty row(s) were passed over.', { n: fmtNum(r.blank) })) + '</p>';
  var asked = ask(job.name, h, t('OK'), false);
  var link = $('skippedLink');
  if (link) link.href = URL.createObjectURL(new Blob([skippedCSV(p.columns || [], skipped)], { type: 'text/csv' }));
  return asked;
}

async function loadFolder() {
  try {
    var r = await api('POST', '/api/contacts/load-folder', { countryCode: countryCode(), lang: LANG });
    var files = r.files || [];
    if (!files.length) toast(t('No CSV or Excel files found in the app folder.'), true);
    else {
      var h = '<table class="imp-folder"><thead><tr><th>' + esc(t('File')) + '</th><th>' + esc(t('New')) + '</th><th>' + esc(t('Updated')) + '</th><th>' +
        esc(t('Repeated rows')) + '</th><th>' + esc(t('Skipped')) + '</th><th>' + esc(t('Empty rows')) + '</th></tr></thead><tbody>';
      files.forEach(function (f) {
        h += '<tr><td>' + esc(f.file) + '</td>' + (f.error ? '<td colspan="5" class="alert">' + esc(tMsg(f.error)) + '</td>' :
          [f.created, f.updated, f.repeats, f.invalid, f.blank].map(function (n) { return '<td>' + esc(fmtNum(n)) + '</td>'; }).join('')) + '</tr>';
      });
      ask(t('Files in the app folder'), h + '</tbody></table>', t('OK'), false);
    }
  } catch (e) { fail(e); }
  await loadAfterChange();
}

async function addOne() {
  var phone = $('onePhone').value, name = $('oneName').value.trim();
  try {
    var r = await api('POST', '/api/contacts', { phone: phone, name: name, countryCode: countryCode() });
    if (r.existing) toast(t(name ? 'This number was already in your contacts. Its name was updated.' : 'This number is already in your contacts. Nothing was changed.'));
    else toast(t('Contact added.'));
    $('onePhone').value = '';
    $('oneName').value = '';
  } catch (e) { fail(e); return; }
  await loadAfterChange();
}

function loadAfterChange() { return screens.contacts.load().catch(function () {}); }

async function editContact(id) {
  var r = ((S.contacts && S.contacts.rows) || []).filter(function (x) { return String(x.id) === String(id); })[0];
  if (!r) return;
  var wasOut = Number(r.opted_out) === 1 || r.opted_out === true;
  var body = '<div class="field"><label for="ctTags">' + esc(t('Tags')) + ' <span class="hint">' + esc(t('(separate with commas, e.g. KL, VIP; empty removes all)')) + '</span></label>' +
    '<input type="text" id="ctTags" maxlength="200"></div>' +
    '<label class="check"><input type="checkbox" id="ctOut"' + (wasOut ? ' checked' : '') + '> ' + esc(t('Opted out: never message this person')) + '</label>';
  if (r.opt_reason) body += '<p class="hint">' + esc(tMsg(r.opt_reason)) + '</p>';
  var asked = ask(r.name || '+' + r.phone, body, t('Save'), false, async function () {
    try {
      await api('PUT', '/api/contacts/' + r.id + '/tags', { tags: $('ctTags').value });
      var now = $('ctOut').checked;
      if (now !== wasOut) await api('PATCH', '/api/contacts/' + r.id, { opted_out: now ? 1 : 0 });
      return true;
    } catch (e) { dlgFail(e); return false; }
  });
  $('ctTags').value = (r.tags || []).join(', ');
  if (await asked) await loadAfterChange();
}

async function deleteContact(id) {
  if (!await ask(t('Delete this contact?'), t('<p>This also removes their results from past campaigns. If the person is still in a CSV or Excel file in the app folder, they will come back at the next start.</p>'), t('Delete'), true)) return;
  try { await api('DELETE', '/api/contacts/' + id); } catch (e) { fail(e); }
  await loadAfterChange();
}

async function deleteAll() {
  var n = Number((S.contacts && S.contacts.total) || 0);
  if (!n) { toast(t('There are no contacts to delete.')); return; }
  if (!await ask(t('Delete all {n} contacts?', { n: fmtNum(n) }), t('<p>This also removes their results from past campaigns. CSV and Excel files in the app folder are loaded again at the next start.</p>'), t('Delete all'), true)) return;
  try {
    var r = await api('DELETE', '/api/contacts');
    toast(t('Deleted {n} contact(s).', { n: fmtNum(r.deleted) }));
  } catch (e) { fail(e); }
  await loadAfterChange();
  screens.send.loadCampaigns().catch(function () {});
}

// ---- import from a WhatsApp group ----

var groupSeq = 0;

function groupLabel(g) {
  var n = Number(g.members) || 0;
  var label = t(n === 1 ? '{group} ({n} number)' : '{group} ({n} numbers)', { group: g.name || t('(group without a name)'), n: fmtNum(n) });
  if (!Number(g.hidden)) return label;
  // The hidden count goes inside the closing parenthesis, whichever width it has.
  var at = Math.max(label.lastIndexOf(')'), label.lastIndexOf('）'));
  var more = t(', {hidden} hidden', { hidden: fmtNum(g.hidden) });
  return at < 0 ? label + more : label.slice(0, at) + more + label.slice(at);
}

async function loadGroups(accId) {
  var seq = ++groupSeq;
  var sel = $('grpSel'), note = $('grpNote');
  sel.innerHTML = '<option>' + esc(t('Loading your groups…')) + '</option>';
  sel.disabled = true;
  $('dlgOk').disabled = true;
  var r;
  try { r = await api('GET', '/api/accounts/' + accId + '/groups'); } catch (e) {
    if (seq !== groupSeq) return;
    sel.innerHTML = '<option>' + esc(t('Could not load the groups')) + '</option>';
    note.className = 'alert';
    note.textContent = t('Could not load the groups') + aside(errText(e));
    return;
  }
  if (seq !== groupSeq) return;
  var groups = r.groups || [];
  var mine = groups.filter(function (g) { return g.admin; }), others = groups.filter(function (g) { return !g.admin; });
  var h = '';
  if (!mine.length) h = '<option value="">' + esc(t('No group to import')) + '</option>';
  mine.forEach(function (g) { h += '<option value="' + esc(g.id) + '">' + esc(groupLabel(g)) + '</option>'; });
  if (others.length) {
    h += '<optgroup label="' + esc(t('Not yours to import (you are not an admin)')) + '">' +
      others.map(function (g) { return '<option disabled>' + esc(groupLabel(g)) + '</option>'; }).join('') + '</optgroup>';
  }
  sel.innerHTML = h;
  sel.disabled = !mine.length;
  note.className = 'hint';
  note.textContent = mine.length ? t('Only groups where your number is an admin can be imported: your own customers or members.') :
    t(groups.length ? 'This number is not an admin of any group. Only your own groups can be imported: people in other groups have not agreed to hear from you.' : 'This number is not in any group.');
  $('dlgOk').disabled = !mine.length;
}

async function importGroup() {
  var ready = liveAccounts().filter(function (a) { return a.status === 'ready'; });
  if (!ready.length) { toast(t('Connect a WhatsApp number first (Accounts tab).'), true); return; }
  var body = '';
  if (ready.length > 1) {
    body += '<div class="field"><label for="grpAcc">' + esc(t('Number')) + '</label><select id="grpAcc">' + ready.map(function (a) {
      return '<option value="' + esc(a.id) + '">' + esc(shownLabel(a.label) + (a.me ? ' · +' + a.me : '')) + '</option>';
    }).join('') + '</select></div>';
  }
  body += '<div class="field"><label for="grpSel">' + esc(t('Group')) + '</label><select id="grpSel"></select></div><p class="hint" id="grpNote">' +
    esc(t('Only groups where your number is an admin can be imported: your own customers or members.')) + '</p>';
  var chosen = null;
  var accOf = function () { return $('grpAcc') ? $('grpAcc').value : ready[0].id; };
  var asked = ask(t('Import from a WhatsApp group'), body, t('Next'), false, async function () {
    var g = $('grpSel').value;
    if (!g) return false;
    chosen = { acc: accOf(), group: g };
    return true;
  });
  if ($('grpAcc')) on($('grpAcc'), 'change', function () { loadGroups(accOf()); });
  loadGroups(accOf());
  if (!await asked || !chosen) return;
  groupPreview(chosen.acc, chosen.group);
}

async function groupPreview(accId, groupId) {
  var base = '/api/accounts/' + accId + '/groups/' + encodeURIComponent(groupId);
  var g;
  try { g = await api('GET', base); } catch (e) { fail(e); return; }
  var members = g.members || [];
  var fresh = members.filter(function (m) { return m.status === 'new'; });
  var known = members.length - fresh.length;
  var existing = members.filter(function (m) { return m.status !== 'new'; });
  var h = '<p>' + esc(plural(members.length, '{n} number: {fresh} new, {known} already known.', '{n} numbers: {fresh} new, {known} already known.',
    { n: fmtNum(members.length), fresh: fmtNum(fresh.length), known: fmtNum(known) }));
  if (Number(g.hidden)) h += GAP + esc(plural(Number(g.hidden), '{n} member hides their number from WhatsApp and cannot be added.', '{n} members hide their number from WhatsApp and cannot be added.', { n: fmtNum(g.hidden) }));
  h += GAP + esc(t('Names are shown where WhatsApp knows them.')) + '</p>';
  if (!members.length) h += '<p class="muted">' + esc(t('Nobody else is in this group.')) + '</p>';
  else {
    h += '<div class="grp-table"><table><thead><tr><th><input type="checkbox" id="grpAll" checked aria-label="' + esc(t('Select all new')) + '" title="' + esc(t('Select all new')) + '"></th><th>' +
      esc(t('Phone')) + '</th><th>' + esc(t('Name')) + '</th><th></th></tr></thead><tbody>';
    members.forEach(function (m, i) {
      var isNew = m.status === 'new';
      h += '<tr><td><input type="checkbox" class="grpPick" data-i="' + i + '" aria-labelledby="grpPh' + i + '"' + (isNew ? ' checked' : ' disabled') + '></td><td id="grpPh' + i + '">+' + esc(m.phone) +
        '</td><td>' + esc(m.name || '–') + '</td><td class="hint">' + esc(m.status === 'existing' ? t('Already in contacts') : m.status === 'optout' ? t('Opted out (stays opted out)') : '') + '</td></tr>';
    });
    h += '</tbody></table></div>';
  }
  var tag = String(g.name || '').replace(/[,;|]/g, ' ');
  tag = Array.from(tag).slice(0, 40).join('');
  h += '<div class="field"><label for="grpTag">' + esc(t('Tag for these contacts')) + '</label><input type="text" id="grpTag" maxlength="40"></div>' +
    '<label class="check"><input type="checkbox" id="grpTagOld"> ' + esc(t('Also put this tag on the ones already in contacts (nothing else about them changes)')) + '</label>' +
    '<label class="check"><input type="checkbox" id="grpAgree"> <b>' + esc(t('These people agreed to receive messages from me.')) + '</b></label>' +
    '<p id="grpCount"></p>';
  function picked() {
    return Array.prototype.filter.call(document.querySelectorAll('#dlgBody .grpPick'), function (b) { return b.checked && !b.disabled; })
      .map(function (b) { return members[Number(b.dataset.i)].phone; });
  }
  function recount() {
    if (!$('grpCount')) return;
    var n = picked().length, extra = $('grpTagOld').checked ? existing.length : 0;
    $('grpCount').textContent = extra ? plural(n, '{n} contact will be added, {extra} existing will get the tag.', '{n} contacts will be added, {extra} existing will get the tag.', { n: fmtNum(n), extra: fmtNum(extra) }) :
      plural(n, '{n} contact will be added.', '{n} contacts will be added.', { n: fmtNum(n) });
    $('dlgOk').disabled = !($('grpAgree').checked && (n > 0 || extra > 0));
  }
  var answer = null, gname = g.name || t('(group without a name)');
  var asked = ask(t('Import from “{group}”', { group: gname }), h, t('Import'), false, async function () {
    var phones = picked();
    var tagOld = $('grpTagOld').checked;
    if (tagOld) existing.forEach(function (m) { phones.push(m.phone); });
    try {
      answer = await api('POST', base + '/import', { phones: phones, tag: $('grpTag').value, tagExisting: tagOld, agreed: $('grpAgree').checked });
      return true;
    } catch (e) { dlgFail(e); return false; }
  });
  $('grpTag').value = tag;
  on($('dlgBody'), 'change', function (ev) {
    if (ev.target.id === 'grpAll') document.querySelectorAll('#dlgBody .grpPick:not([disabled])').forEach(function (b) { b.checked = ev.target.checked; });
    recount();
  });
  recount();
  var ok = await asked;
  // The lock of a running action re-enables OK; the agreement rule still holds.
  if (!ok || !answer) return;
  var n = Number(answer.added) || 0, old = Number(answer.existing) || 0, v = { n: fmtNum(n), group: gname, old: fmtNum(old) };
  if (!old) toast(plural(n, '{n} contact added from “{group}”.', '{n} contacts added from “{group}”.', v));
  else if (old === 1) toast(plural(n, '{n} contact added from “{group}”; {old} already in contacts, kept as it was.', '{n} contacts added from “{group}”; {old} already in contacts, kept as it was.', v));
  else toast(plural(n, '{n} contact added from “{group}”; {old} already in contacts, kept as they were.', '{n} contacts added from “{group}”; {old} already in contacts, kept as they were.', v));
  await loadAfterChange();
}

screens.contacts = {
  setup: function () {
    $('contactsScreen').innerHTML = contactsHTML();
    on($('ccInput'), 'input', function () {
      var v = this.value.replace(/\D/g, '').slice(0, 4);
      if (v !== this.value) this.value = v;
    });
    on($('chooseFileBtn'), 'click', function () { $('importInput').click(); });
    on($('importInput'), 'change', function () {
      pickedFile = (this.files && this.files[0]) || null;
      $('fileName').textContent = pickedFile ? pickedFile.name : t('No file chosen');
      this.value = '';
    });
    on($('importBtn'), 'click', function () { busy(this, function () { return importFile(pickedFile); }); });
    on($('folderBtn'), 'click', function () { busy(this, loadFolder); });
    on($('groupBtn'), 'click', function () { busy(this, importGroup); });
    on($('oneAddBtn'), 'click', function () { busy(this, addOne); });
    ['onePhone', 'oneName'].forEach(function (id) {
      on($(id), 'keydown', function (ev) {
        if (ev.key === 'Enter' && !ev.isComposing) { ev.preventDefault(); $('oneAddBtn').click(); }
      });
    });
    on($('ctSearch'), 'input', function () {
      clearTimeout(searchTimer);
      searchTimer = setTimeout(function () { screens.contacts.load().catch(function () {}); }, 250);
    });
    on($('ctTag'), 'change', function () { screens.contacts.load().catch(function () {}); });
    on($('ctDeleteAll'), 'click', function () { busy(this, deleteAll); });
    on($('ctTable'), 'click', function (ev) {
      var b = ev.target.closest('button[data-act]');
      var row = b && b.closest('[data-ct]');
      if (!row) return;
      if (b.dataset.act === 'edit') editContact(row.dataset.ct); else deleteContact(row.dataset.ct);
    });
  },
  dropFile: function (file) { return busy($('importBtn'), function () { return importFile(file); }); },
  settings: function (s) {
    if (s && s.countryCode !== undefined && !$('ccInput').value) $('ccInput').value = String(s.countryCode || '').replace(/\D/g, '').slice(0, 4);
    $('folderNote').textContent = t('CSV and Excel files kept in the app folder') + (s && s.folder ? aside(s.folder) : '') + GAP +
      t('load by themselves each time the app starts, after you have imported or loaded once.');
  },
  load: async function () {
    var seq = ++contactsSeq;
    var q = $('ctSearch').value, tag = $('ctTag').value;
    var r = await api('GET', '/api/contacts?q=' + encodeURIComponent(q) + '&tag=' + encodeURIComponent(tag));
    if (seq !== contactsSeq) return;
    S.contacts = r;
    if (!drawTagFilter()) return screens.contacts.load();
    drawContactFigures();
    drawContactTable();
    screenCall('send', 'contactsChanged').catch(function () {});
    screens.setup.banner();
  }
};

// ---- Inbox ----

var inboxLastRows = '';
var inboxLastFresh = '';
var inboxSearch = '';
var inboxSeq = 0;
var inboxLoaded = false;

function inboxView() {
  var list = accList();
  if (list.length <= 1) return 0;
  var stored = Number(store('session', 'viewAcc'));
  if (stored === 0 && store('session', 'viewAcc') !== null) return 0;
  if (stored && list.some(function (a) { return Number(a.id) === stored; })) return stored;
  var live = liveAccounts();
  return live.length ? Number(live[0].id) : 0;
}

function pickerHTML(withNew) {
  var view = inboxView();
  return accList().map(function (a) {
    var n = Number(S.fresh[String(a.id)] || 0);
    return '<option value="' + esc(a.id) + '"' + (Number(a.id) === view ? ' selected' : '') + '>' +
      esc(accountName(a.id) + (withNew && n > 0 ? ' ' + t('({n} new)', { n: fmtNum(n) }) : '')) + '</option>';
  }).join('') + '<option value="0"' + (view === 0 ? ' selected' : '') + '>' + esc(t('All numbers')) + '</option>';
}

function drawPickers() {
  var several = severalNumbers();
  document.querySelectorAll('select.acc-picker').forEach(function (sel) {
    sel.hidden = !several;
    sel.innerHTML = pickerHTML(sel.dataset.picker === 'inbox');
  });
}

// Replies not yet done: those of the viewed number, or of all numbers.
function freshIn(view) {
  var sum = 0;
  Object.keys(S.fresh || {}).forEach(function (k) {
    if (!view || Number(k) === view) sum += Number(S.fresh[k]) || 0;
  });
  return sum;
}

// The badge counts the rows the table shows bold; until the numbers are known
// the view is not, so it waits rather than show another count.
function drawBadge() {
  if (!S.acc || !inboxLoaded) return;
  var sum = freshIn(inboxView());
  var b = $('inboxBadge');
  b.textContent = String(sum);
  b.hidden = !sum;
}

// Rows loaded for all numbers serve any one of them; rows of another number
// serve none, and the table waits for the next load.
function inboxCanShow(view) {
  return inboxLoaded && !!S.acc && (S.inboxView === 0 || S.inboxView === view);
}

function inboxRowsInView() {
  var view = inboxView();
  if (!view) return S.inbox;
  return S.inbox.filter(function (r) { return Number(r.account_id) === view; });
}

function inboxRowsShown() {
  var rows = inboxRowsInView();
  var q = inboxSearch.trim().toLowerCase();
  if (!q) return rows;
  return rows.filter(function (r) { return [r.body, r.name, r.phone].join(' ').toLowerCase().indexOf(q) >= 0; });
}

function drawInboxOthers(view) {
  var el = $('inboxOthers');
  var others = view ? freshIn(0) - freshIn(view) : 0;
  el.hidden = others <= 0;
  if (others > 0) {
    el.innerHTML = esc(plural(others, '{n} new reply on your other numbers.', '{n} new replies on your other numbers.', { n: fmtNum(others) })) +
      ' <button type="button" class="btn small" id="inboxAllBtn">' + esc(t('Show all numbers')) + '</button>';
  }
}

// Answers whether the table now shows the loaded rows.
function drawInboxTable() {
  var view = inboxView(), showNumber = severalNumbers() && view === 0;
  $('inboxExport').href = '/api/inbox.csv' + (view ? '?account=' + view : '');
  if (!inboxCanShow(view)) {
    // Without the numbers a failed refresh keeps what is shown; rows of
    // another view are never shown under this one.
    if (S.acc) { $('inboxTable').innerHTML = ''; $('markAllBtn').hidden = true; $('inboxOthers').hidden = true; }
    return false;
  }
  var rows = inboxRowsShown();
  drawInboxOthers(view);
  $('markAllBtn').hidden = !rows.some(function (r) { return r.direction === 'in' && String(r.done) !== '1'; });
  if (!rows.length) {
    $('inboxTable').innerHTML = '<p class="muted">' + esc(t(inboxRowsInView().length ? 'No message matches your search.' : 'No replies yet. When a contact answers, it shows here.')) + '</p>';
    return true;
  }
  var h = '<table class="inbox"><thead><tr><th>' + esc(t('Time')) + '</th>' + (showNumber ? '<th>' + esc(t('Number')) + '</th>' : '') +
    '<th>' + esc(t('Who')) + '</th><th>' + esc(t('Message')) + '</th><th></th></tr></thead><tbody>';
  rows.forEach(function (r) {
    var incoming = r.direction === 'in', notDone = incoming && String(r.done) !== '1';
    var who = r.name || '+' + r.phone;
    h += '<tr data-row="' + esc(r.id) + '" class="' + (notDone ? 'fresh' : '') + (incoming ? '' : ' out') + '"><td class="nowrap">' + esc(utc(r.received_at)) + '</td>' +
      (showNumber ? '<td>' + esc(accountName(r.account_id)) + '</td>' : '');
    if (incoming) {
      h += '<td>' + esc(r.name) + '<div class="hint">+' + esc(r.phone) + '</div></td><td class="msg">' + esc(r.body) + '</td><td class="nowrap">' +
        (String(r.opted_out) === '1' ? pillHTML(t('Opted out'), 'bad') : '<button type="button" class="btn small primary" data-act="reply">' + esc(t('Reply')) + '</button>') +
        (notDone ? ' <button type="button" class="btn small" data-act="done" title="' + esc(t('Mark as dealt with, without replying')) + '">' + esc(t('Done')) + '</button>' : '') + '</td>';
    } else {
      h += '<td class="muted">' + esc(t('You → {who}', { who: who })) + '</td><td class="msg muted">' + esc(r.body) + '</td><td></td>';
    }
    h += '</tr>';
  });
  $('inboxTable').innerHTML = h + '</tbody></table>';
  return true;
}

async function inboxDone(ids, all) {
  try {
    if (all) {
      if (inboxSearch.trim()) {
        var shown = inboxRowsShown().filter(function (r) { return r.direction === 'in' && String(r.done) !== '1'; }).map(function (r) { return Number(r.id); });
        await api('POST', '/api/inbox/done', { ids: shown });
      } else await api('POST', '/api/inbox/done', { all: true, account: inboxView() });
    } else await api('POST', '/api/inbox/done', { id: Number(ids) });
  } catch (e) { fail(e); }
  await screens.inbox.load().catch(function () {});
}

async function replyTo(rowId) {
  var row = S.inbox.filter(function (r) { return String(r.id) === String(rowId); })[0];
  if (!row) return;
  var same = S.inbox.filter(function (r) { return r.phone === row.phone && Number(r.account_id) === Number(row.account_id); });
  var named = same.filter(function (r) { return r.direction === 'in' && r.name; })[0];
  var who = named ? named.name : '+' + row.phone;
  var h = '';
  if (severalNumbers()) h += '<p class="hint">' + esc(t('From {label}, the number they wrote to.', { label: accountName(row.account_id) })) + '</p>';
  h += '<div class="chat convo" id="convo">' + same.slice(0, 12).reverse().map(function (r) {
    return '<div class="bubble ' + (r.direction === 'in' ? 'in' : '') + '">' + esc(r.body) + '<span class="stamp">' + esc(utc(r.received_at)) + '</span></div>';
  }).join('') + '</div><textarea id="replyText" maxlength="4000" aria-label="' + esc(t('Your reply')) + '" placeholder="' + esc(t('Type your reply')) + '"></textarea>';
  var asked = ask(t('Reply to {who}', { who: who }), h, t('Send reply'), false, async function () {
    var text = $('replyText').value;
    if (!text.trim()) { dlgFail(t('The reply was empty, so nothing was sent.')); return false; }
    try {
      await api('POST', '/api/inbox/reply', { phone: row.phone, text: text, account: Number(row.account_id) });
      return true;
    } catch (e) { dlgFail(e); return false; }
  });
  var convo = $('convo');
  if (convo) convo.scrollTop = convo.scrollHeight;
  if (await asked) {
    toast(t('Reply sent.'));
    await screens.inbox.load().catch(function () {});
  }
}

screens.inbox = {
  setup: function () {
    $('inboxScreen').innerHTML = '<div class="card"><div class="row"><h2 class="grow-h">' + esc(t('Inbox')) + '</h2>' +
      '<select class="acc-picker" data-picker="inbox" id="inboxPicker" aria-label="' + esc(t('Number to show')) + '" hidden></select>' +
      '<input type="search" id="inboxSearch" aria-label="' + esc(t('Search the inbox')) + '" placeholder="' + esc(t('Search messages')) + '">' +
      '<button type="button" class="btn small" id="markAllBtn" hidden>' + esc(t('Mark all as done')) + '</button>' +
      '<a class="btn small" id="inboxExport" href="/api/inbox.csv">' + esc(t('Export CSV')) + '</a></div>' +
      '<p class="hint">' + esc(t('Text messages from people in your contact list, and your replies. Press Reply to answer. Other chats on your numbers are not shown or stored. Anyone who replies just STOP is opted out automatically; replying START brings them back.')) + '</p>' +
      '<p class="hint" id="inboxOthers" hidden></p><div id="inboxTable"></div></div>';
    on($('inboxSearch'), 'input', function () { inboxSearch = this.value; drawInboxTable(); });
    on($('markAllBtn'), 'click', function () { busy(this, function () { return inboxDone(null, true); }); });
    on($('inboxTable'), 'click', function (ev) {
      var b = ev.target.closest('button[data-act]');
      var tr = b && b.closest('[data-row]');
      if (!tr) return;
      if (b.dataset.act === 'done') busy(b, function () { return inboxDone(tr.dataset.row); });
      else replyTo(tr.dataset.row);
    });
    on($('inboxOthers'), 'click', function (ev) {
      if (!ev.target.closest('#inboxAllBtn')) return;
      pickView('0');
    });
    document.addEventListener('change', function (ev) {
      if (!ev.target.classList || !ev.target.classList.contains('acc-picker')) return;
      pickView(ev.target.value);
    });
  },
  enter: function () { drawBadge(); drawPickers(); },
  accountsChanged: function () {
    drawPickers();
    drawBadge();
    inboxLastRows = '';
    drawInboxTable();
    // The numbers decide the view: rows loaded before them may be of another.
    if (inboxLoaded && S.inboxView !== inboxView()) screens.inbox.load().catch(function () {});
  },
  load: async function () {
    var view = inboxView();
    var seq = ++inboxSeq;
    var r = await api('GET', '/api/inbox' + (view ? '?account=' + view : ''));
    // An answer for an earlier view must not overwrite a later one.
    if (seq !== inboxSeq) return;
    inboxLoaded = true;
    S.inbox = r.rows || [];
    S.newest = r.newest || {};
    S.fresh = r.fresh || {};
    S.incoming = Number(r.incoming) || 0;
    S.inboxView = view;
    drawBadge();
    var fresh = JSON.stringify(S.fresh);
    if (fresh !== inboxLastFresh) { inboxLastFresh = fresh; drawPickers(); }
    var key = JSON.stringify([view, S.inbox, accLastJSON]);
    if (key !== inboxLastRows && drawInboxTable()) inboxLastRows = key;
  },
  view: inboxView,
  pickers: drawPickers
};

function pickView(value) {
  store('session', 'viewAcc', value);
  drawPickers();
  drawBadge();
  inboxLastRows = '';
  drawInboxTable();
  screens.inbox.load().catch(function () {});
  screenCall('reports', 'load').catch(function () {});
}
