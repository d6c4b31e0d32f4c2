// Layout checks the narrow-window tests run inside the page, through
// page.evaluate(check, argument): each gives '' (or []) when all is well, else
// what is wrong, in words.
'use strict';

// Whether the element lies wholly inside the window and a click at its centre
// reaches it (nothing covers it, nothing clips it away).
function reachable(sel) {
  const el = typeof sel === 'string' ? document.querySelector(sel) : sel;
  if (!el || !el.offsetParent) return sel + ' is not shown';
  const r = el.getBoundingClientRect();
  if (r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
    return `${sel} lies at ${Math.round(r.left)}–${Math.round(r.right)} × ${Math.round(r.top)}–${Math.round(r.bottom)}, outside ${innerWidth} × ${innerHeight}`;
  }
  // A clipping ancestor (a scrolled strip, a hidden overflow) cuts it off.
  for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
    const s = getComputedStyle(p);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    const c = p.getBoundingClientRect();
    if (r.left < c.left - 0.5 || r.right > c.right + 0.5 || r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5) return sel + ' is clipped by its ' + p.tagName.toLowerCase();
  }
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  if (!hit || !(hit === el || el.contains(hit))) return sel + ' is covered by ' + (hit ? hit.outerHTML.slice(0, 80) : 'nothing');
  return '';
}

// Every shown element or run of text that reaches past either side of the
// window without lying inside a box that scrolls sideways, and the page's own
// width when it is wider than the window. At most 12, outermost first.
function sticksOut() {
  const bad = [];
  const outside = (r) => r.right > innerWidth + 0.5 || r.left < -0.5;
  const scrolled = (el) => {
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      const o = getComputedStyle(p).overflowX;
      if (o === 'auto' || o === 'scroll') return true;
    }
    return false;
  };
  const skip = (el) => el.closest('select, script, style, template');
  const where = (r) => `${Math.round(r.left)}–${Math.round(r.right)}`;
  for (const el of document.body.querySelectorAll('*')) {
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height || !outside(r) || skip(el) || scrolled(el)) continue;
    const cls = typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\s+/).join('.') : '';
    bad.push(`${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}${cls} at ${where(r)}: ${(el.textContent || '').trim().slice(0, 40)}`);
  }
  // Text can run past its box without widening it: an unbroken word does.
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (!n.data.trim() || skip(n.parentElement) || scrolled(n)) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const r = [...range.getClientRects()].find(outside);
    if (r) bad.push(`text at ${where(r)}: ${n.data.trim().slice(0, 40)}`);
  }
  const doc = Math.max(document.documentElement.scrollWidth, document.body.scrollWidth);
  if (doc > innerWidth) bad.push(`the page is ${doc} px wide`);
  return bad.slice(0, 12);
}

module.exports = { reachable, sticksOut };
