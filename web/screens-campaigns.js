// The Send tab's campaign list: each campaign's state, progress and
// recipients, and its actions (pause, resume, retry, use again, delete).
'use strict';

function campaignPill(c) {
  var a = findAccount(c.account_id);
  var label = accountName(c.account_id);
  var waiting = Number(c.queued) > 0;
  if (c.status === 'running') {
    if (c.scheduled_at && new Date(c.scheduled_at).getTime() > Date.now()) return [t('Scheduled · {when}', { when: localTime(c.scheduled_at) }), 'warn'];
    if (a && a.removed) return [t('Stopped · its number was removed'), 'bad'];
    if (waiting && a && a.status === 'restricted') return [t('Waiting · {label} is restricted by WhatsApp', { label: label }), 'bad'];
    if (waiting && a && a.status === 'outdated') return [t('Waiting · update Quillomar to reconnect'), 'bad'];
    if (waiting && (!a || a.status !== 'ready')) return [t('Waiting for {label}', { label: label }), 'warn'];
    if (waiting && c.waitReason === 'limit') {
      return [t('Waiting · {label} reached its daily limit of {n}; sends again tomorrow', { label: label, n: fmtNum(a ? a.dailyCap : 0) }), 'warn'];
    }
    if (waiting && c.waitReason === 'window') {
      var again = new Date(c.waitingUntil).toLocaleTimeString(LOCALE, { hour: 'numeric', minute: '2-digit' });
      // Nothing went out yet: it has not stopped, it has not started.
      if (!Number(c.sent) && !Number(c.failed) && !Number(c.skipped)) return [t('Waits for its sending hours (from {time})', { time: again }), 'warn'];
      return [t('Waiting · sends again at {time}', { time: again }), 'warn'];
    }
    return [t('Sending'), 'info'];
  }
  if (c.status === 'paused') return [t('Paused'), 'warn'];
  if (Number(c.failed) > 0) return [t('Completed · some failed'), 'bad'];
  return [t('Completed'), 'ok'];
}

function pct(part, total) { return total ? (100 * part / total).toFixed(2) : '0.00'; }

function recipientsTable(id) {
  var rows = S.details[id];
  if (!rows) return '<p class="hint">' + esc(t('Loading…')) + '</p>';
  var h = '<div class="scroll-x" tabindex="0"><table class="recips"><thead><tr><th>' + esc(t('Phone')) + '</th><th>' + esc(t('Name')) + '</th><th>' + esc(t('Status')) +
    '</th><th>' + esc(t('Sent')) + '</th></tr></thead><tbody>';
  rows.forEach(function (r) {
    h += '<tr><td>+' + esc(r.phone) + '</td><td>' + esc(r.name) + '</td><td>' + esc(t(capFirst(r.status)) + (r.error ? ' · ' + tMsg(r.error) : '')) +
      '</td><td>' + esc(utc(r.sent_at)) + '</td></tr>';
  });
  h += '</tbody></table></div>';
  if (rows.length >= 500) h += '<p class="hint">' + esc(t('First 500 shown. Use Export for the full list.')) + '</p>';
  return h;
}

function campaignCard(c) {
  var pill = campaignPill(c);
  var a = findAccount(c.account_id);
  var removed = !!(a && a.removed);
  var total = Number(c.total) || 0;
  var bits = [];
  if (severalNumbers()) bits.push(esc(t('from {label}', { label: accountName(c.account_id) })));
  bits.push(esc(speedLabel(c.gap_sec)));
  bits.push(esc(t('to {who}', { who: c.tags ? c.tags : t('everyone') })));
  var f = clockMinutes(c.send_from), u = clockMinutes(c.send_until);
  if (f !== null && u !== null) bits.push(esc(t('between {from} and {until}', { from: clockLabel(f), until: clockLabel(u) })));
  var m = mediaOf(c);
  if (m) bits.push(esc(kindIcon(m.kind) + ' ' + m.name));
  if (c.status === 'running' && Number(c.queued) > 0 && c.finishAt) {
    var leftMin = (new Date(c.finishAt).getTime() - Date.now()) / 60000;
    bits.push(esc(t('{time} left', { time: duration(leftMin) }) + (leftMin > 1440 ? ' (' + localTime(c.finishAt) + ')' : '')));
  }
  var h = '<div class="camp" data-camp="' + esc(c.id) + '"><div class="row"><b class="camp-name">' + esc(c.name) + '</b>' + pillHTML(pill[0], pill[1]) + '</div>' +
    '<div class="hint">' + bits.join(' · ') + '</div>' +
    '<div class="progress" title="' + esc(t('{sent} of {total} sent', { sent: fmtNum(c.sent), total: fmtNum(total) })) + '">' +
    '<i class="p-sent" style="width:' + pct(c.sent, total) + '%"></i><i class="p-failed" style="width:' + pct(c.failed, total) + '%"></i>' +
    '<i class="p-skipped" style="width:' + pct(c.skipped, total) + '%"></i></div>' +
    '<div class="row camp-counts small"><span>' + t('Sent <b>{sent}</b> of {total}', { sent: esc(fmtNum(c.sent)), total: esc(fmtNum(total)) }) + '</span>' +
    '<span>' + esc(t('Delivered')) + ' ' + esc(fmtNum(c.delivered)) + '</span><span>' + esc(t('Read')) + ' ' + esc(fmtNum(c.read)) + '</span>' +
    '<span>' + esc(t('Failed')) + ' ' + esc(fmtNum(c.failed)) + '</span><span>' + esc(t('Skipped')) + ' ' + esc(fmtNum(c.skipped)) + '</span>' +
    '<span>' + esc(t('Waiting')) + ' ' + esc(fmtNum(c.queued)) + '</span></div><div class="row camp-actions">';
  if (c.status === 'running') h += '<button type="button" class="btn small" data-act="pause">' + esc(t('Pause')) + '</button>';
  if (c.status === 'paused' && !removed) h += '<button type="button" class="btn small" data-act="resume">' + esc(t('Resume')) + '</button>';
  // Only the failures a new try can mend; the recipients table says why the others failed.
  var retryable = c.retryable === undefined ? Number(c.failed) : Number(c.retryable);
  if (retryable > 0 && !removed) h += '<button type="button" class="btn small" data-act="retry">' + esc(t('Retry {n} failed', { n: fmtNum(retryable) })) + '</button>';
  h += '<button type="button" class="btn small" data-act="recips">' + esc(t(S.open.has(Number(c.id)) ? 'Hide recipients' : 'Show recipients')) + '</button>' +
    '<button type="button" class="btn small" data-act="again">' + esc(t('Use again')) + '</button>' +
    '<a class="btn small" href="/api/campaigns/' + esc(c.id) + '/export.csv">' + esc(t('Export')) + '</a>' +
    '<button type="button" class="btn small ghost-danger" data-act="delete">' + esc(t('Delete')) + '</button></div>';
  if (S.open.has(Number(c.id))) h += recipientsTable(c.id);
  return h + '</div>';
}

