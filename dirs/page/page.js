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
  var items = data.items;
  // A name byte that is not UTF-8 arrives as a lone surrogate (\udcXX): shown as U+FFFD.
  function wellFormed(s) {
    if (typeof s !== 'string') return s;
    return s.toWellFormed ? s.toWellFormed()
                          : s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
  }
  data.baseline = wellFormed(data.baseline);
  data.actual = wellFormed(data.actual);
  items.forEach(function (it) {
    ['path', 'error', 'reason', 'size_mismatch'].forEach(function (k) { it[k] = wellFormed(it[k]); });
  });
  var PAGE = 50;
  var STATUSES = ['changed', 'new', 'deleted', 'error', 'passed'];
  var RANK = { changed: 0, 'new': 1, deleted: 2, error: 3, passed: 4 };
  var VIEWS = [['side', 'Side by side'], ['diff', 'Difference'], ['slider', 'Slider'], ['blink', 'Blink']];
  var WEB = { png: 1, jpg: 1, jpeg: 1, gif: 1, bmp: 1 };
  var state = { show: {}, text: '', sort: 'status', view: 'side', page: 0, current: -1 };
  var shown = [];
  items.forEach(function (it, i) { it.index = i; it.lower = it.path.toLowerCase(); });
  STATUSES.forEach(function (s) { state.show[s] = true; });

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  document.getElementById('folders').textContent = 'baseline: ' + data.baseline + '  \u2014  actual: ' + data.actual;

  var counts = document.getElementById('counts');
  var total = el('span', 'total', items.length + (items.length === 1 ? ' path' : ' paths'));
  total.id = 'count-total';
  counts.appendChild(total);
  STATUSES.forEach(function (s) {
    var label = el('label', 'count ' + s);
    var box = el('input');
    box.type = 'checkbox';
    box.checked = true;
    box.addEventListener('change', function () { state.show[s] = box.checked; state.page = 0; update(); });
    var n = el('b', null, String(data.summary[s === 'error' ? 'errors' : s]));
    n.id = 'count-' + s;
    label.appendChild(box);
    label.appendChild(n);
    label.appendChild(document.createTextNode(' ' + s));
    counts.appendChild(label);
  });

  var views = document.getElementById('views');
  VIEWS.forEach(function (v, k) {
    var b = el('button', null, (k + 1) + ' ' + v[1]);
    b.type = 'button';
    b.setAttribute('data-view', v[0]);
    b.addEventListener('click', function () { setView(v[0]); });
    views.appendChild(b);
  });

  var filter = document.getElementById('filter');
  filter.addEventListener('input', function () { state.text = filter.value.toLowerCase(); state.page = 0; update(); });
  var sort = document.getElementById('sort');
  sort.addEventListener('change', function () { state.sort = sort.value; state.page = 0; update(); });

  function compare(a, b) {
    if (state.sort === 'status' && RANK[a.status] !== RANK[b.status]) return RANK[a.status] - RANK[b.status];
    if (state.sort === 'similarity') {
      var sa = typeof a.similarity === 'number', sb = typeof b.similarity === 'number';
      if (sa !== sb) return sa ? -1 : 1;
      if (sa && a.similarity !== b.similarity) return a.similarity - b.similarity;
    }
    return a.index - b.index;  // the report lists paths in byte order
  }

  function select() {
    shown = items.filter(function (it) {
      return state.show[it.status] && (!state.text || it.lower.indexOf(state.text) >= 0);
    });
    shown.sort(compare);
  }

  function extension(name) {
    var m = /\.([A-Za-z0-9]+)$/.exec(name || '');
    return m ? m[1].toLowerCase() : '';
  }

  function picture(src, caption) {
    var f = el('figure');
    if (!src) return null;
    if (WEB[extension(src)]) {
      var box = el('div', 'checker');
      var img = el('img');
      img.loading = 'lazy';
      img.decoding = 'async';
      img.alt = caption;
      img.src = src;
      box.appendChild(img);
      f.appendChild(box);
    } else {
      var note = el('div', 'noview', 'No browser preview for .' + extension(src) + ' files: ');
      var a = el('a', null, 'open the file');
      a.href = src;
      note.appendChild(a);
      f.appendChild(note);
    }
    f.appendChild(el('figcaption', null, caption));
    return f;
  }

  function stack(it, kind) {
    var wrap = el('div', kind);
    var s = el('div', 'stack checker');
    var base = el('img');
    base.loading = 'lazy';
    base.alt = 'baseline';
    base.src = it.baseline_image;
    var over = el('div', 'over');
    var act = el('img');
    act.loading = 'lazy';
    act.alt = 'actual';
    act.src = it.actual_image;
    over.appendChild(act);
    s.appendChild(base);
    s.appendChild(over);
    wrap.appendChild(s);
    if (kind === 'slider') {
      var range = el('input');
      range.type = 'range';
      range.min = '0';
      range.max = '100';
      range.value = '50';
      range.setAttribute('aria-label', 'Reveal the actual over the baseline');
      var set = function () { over.style.clipPath = 'inset(0 0 0 ' + range.value + '%)'; };
      range.addEventListener('input', set);
      set();
      wrap.appendChild(range);
      wrap.appendChild(el('div', 'hint', 'left: baseline, right: actual'));
    } else {
      wrap.appendChild(el('div', 'hint', 'alternating baseline and actual'));
    }
    return wrap;
  }

  function numbers(it) {
    var parts = [];
    if (typeof it.similarity === 'number') {
      parts.push('similarity ' + it.similarity.toFixed(2));
      parts.push(it.different_pixels + ' of ' + it.total_pixels + ' pixels differ');
      if (it.ignored_pixels) parts.push(it.ignored_pixels + ' ignored');
      if (it.identical) parts.push('identical');
    }
    if (typeof it.perceptual === 'number') parts.push('perceptual ' + it.perceptual);
    if (it.size_mismatch) parts.push(it.size_mismatch);
    if (it.allowed) parts.push('allowed');
    if (it.status === 'new') parts.push('only in the actual folder');
    if (it.status === 'deleted') parts.push('only in the baseline folder');
    return parts.join(' \u00b7 ');
  }

  function entry(it) {
    var sec = el('section', 'item ' + it.status);
    sec.id = 'item-' + it.index;
    sec.setAttribute('data-status', it.status);
    var h = el('h2');
    var a = el('a', null, '#');
    a.href = '#item-' + it.index;
    a.title = 'Link to this item';
    h.appendChild(a);
    h.appendChild(el('span', 'path', it.path));
    h.appendChild(el('span', 'badge ' + it.status, it.status));
    sec.appendChild(h);
    var nums = el('div', 'nums', numbers(it));
    if (it.reason && it.status === 'changed') nums.appendChild(el('div', null, it.reason));
    if (it.error) nums.appendChild(el('div', 'message', it.error));
    sec.appendChild(nums);
    var both = it.baseline_image && it.actual_image &&
               WEB[extension(it.baseline_image)] && WEB[extension(it.actual_image)];
    var v = state.view;
    if ((v === 'slider' || v === 'blink') && both) {
      sec.appendChild(stack(it, v));
    } else if (v === 'diff' && it.diff) {
      var d = el('div', 'images');
      d.appendChild(picture(it.diff, 'difference'));
      sec.appendChild(d);
    } else {
      var g = el('div', 'images');
      [[it.baseline_image, 'baseline'], [it.actual_image, 'actual'], [it.diff, 'difference']].forEach(function (p) {
        var f = picture(p[0], p[1]);
        if (f) g.appendChild(f);
      });
      if (g.childNodes.length) sec.appendChild(g);
    }
    return sec;
  }

  function render() {
    var list = document.getElementById('list');
    var pages = Math.max(1, Math.ceil(shown.length / PAGE));
    if (state.page >= pages) state.page = pages - 1;
    var start = state.page * PAGE, end = Math.min(shown.length, start + PAGE);
    var frag = document.createDocumentFragment();
    for (var i = start; i < end; i++) frag.appendChild(entry(shown[i]));
    if (!shown.length) frag.appendChild(el('div', 'empty', items.length ? 'No path matches the filters.' : 'No paths.'));
    list.textContent = '';
    list.appendChild(frag);
    var pager = document.getElementById('pager');
    pager.textContent = '';
    if (pages > 1) {
      var prev = el('button', null, '\u2190 Previous');
      prev.type = 'button';
      prev.disabled = state.page === 0;
      prev.addEventListener('click', function () { goPage(state.page - 1); });
      var next = el('button', null, 'Next \u2192');
      next.type = 'button';
      next.disabled = state.page === pages - 1;
      next.addEventListener('click', function () { goPage(state.page + 1); });
      pager.appendChild(prev);
      pager.appendChild(el('span', null, 'Page ' + (state.page + 1) + ' of ' + pages + ' (items ' + (start + 1) + '\u2013' + end + ' of ' + shown.length + ')'));
      pager.appendChild(next);
    }
    Array.prototype.forEach.call(views.childNodes, function (b) {
      b.setAttribute('aria-pressed', String(b.getAttribute('data-view') === state.view));
    });
    mark();
  }

  function goPage(p) { state.page = p; state.current = -1; render(); window.scrollTo(0, 0); }
  function update() { select(); state.current = -1; render(); }
  function setView(v) { state.view = v; render(); }

  function mark() {
    var old = document.querySelector('.item.current');
    if (old) old.classList.remove('current');
    if (state.current < 0 || state.current >= shown.length) return null;
    var e = document.getElementById('item-' + shown[state.current].index);
    if (e) e.classList.add('current');
    return e;
  }

  function move(step) {
    if (!shown.length) return;
    var c = state.current < 0 ? (step > 0 ? state.page * PAGE : state.page * PAGE) : state.current + step;
    if (c < 0 || c >= shown.length) return;
    state.current = c;
    var p = Math.floor(c / PAGE);
    if (p !== state.page) { state.page = p; render(); }
    var e = mark();
    if (e) e.scrollIntoView({ block: 'start' });
  }

  function openHash() {
    var m = /^#item-(\d+)$/.exec(location.hash);
    if (!m || +m[1] >= items.length) return;
    var it = items[+m[1]];
    var pos = shown.indexOf(it);
    if (pos < 0) {
      STATUSES.forEach(function (s) { state.show[s] = true; });
      Array.prototype.forEach.call(counts.querySelectorAll('input'), function (b) { b.checked = true; });
      state.text = '';
      filter.value = '';
      select();
      pos = shown.indexOf(it);
    }
    state.current = pos;
    state.page = Math.floor(pos / PAGE);
    render();
    var e = mark();
    if (e) e.scrollIntoView({ block: 'start' });
  }

  document.addEventListener('keydown', function (e) {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    var t = e.target;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA')) {
      if (e.key === 'Escape') t.blur();
      return;
    }
    if (e.key === 'j') move(1);
    else if (e.key === 'k') move(-1);
    else if (e.key >= '1' && e.key <= '4') setView(VIEWS[+e.key - 1][0]);
    else if (e.key === '/') { e.preventDefault(); filter.focus(); }
    else return;
  });
  window.addEventListener('hashchange', openHash);

  select();
  render();
  if (location.hash) openHash();
  root.setAttribute('data-ready', '1');
  root.setAttribute('data-render-ms', String(Math.round(performance.now())));
})();
