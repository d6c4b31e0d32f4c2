// The Send tab's sending hours and the time a campaign is estimated to take,
// by the server's figures while they answer the composer as it stands.
'use strict';

function clockMinutes(v) {
  var m = /^(\d\d):(\d\d)$/.exec(String(v || ''));
  return m && Number(m[1]) < 24 && Number(m[2]) < 60 ? Number(m[1]) * 60 + Number(m[2]) : null;
}
function clockLabel(minute) {
  return new Date(2000, 0, 1, Math.floor(minute / 60), minute % 60).toLocaleTimeString(LOCALE, { hour: 'numeric', minute: '2-digit' });
}
function inWindow(win, minute) {
  return win.from < win.until ? minute >= win.from && minute < win.until : minute >= win.from || minute < win.until;
}
// The chosen hours, or null when they are off or not both valid and different.
function sendWindow() {
  if (!$('winOn') || !$('winOn').checked) return null;
  var f = clockMinutes($('winFrom').value), u = clockMinutes($('winUntil').value);
  return f === null || u === null || f === u ? null : { from: f, until: u };
}
function setWindow(on, from, until) {
  $('winOn').checked = !!on;
  if (from) $('winFrom').value = from;
  if (until) $('winUntil').value = until;
  $('winFrom').disabled = $('winUntil').disabled = !on;
}
// Minutes from the first message to the last when only the minutes inside the
// hours send; the wait for the first opening is not counted.
function windowSpan(minutes, win, startMinute) {
  if (!win) return minutes;
  var len = (win.until - win.from + 1440) % 1440;
  var m = ((Math.floor(startMinute) % 1440) + 1440) % 1440;
  if (!inWindow(win, m)) m = win.from;
  var left = (win.until - m + 1440) % 1440;
  if (minutes <= left) return minutes;
  var rest = minutes - left, days = Math.floor(rest / len), part = rest - days * len;
  var total = left + (1440 - len) + days * 1440;
  return part ? total + part : total - (1440 - len);
}
function startDate() {
  var at = $('whenLater') && $('whenLater').checked && $('whenAt').value ? new Date($('whenAt').value) : null;
  return at && !isNaN(at) ? at : new Date();
}
// Minutes that sending n messages at the gap takes, inside the chosen hours.
function sendingMinutes(n, gap) {
  var d = startDate();
  return windowSpan(n * gap / 60, sendWindow(), d.getHours() * 60 + d.getMinutes());
}

// The server's figures while they answer the composer as it stands, else the
// pace and the hours alone.
function currentEstimate(n, gap) {
  var e = S.estimate && S.estimateFor === estimateQuery() && S.estimateCount === n ? S.estimate : null;
  if (e) return { minutes: Number(e.seconds) / 60, finish: e.finishAt, first: e.firstAt, perDay: Number(e.perDay), capRules: !!e.capRules };
  return { minutes: sendingMinutes(n, gap), finish: null, first: null, perDay: 0, capRules: false };
}
function estimateTime(e) {
  var time = duration(e.minutes);
  if (e.minutes > 1440 && e.capRules) time = t('{time}: the number sends {n} a day', { time: time, n: fmtNum(e.perDay) });
  return time;
}
function estimateTail(e) {
  var text = '';
  if (e.minutes > 1440 && e.finish) text += GAP + t('It should finish around {when}.', { when: localTime(e.finish) });
  if (e.minutes > 7 * 1440) text += GAP + t('That is more than a week: send to fewer people, or raise the daily limit of the number on the Accounts tab.');
  else if (e.minutes >= 12 * 60) text += GAP + t('Keep this computer on and Quillomar open until it finishes.');
  return text;
}

function drawEstimate() {
  var n = S.recipients, gap = Number($('speedSel').value) || 10;
  var est = $('estimate');
  if (!n) {
    est.className = 'hint';
    est.textContent = t(S.sendTags.size ? 'Nobody with these tags can receive messages.' : 'Add contacts first.');
  } else {
    var e = currentEstimate(n, gap);
    est.className = e.minutes > 7 * 1440 ? 'notice' : 'hint';
    est.textContent = plural(n, '{n} message at {speed} takes {time}.', '{n} messages at {speed} takes {time}.',
      { n: fmtNum(n), speed: speedLabel(gap), time: estimateTime(e) }) + estimateTail(e);
  }
  var btn = $('sendBtn');
  btn.disabled = !n;
  btn.textContent = n ? plural(n, 'Send to {n} contact', 'Send to {n} contacts', { n: fmtNum(n) }) : t('Send');
}