function drawCampaigns(force) {
  var key = JSON.stringify([S.campaigns, Array.from(S.open), S.details, accLastJSON, LANG]);
  if (!force && key === S.lastCamp) return;
  S.lastCamp = key;
  var h = '<div class="card"><h2>' + esc(t('Campaigns')) + '</h2>';
  if (!S.campaigns.length) h += '<p class="muted">' + esc(t('No campaigns yet. Write a message above and press Send.')) + '</p>';
  else h += S.campaigns.map(campaignCard).join('');
  $('campaignList').innerHTML = h + '</div>';
}

async function campaignAction(id, act) {
  var c = S.campaigns.filter(function (x) { return String(x.id) === String(id); })[0];
  if (!c) return;
  try {
    if (act === 'pause' || act === 'resume') await api('POST', '/api/campaigns/' + c.id + '/' + act);
    else if (act === 'retry') {
      var r = await api('POST', '/api/campaigns/' + c.id + '/retry');
      toast(t('Trying {n} failed message(s) again.', { n: fmtNum(r.requeued) }));
    } else if (act === 'recips') {
      var key = Number(c.id);
      if (S.open.has(key)) { S.open.delete(key); delete S.details[key]; } else S.open.add(key);
      drawCampaigns();
    } else if (act === 'again') { useAgain(c); return; }
    else if (act === 'delete') {
      var body = esc(t('“{camp}” and its results will be removed.', { camp: c.name }));
      if (Number(c.queued) > 0) body += ' ' + t('<b>{n}</b> unsent message(s) will be cancelled.', { n: esc(fmtNum(c.queued)) });
      if (!await ask(t('Delete this campaign?'), '<p>' + body + '</p>', t('Delete'), true)) return;
      await api('DELETE', '/api/campaigns/' + c.id);
      S.open.delete(Number(c.id));
    }
  } catch (e) { fail(e); }
  screens.send.loadCampaigns().catch(function () {});
}

function useAgain(c) {
  $('campName').value = c.name || '';
  $('campBody').value = c.body || '';
  $('speedSel').value = String(snapGap(c.gap_sec));
  setWindow(!!(c.send_from && c.send_until), c.send_from, c.send_until);
  $('tplSel').value = '';
  templateChosen = null;
  $('delTplBtn').hidden = true;
  var m = mediaOf(c);
  setAttachment(m);
  checkVoiceStillThere(m);
  var existing = ((S.contacts && S.contacts.tags) || []).map(function (x) { return x.tag; });
  var gone = [];
  S.sendTags.clear();
  String(c.tags || '').split(',').map(function (x) { return x.trim(); }).filter(Boolean).forEach(function (tg) {
    var hit = existing.filter(function (e) { return e.toLowerCase() === tg.toLowerCase(); })[0];
    if (hit) S.sendTags.add(hit); else gone.push('“' + tg + '”');
  });
  var a = findAccount(c.account_id);
  if (a && !a.removed && $('fromSel')) { $('fromSel').value = String(a.id); senderChosen = $('fromSel').value; }
  drawTagPick();
  countRecipients();
  composerChanged();
  window.scrollTo(0, 0);
  toast(t('Copied into the form above.'));
  if (gone.length) {
    toast(t(S.sendTags.size ? 'The tag {tags} no longer exists, so Send to is set to the other tags only. Check it before sending.' :
      'The tag {tags} no longer exists, so Send to is set to Everyone. Check it before sending.', { tags: gone.join(', ') }), true);
  }
}

// Shown recipients are reloaded right away when opened.
document.addEventListener('click', function (ev) {
  var b = ev.target.closest && ev.target.closest('#campaignList button[data-act="recips"]');
  if (b) setTimeout(function () { screens.send.loadCampaigns().catch(function () {}); }, 0);
});
