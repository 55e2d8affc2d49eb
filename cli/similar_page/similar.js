(function () {
  'use strict';
  var root = document.documentElement;
  var errors = [];
  window.addEventListener('error', function (e) {
    errors.push(String(e.message));
    root.setAttribute('data-errors', String(errors.length));
    root.setAttribute('data-error-text', errors.join(' | '));
  });
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var groups = data.groups;
  // A name byte that is not UTF-8 arrives as a lone surrogate (\udcXX): shown as U+FFFD.
  function wellFormed(s) {
    if (typeof s !== 'string') return s;
    return s.toWellFormed ? s.toWellFormed()
                          : s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
  }
  groups.forEach(function (g, i) {
    g.index = i;
    g.members.forEach(function (m) { m.path = wellFormed(m.path); m.error = wellFormed(m.error); });
    g.lower = g.members.map(function (m) { return m.path.toLowerCase(); }).join('\n');
    g.widest = g.members.reduce(function (w, m) { return Math.max(w, m.distance); }, 0);
  });
  var PAGE = 50;
  var WEB = { png: 1, jpg: 1, jpeg: 1, gif: 1, bmp: 1 };
  var state = { text: '', page: 0, current: -1 };
  var shown = [];

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function button(text, onclick) {
    var b = el('button', null, text);
    b.type = 'button';
    b.addEventListener('click', onclick);
    return b;
  }

  function plural(n, one, many) { return n + ' ' + (n === 1 ? one : many); }

  function extension(name) {
    var m = /\.([A-Za-z0-9]+)$/.exec(name || '');
    return m ? m[1].toLowerCase() : '';
  }

  var s = data.summary;
  document.getElementById('searched').textContent =
    plural(s.images, 'image', 'images') + (data.against ? ' against ' + plural(s.reference_images, 'reference image', 'reference images') : '') +
    ', alike within ' + plural(data.max_distance, 'bit', 'bits') + ' of 64';
  document.getElementById('counts').textContent =
    plural(s.groups, 'group', 'groups') + ' of ' + plural(s.grouped, 'image', 'images') + ', ' + plural(s.pairs, 'pair', 'pairs') +
    '. A group holds the images linked by pairs, so it can chain: two members may be further apart than the limit.';

  function picture(m, first) {
    var f = el('figure', m.reference ? 'reference' : null);
    if (m.image && WEB[extension(m.image)]) {
      var frame = el('div', 'frame checker');
      var img = el('img');
      img.loading = 'lazy';
      img.decoding = 'async';
      img.alt = m.path;
      img.src = m.image;
      frame.appendChild(img);
      f.appendChild(frame);
    } else if (m.image) {
      var note = el('div', 'noview', 'No browser preview for .' + extension(m.image) + ' files: ');
      var a = el('a', null, 'open the file');
      a.href = m.image;
      note.appendChild(a);
      f.appendChild(note);
    } else {
      f.appendChild(el('div', 'noview', m.error || 'No copy of this file.'));
    }
    var cap = el('figcaption');
    cap.appendChild(el('div', 'path', m.path));
    cap.appendChild(el('span', 'hash', m.hash));
    cap.appendChild(document.createTextNode(first ? ' \u00b7 first' : ' \u00b7 distance ' + m.distance));
    if (m.reference) cap.appendChild(document.createTextNode(' \u00b7 reference'));
    f.appendChild(cap);
    return f;
  }

  function entry(g) {
    var sec = el('section', 'item');
    sec.setAttribute('data-index', String(g.index));
    var h = el('h2');
    h.appendChild(el('span', 'badge', 'group ' + (g.index + 1)));
    h.appendChild(el('span', null, plural(g.members.length, 'image', 'images') + ', farthest ' + plural(g.widest, 'bit', 'bits') + ' from the first'));
    sec.appendChild(h);
    var pics = el('div', 'images group');
    g.members.forEach(function (m, k) { pics.appendChild(picture(m, k === 0)); });
    sec.appendChild(pics);
    return sec;
  }

  var list = document.getElementById('list');
  function select() {
    shown = groups.filter(function (g) { return !state.text || g.lower.indexOf(state.text) >= 0; });
  }

  function render() {
    var pages = Math.max(1, Math.ceil(shown.length / PAGE));
    if (state.page >= pages) state.page = pages - 1;
    var start = state.page * PAGE, end = Math.min(shown.length, start + PAGE);
    var frag = document.createDocumentFragment();
    for (var i = start; i < end; i++) frag.appendChild(entry(shown[i]));
    if (!shown.length) frag.appendChild(el('div', 'empty', groups.length ? 'No group matches the filter.' : 'No images alike.'));
    list.textContent = '';
    list.appendChild(frag);
    var pager = document.getElementById('pager');
    pager.textContent = '';
    if (pages > 1) {
      var prev = button('\u2190 Previous', function () { goPage(state.page - 1); });
      prev.disabled = state.page === 0;
      var next = button('Next \u2192', function () { goPage(state.page + 1); });
      next.disabled = state.page === pages - 1;
      pager.appendChild(prev);
      pager.appendChild(el('span', null, 'Page ' + (state.page + 1) + ' of ' + pages + ' (groups ' + (start + 1) + '\u2013' + end + ' of ' + shown.length + ')'));
      pager.appendChild(next);
    }
    mark();
  }

  function goPage(p) { state.page = p; state.current = -1; render(); window.scrollTo(0, 0); }

  function mark() {
    var old = list.querySelector('.item.current');
    if (old) old.classList.remove('current');
    var on = list.querySelectorAll('.item')[state.current];
    if (on) { on.classList.add('current'); on.scrollIntoView({ block: 'start' }); }
  }

  var filter = document.getElementById('filter');
  filter.addEventListener('input', function () { state.text = filter.value.toLowerCase(); state.page = 0; state.current = -1; select(); render(); });

  document.addEventListener('keydown', function (e) {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.target === filter) {
      if (e.key === 'Escape') filter.blur();
      return;
    }
    var onPage = list.querySelectorAll('.item').length;
    if (e.key === '/') { e.preventDefault(); filter.focus(); }
    else if (e.key === 'j' && state.current < onPage - 1) { state.current++; mark(); }
    else if (e.key === 'k' && state.current > 0) { state.current--; mark(); }
  });

  var header = document.querySelector('header');
  function headerHeight() { root.style.setProperty('--header-height', header.offsetHeight + 'px'); }
  window.addEventListener('resize', headerHeight);
  headerHeight();
  select();
  render();
}());
