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
  // The name as it came (it.raw) is kept for the approve command and the item's link.
  function wellFormed(s) {
    if (typeof s !== 'string') return s;
    return s.toWellFormed ? s.toWellFormed()
                          : s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
  }
  data.baseline = wellFormed(data.baseline);
  data.actual = wellFormed(data.actual);
  items.forEach(function (it) {
    it.raw = it.path;
    ['path', 'error', 'reason', 'size_mismatch'].forEach(function (k) { it[k] = wellFormed(it[k]); });
  });
  var PAGE = 50;
  var STATUSES = ['changed', 'new', 'deleted', 'error', 'passed'];
  var RANK = { changed: 0, 'new': 1, deleted: 2, error: 3, passed: 4 };
  var MARKABLE = { changed: 1, 'new': 1, deleted: 1 };
  var VIEWS = [['side', 'Side by side'], ['diff', 'Difference'], ['slider', 'Slider'], ['blink', 'Blink']];
  var ZOOMS = [['fit', 'f', 'Fit to width'], [1, 'o', '1:1'], [2, 'd', '2x']];
  var REGION_ZOOMS = [1, 2, 4, 8, 16];
  var WEB = { png: 1, jpg: 1, jpeg: 1, gif: 1, bmp: 1 };
  // Colours of the difference image: the run's diff colour (the report names
  // it; red otherwise) and the fixed ones of the comparison core. The mask
  // style draws the differing pixels alone.
  var DIFF_COLOUR = colourOf(data.diff_colour) || [255, 0, 0];
  var LEGEND = [['differing', 'differing pixels', DIFF_COLOUR, null]].concat(data.diff_style === 'mask' ? [] : [
                ['ignored', 'ignored', [0, 0, 255], null]], [
                ['antialiased', 'anti-aliased', [255, 255, 0], 'antialiased_pixels'],
                ['shifted', 'shifted', [0, 255, 255], 'shifted_pixels']]);
  // The outlines drawn over the pictures (not part of the difference image).
  var REGION_KEY = ['region', 'changed region (outline)', [255, 0, 255], 'region_count'];
  // The list outlines at most this many regions of an item; its detail view all.
  var LIST_REGIONS = 5;
  var state = { show: {}, text: '', sort: 'status', view: 'side', page: 0, current: -1,
                detail: null, zoom: 'fit', region: -1, marks: {} };
  var shown = [];
  items.forEach(function (it, i) {
    it.index = i;
    it.lower = it.path.toLowerCase();
    if (!Array.isArray(it.regions)) it.regions = [];
    it.regions = it.regions.filter(function (r) {
      return r && [r.x, r.y, r.width, r.height].every(function (v) { return typeof v === 'number' && isFinite(v); }) &&
             r.width > 0 && r.height > 0;
    });
  });
  STATUSES.forEach(function (s) { state.show[s] = true; });

  function colourOf(v) {
    if (Array.isArray(v) && v.length === 3 && v.every(function (c) { return c === (c & 255); })) return v;
    var m = typeof v === 'string' && /^#?([0-9a-fA-F]{6})$/.exec(v);
    if (m) return [0, 2, 4].map(function (k) { return parseInt(m[1].substr(k, 2), 16); });
    return null;
  }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function button(text, title, onclick) {
    var b = el('button', null, text);
    b.type = 'button';
    if (title) b.title = title;
    b.addEventListener('click', onclick);
    return b;
  }

  function plural(n, one, many) { return n + ' ' + (n === 1 ? one : many); }

  document.getElementById('folders').textContent = 'baseline: ' + data.baseline + '  \u2014  actual: ' + data.actual;

  var counts = document.getElementById('counts');
  var total = el('span', 'total', plural(items.length, 'path', 'paths'));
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

  function viewButtons(holder) {
    VIEWS.forEach(function (v, k) {
      var b = button((k + 1) + ' ' + v[1], null, function () { setView(v[0]); });
      b.setAttribute('data-view', v[0]);
      holder.appendChild(b);
    });
  }
  var views = document.getElementById('views');
  var dViews = document.getElementById('d-views');
  viewButtons(views);
  viewButtons(dViews);

  var filter = document.getElementById('filter');
  filter.addEventListener('input', function () { state.text = filter.value.toLowerCase(); state.page = 0; update(); });
  var sort = document.getElementById('sort');
  sort.addEventListener('change', function () { state.sort = sort.value; state.page = 0; update(); });

  // ---- the legend of the difference image ----

  function legend(holder, has) {
    holder.textContent = '';
    LEGEND.forEach(function (l) {
      if (l[3] && !has(l[3])) return;
      var e = el('span', 'key');
      e.setAttribute('data-key', l[0]);
      e.setAttribute('data-colour', l[2].join(','));
      var sw = el('i', 'swatch');
      sw.style.backgroundColor = 'rgb(' + l[2].join(',') + ')';
      e.appendChild(sw);
      e.appendChild(document.createTextNode(l[1]));
      holder.appendChild(e);
    });
    holder.insertBefore(el('span', 'legend-title', 'Difference:'), holder.firstChild);
    if (has(REGION_KEY[3])) {
      var r = el('span', 'key');
      r.setAttribute('data-key', REGION_KEY[0]);
      r.setAttribute('data-colour', REGION_KEY[2].join(','));
      var sw = el('i', 'swatch outline');
      sw.style.backgroundColor = 'rgb(' + REGION_KEY[2].join(',') + ')';
      r.appendChild(sw);
      r.appendChild(document.createTextNode(REGION_KEY[1]));
      holder.appendChild(r);
    }
  }
  legend(document.getElementById('legend'), function (k) {
    return items.some(function (it) { return it[k] > 0 || (k === 'region_count' && it.regions.length > 0); });
  });

  // ---- selection and order ----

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

  function showAll() {
    STATUSES.forEach(function (s) { state.show[s] = true; });
    Array.prototype.forEach.call(counts.querySelectorAll('input'), function (b) { b.checked = true; });
    state.text = '';
    filter.value = '';
    select();
  }

  function extension(name) {
    var m = /\.([A-Za-z0-9]+)$/.exec(name || '');
    return m ? m[1].toLowerCase() : '';
  }

  // ---- pictures: an image in a frame, the changed regions outlined over it ----

  function whenLoaded(img, fn) {
    if (img.complete && img.naturalWidth) fn();
    else img.addEventListener('load', fn, { once: true });
  }

  // The canvas the pair was compared on, in which the regions lie: under
  // "pad" the larger of the two sizes (each image at its top left); else the
  // baseline's size, the actual resampled onto it. null when there is no
  // baseline picture to take it from. fn(canvas) is called once it is known.
  function canvasOf(it, fn) {
    if (it.canvas !== undefined) { fn(it.canvas); return; }
    if (it.padded && it.primary_width > 0 && it.secondary_width > 0) {
      it.canvas = { w: Math.max(it.primary_width, it.secondary_width), h: Math.max(it.primary_height, it.secondary_height), pad: true };
      fn(it.canvas);
      return;
    }
    if (!it.baseline_image || !WEB[extension(it.baseline_image)]) { fn(null); return; }
    var probe = new Image();
    probe.onload = function () { it.canvas = { w: probe.naturalWidth, h: probe.naturalHeight, pad: false }; fn(it.canvas); };
    probe.onerror = function () { fn(null); };
    probe.src = it.baseline_image;
  }

  // The width of a frame's picture space at scale 1: its canvas's, or its image's own.
  function naturalWidth(f, img) { return f.canvasWidth || img.naturalWidth; }

  // Places an image on its item's canvas when their sizes differ, so that
  // every view of a pair shows the same canvas (side-by-side panes line up)
  // and the regions' boxes sit on the same pixels in each. fn(w, h): the
  // size the boxes are measured in.
  function onCanvas(f, img, it, fn) {
    whenLoaded(img, function () {
      var w = img.naturalWidth, h = img.naturalHeight;
      canvasOf(it, function (c) {
        // The slider and blink stack the actual over the baseline, which sets the size.
        if (!c || (c.w === w && c.h === h) || f.classList.contains('stack')) { fn(w, h); return; }
        f.classList.add('canvas');
        f.canvasWidth = c.w;
        f.style.aspectRatio = c.w + ' / ' + c.h;
        img.style.width = c.pad ? (100 * w / c.w) + '%' : '100%';
        img.style.height = c.pad ? (100 * h / c.h) + '%' : '100%';
        if (!f.closest('.pane')) f.style.width = Math.min(c.w, 640) + 'px';
        else if (state.detail && state.zoom !== 'fit') f.style.width = c.w * state.zoom + 'px';
        fn(c.w, c.h);
      });
    });
  }

  // Boxes in percent of the canvas, so that they stay on their pixels at any
  // zoom. limit: draw only the first so many (the list's thumbnails).
  function boxes(frame, img, it, limit) {
    if (!it.regions.length) return;
    var layer = el('div', 'boxes');
    frame.appendChild(layer);
    onCanvas(frame, img, it, function (w, h) {
      var shown = typeof limit === 'number' ? it.regions.slice(0, limit) : it.regions;
      shown.forEach(function (r, k) {
        var b = el('div', 'box');
        b.setAttribute('data-region', String(k));
        b.title = 'region ' + (k + 1) + ': ' + r.width + ' \u00d7 ' + r.height + ' at ' + r.x + ', ' + r.y +
                  (typeof r.pixels === 'number' ? ', ' + plural(r.pixels, 'pixel', 'pixels') : '');
        b.style.left = (100 * r.x / w) + '%';
        b.style.top = (100 * r.y / h) + '%';
        b.style.width = (100 * r.width / w) + '%';
        b.style.height = (100 * r.height / h) + '%';
        if (k === state.region && state.detail === it) b.classList.add('current');
        layer.appendChild(b);
      });
    });
  }

  function image(src, alt, lazy) {
    var img = el('img');
    if (lazy) img.loading = 'lazy';
    img.decoding = 'async';
    img.alt = alt;
    img.src = src;
    return img;
  }

  function frame(src, caption, it, lazy, limit) {
    var f = el('div', 'frame checker');
    var img = image(src, caption, lazy);
    f.appendChild(img);
    if (it.regions.length) boxes(f, img, it, limit);
    else onCanvas(f, img, it, function () {});
    return f;
  }

  function noPreview(src) {
    var note = el('div', 'noview', 'No browser preview for .' + extension(src) + ' files: ');
    var a = el('a', null, 'open the file');
    a.href = src;
    note.appendChild(a);
    return note;
  }

  function picture(src, caption, it) {
    if (!src) return null;
    var f = el('figure');
    f.appendChild(WEB[extension(src)] ? frame(src, caption, it, true, LIST_REGIONS) : noPreview(src));
    f.appendChild(el('figcaption', null, caption));
    return f;
  }

  // The actual over the baseline: clipped by a slider, or blinking.
  function stack(it, kind, lazy) {
    var wrap = el('div', kind);
    var s = el('div', 'stack frame checker');
    var base = image(it.baseline_image, 'baseline', lazy);
    var over = el('div', 'over');
    over.appendChild(image(it.actual_image, 'actual', lazy));
    s.appendChild(base);
    s.appendChild(over);
    boxes(s, base, it, state.detail === it ? undefined : LIST_REGIONS);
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

  function bothShown(it) {
    return it.baseline_image && it.actual_image && WEB[extension(it.baseline_image)] && WEB[extension(it.actual_image)];
  }

  function numbers(it) {
    var parts = [];
    if (typeof it.similarity === 'number') {
      parts.push('similarity ' + it.similarity.toFixed(2));
      parts.push(it.different_pixels + ' of ' + it.total_pixels + ' pixels differ');
      if (it.ignored_pixels) parts.push(it.ignored_pixels + ' ignored');
      if (it.antialiased_pixels > 0) parts.push(it.antialiased_pixels + ' anti-aliased');
      if (it.shifted_pixels > 0) parts.push(it.shifted_pixels + ' shifted');
      if (it.identical) parts.push('identical');
    }
    var regions = typeof it.region_count === 'number' ? it.region_count : it.regions.length;
    if (regions > 0) parts.push(plural(regions, 'changed region', 'changed regions'));
    if (typeof it.perceptual === 'number') parts.push('perceptual ' + it.perceptual);
    if (it.size_mismatch) parts.push(it.size_mismatch);
    if (it.allowed) parts.push('allowed');
    if (it.status === 'new') parts.push('only in the actual folder');
    if (it.status === 'deleted') parts.push('only in the baseline folder');
    return parts.join(' \u00b7 ');
  }

  // ---- the list: one page of items, their pictures built as they come on screen ----

  function body(it) {
    var v = state.view;
    if ((v === 'slider' || v === 'blink') && bothShown(it)) return stack(it, v, true);
    var g = el('div', 'images');
    var list = v === 'diff' && it.diff ? [[it.diff, 'difference']]
             : [[it.baseline_image, 'baseline'], [it.actual_image, 'actual'], [it.diff, 'difference']];
    list.forEach(function (p) {
      var f = picture(p[0], p[1], it);
      if (f) g.appendChild(f);
    });
    return g.childNodes.length ? g : null;
  }

  function fillBody(sec) {
    if (!sec.classList.contains('pending')) return;
    sec.classList.remove('pending');
    var slot = sec.querySelector('.body');
    var b = body(items[+sec.getAttribute('data-index')]);
    slot.textContent = '';
    if (b) slot.appendChild(b);
    else slot.classList.add('none');
  }

  var observer = 'IntersectionObserver' in window ? new IntersectionObserver(function (entries) {
    entries.forEach(function (e) {
      if (e.isIntersecting) { observer.unobserve(e.target); fillBody(e.target); }
    });
  }, { rootMargin: '800px 0px' }) : null;

  function markBox(it) {
    var box = el('input', 'mark');
    box.type = 'checkbox';
    box.checked = !!state.marks[it.index];
    box.title = 'Mark for approval (a)';
    box.setAttribute('aria-label', 'Mark ' + it.path + ' for approval');
    box.addEventListener('change', function () { setMark(it, box.checked); });
    return box;
  }

  function entry(it) {
    var sec = el('section', 'item pending ' + it.status);
    sec.id = 'item-' + it.index;
    sec.setAttribute('data-status', it.status);
    sec.setAttribute('data-index', String(it.index));
    var h = el('h2');
    if (MARKABLE[it.status]) h.appendChild(markBox(it));
    var a = el('a', 'link', '#');
    a.href = fragment(it, state.view, 'fit', -1);
    a.title = 'Link to this item, opened large';
    h.appendChild(a);
    h.appendChild(el('span', 'path', it.path));
    h.appendChild(el('span', 'badge ' + it.status, it.status));
    sec.appendChild(h);
    var nums = el('div', 'nums', numbers(it));
    if (it.reason && it.status === 'changed') nums.appendChild(el('div', null, it.reason));
    if (it.error) nums.appendChild(el('div', 'message', it.error));
    sec.appendChild(nums);
    sec.appendChild(el('div', 'body'));
    return sec;
  }

  var list = document.getElementById('list');
  list.addEventListener('click', function (e) {
    var t = e.target;
    var sec = t.closest && t.closest('.item');
    if (!sec) return;
    if (t.closest('a.link')) {
      if (e.button === 0 && !e.ctrlKey && !e.metaKey && !e.shiftKey) {
        e.preventDefault();
        openItem(items[+sec.getAttribute('data-index')], { push: true });
      }
      return;
    }
    if (t.closest('input, a, button, label, select, .noview')) return;
    if (t.closest('.frame, .path')) openItem(items[+sec.getAttribute('data-index')], { push: true });
  });

  function render() {
    var pages = Math.max(1, Math.ceil(shown.length / PAGE));
    if (state.page >= pages) state.page = pages - 1;
    var start = state.page * PAGE, end = Math.min(shown.length, start + PAGE);
    var frag = document.createDocumentFragment();
    for (var i = start; i < end; i++) frag.appendChild(entry(shown[i]));
    if (!shown.length) frag.appendChild(el('div', 'empty', items.length ? 'No path matches the filters.' : 'No paths.'));
    if (observer) observer.disconnect();
    list.textContent = '';
    list.appendChild(frag);
    var pager = document.getElementById('pager');
    pager.textContent = '';
    if (pages > 1) {
      var prev = button('\u2190 Previous', null, function () { goPage(state.page - 1); });
      prev.disabled = state.page === 0;
      var next = button('Next \u2192', null, function () { goPage(state.page + 1); });
      next.disabled = state.page === pages - 1;
      pager.appendChild(prev);
      pager.appendChild(el('span', null, 'Page ' + (state.page + 1) + ' of ' + pages + ' (items ' + (start + 1) + '\u2013' + end + ' of ' + shown.length + ')'));
      pager.appendChild(next);
    }
    pressViews();
    mark();
    fillVisible();
  }

  // Pictures of the items on screen now are built at once; the rest as they
  // are scrolled near.
  function fillVisible() {
    var bottom = window.innerHeight + 800;
    Array.prototype.forEach.call(list.querySelectorAll('.item.pending'), function (sec) {
      var r = sec.getBoundingClientRect();
      if (r.bottom >= -800 && r.top <= bottom) fillBody(sec);
      else if (observer) observer.observe(sec);
      else fillBody(sec);
    });
  }

  function pressViews() {
    [views, dViews].forEach(function (holder) {
      Array.prototype.forEach.call(holder.childNodes, function (b) {
        b.setAttribute('aria-pressed', String(b.getAttribute('data-view') === state.view));
      });
    });
  }

  function goPage(p) { state.page = p; state.current = -1; render(); window.scrollTo(0, 0); }
  function update() { select(); state.current = -1; render(); }
  function setView(v) {
    state.view = v;
    if (state.detail) { pressViews(); buildDetail(); writeFragment(); state.listStale = true; } else render();
  }

  function mark() {
    var old = list.querySelector('.item.current');
    if (old) old.classList.remove('current');
    if (state.current < 0 || state.current >= shown.length) return null;
    var e = document.getElementById('item-' + shown[state.current].index);
    if (e) e.classList.add('current');
    return e;
  }

  // Items scrolled to stop below the sticky header, whatever its height now.
  var header = document.querySelector('header');
  function headerHeight() { root.style.setProperty('--header-height', header.offsetHeight + 'px'); }

  // Makes shown[pos] current, on its page, scrolled to.
  function focusItem(pos) {
    headerHeight();
    state.current = pos;
    var p = Math.floor(pos / PAGE);
    if (p !== state.page || !document.getElementById('item-' + shown[pos].index)) { state.page = p; render(); }
    var e = mark();
    if (e) { e.scrollIntoView({ block: 'start' }); fillVisible(); }
  }

  function move(step) {
    if (!shown.length) return;
    var c = state.current < 0 ? state.page * PAGE : state.current + step;
    if (c < 0 || c >= shown.length) return;
    focusItem(c);
  }

  function currentItem() {
    return state.current >= 0 && state.current < shown.length ? shown[state.current] : null;
  }

  // ---- marks for approval and the command that approves them ----

  // The report folder as an argument: the folder of this page when it was
  // opened from the file system, else '.' (run the command in the report's folder).
  var reportDir = (function () {
    if (location.protocol !== 'file:') return null;
    var p = location.pathname.replace(/\/[^/]*$/, '') || '/';
    if (/^\/[A-Za-z]:/.test(p)) p = p.substring(1);  // file:///C:/...
    if (location.host) p = '//' + location.host + p;
    return fromBytes(percentBytes(p));
  })();
  // Marks belong to one run: a report written again into the same folder (a
  // new run, new images) starts with none, and the command carries the run,
  // so that approve refuses it for any other.
  var RUN = typeof data.run === 'string' && /^[0-9a-f]{32}$/.test(data.run) ? data.run : null;
  var storeKey = 'ranvique-marks:' + location.pathname + '\u0000' + data.baseline + '\u0000' + data.actual +
                 (RUN ? '\u0000' + RUN : '');

  // An argument as one word of a POSIX shell: single quotes around it, a
  // quote inside as '\''; bytes that are not UTF-8 (\udcXX) as
  // "$(printf '\ooo')", the one way to write any byte in every POSIX shell.
  function shellWord(s) {
    var out = '', lit = '', bytes = '';
    var flush = function () {
      if (lit) out += "'" + lit.replace(/'/g, "'\\''") + "'";
      if (bytes) out += '"$(printf \'' + bytes + '\')"';
      lit = bytes = '';
    };
    for (var i = 0; i < s.length; i++) {
      var c = s.charCodeAt(i);
      var paired = i > 0 && s.charCodeAt(i - 1) >= 0xD800 && s.charCodeAt(i - 1) <= 0xDBFF;
      if (c >= 0xDC80 && c <= 0xDCFF && !paired) {
        if (lit) flush();
        bytes += '\\' + (c & 255).toString(8);
      } else {
        if (bytes) flush();
        lit += s[i];
      }
    }
    flush();
    return out || "''";
  }

  function markedItems() {
    return items.filter(function (it) { return state.marks[it.index]; });
  }

  function command() {
    var marked = markedItems();
    var dir = reportDir === null ? '.' : reportDir;
    return ['ranvique approve'].concat(RUN ? ['--run', RUN] : [], [shellWord(dir), '--'],
                                       marked.map(function (it) { return shellWord(it.raw); })).join(' ');
  }

  var approve = document.getElementById('approve');
  function showCommand() {
    var n = markedItems().length;
    approve.hidden = n === 0;
    document.getElementById('mark-count').textContent = plural(n, 'path', 'paths') + ' marked:';
    document.getElementById('approve-command').textContent = n ? command() : '';
    document.getElementById('approve-note').textContent = reportDir === null
      ? 'Run it in the report\u2019s folder: this page was not opened from a file, so it cannot name the folder.' : '';
    root.setAttribute('data-marks', String(n));
  }

  function saveMarks() {
    try {
      var paths = markedItems().map(function (it) { return it.raw; });
      if (paths.length) localStorage.setItem(storeKey, JSON.stringify(paths));
      else localStorage.removeItem(storeKey);
    } catch (e) { /* storage turned off: the marks live as long as the page */ }
  }

  function loadMarks() {
    var paths;
    try { paths = JSON.parse(localStorage.getItem(storeKey) || '[]'); } catch (e) { return; }
    if (!Array.isArray(paths) || !paths.length) return;
    var want = {};
    paths.forEach(function (p) { if (typeof p === 'string') want[p] = true; });
    items.forEach(function (it) { if (MARKABLE[it.status] && want[it.raw]) state.marks[it.index] = true; });
  }

  function setMark(it, on) {
    if (!it || !MARKABLE[it.status]) return;
    if (on) state.marks[it.index] = true;
    else delete state.marks[it.index];
    var sec = document.getElementById('item-' + it.index);
    var box = sec && sec.querySelector('input.mark');
    if (box) box.checked = on;
    if (state.detail === it) dMark.checked = on;
    saveMarks();
    showCommand();
  }

  document.getElementById('clear-marks').addEventListener('click', function () {
    markedItems().forEach(function (it) { setMark(it, false); });
  });
  document.getElementById('copy-command').addEventListener('click', function () {
    var text = command(), note = document.getElementById('approve-note');
    var done = function () { note.textContent = 'Copied.'; };
    var fallback = function () {
      var code = document.getElementById('approve-command');
      var range = document.createRange();
      range.selectNodeContents(code);
      var sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
      var ok = false;
      try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
      note.textContent = ok ? 'Copied.' : 'Selected: copy it with Ctrl+C.';
    };
    if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(text).then(done, fallback);
    else fallback();
  });

  // ---- links: #item=<path, percent-encoded>&view=...&zoom=...&region=... ----

  function percentBytes(s) {
    // The bytes a percent-encoded text stands for; other characters as their UTF-8.
    var bytes = [];
    for (var i = 0; i < s.length; i++) {
      var c = s.charCodeAt(i);
      if (c === 37 && /^[0-9a-fA-F]{2}$/.test(s.substr(i + 1, 2))) { bytes.push(parseInt(s.substr(i + 1, 2), 16)); i += 2; continue; }
      var cp = s.codePointAt(i);
      if (cp > 0xFFFF) i++;
      utf8(cp, bytes);
    }
    return bytes;
  }

  function utf8(cp, bytes) {
    if (cp >= 0xDC80 && cp <= 0xDCFF) bytes.push(cp & 255);  // a byte that is not UTF-8, as the report writes it
    else if (cp < 0x80) bytes.push(cp);
    else if (cp < 0x800) bytes.push(0xC0 | cp >> 6, 0x80 | cp & 63);
    else if (cp < 0x10000) bytes.push(0xE0 | cp >> 12, 0x80 | cp >> 6 & 63, 0x80 | cp & 63);
    else bytes.push(0xF0 | cp >> 18, 0x80 | cp >> 12 & 63, 0x80 | cp >> 6 & 63, 0x80 | cp & 63);
  }

  // Bytes as text, each byte that is not part of UTF-8 as \udcXX (the report's convention).
  function fromBytes(b) {
    var out = '';
    for (var i = 0; i < b.length;) {
      var c = b[i], n = c < 0x80 ? 0 : c >= 0xC2 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xF0 && c < 0xF5 ? 3 : -1;
      var cp = c, ok = n >= 0 && i + n < b.length;
      for (var k = 1; ok && k <= n; k++) {
        if ((b[i + k] & 0xC0) !== 0x80) ok = false;
        else cp = (k === 1 ? c & (0x7F >> (n + 1)) : cp) << 6 | b[i + k] & 63;
      }
      if (ok && n > 0 && (cp < [0, 0x80, 0x800, 0x10000][n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))) ok = false;
      if (ok) { out += String.fromCodePoint(cp); i += n + 1; } else { out += String.fromCharCode(0xDC00 | c); i++; }
    }
    return out;
  }

  // One spelling per path: unreserved characters and '/' as they are, every other byte %XX.
  function canonical(bytes) {
    var out = '';
    bytes.forEach(function (b) {
      out += /[A-Za-z0-9\-_.~\/]/.test(String.fromCharCode(b)) && b < 128 ? String.fromCharCode(b)
                                                                        : '%' + (b < 16 ? '0' : '') + b.toString(16).toUpperCase();
    });
    return out;
  }

  function pathKey(it) {
    if (it.key === undefined) {
      var bytes = [];
      for (var i = 0; i < it.raw.length; i++) {
        var cp = it.raw.codePointAt(i);
        if (cp > 0xFFFF) i++;
        utf8(cp, bytes);
      }
      it.key = canonical(bytes);
    }
    return it.key;
  }

  var byKey = null;
  function itemByKey(key) {
    if (!byKey) {
      byKey = {};
      items.forEach(function (it) { byKey[pathKey(it)] = it; });
    }
    return Object.prototype.hasOwnProperty.call(byKey, key) ? byKey[key] : null;
  }

  function zoomText(z) { return z === 'fit' ? 'fit' : String(z); }

  function fragment(it, view, zoom, region) {
    return '#item=' + pathKey(it) + '&view=' + view + '&zoom=' + zoomText(zoom) + (region >= 0 ? '&region=' + (region + 1) : '');
  }

  function parseFragment(hash) {
    var legacy = /^#item-(\d+)$/.exec(hash);
    if (legacy) return { legacy: +legacy[1] };
    if (!/^#item=/.test(hash)) return null;
    var q = {};
    hash.substring(1).split('&').forEach(function (part) {
      var eq = part.indexOf('=');
      if (eq > 0) q[part.substring(0, eq)] = part.substring(eq + 1);
    });
    var it = itemByKey(canonical(percentBytes(q.item || '')));
    if (!it) return { missing: true };
    var view = VIEWS.some(function (v) { return v[0] === q.view; }) ? q.view : null;
    var zoom = q.zoom === 'fit' ? 'fit' : +q.zoom > 0 && +q.zoom <= 64 ? +q.zoom : null;
    var region = /^\d+$/.test(q.region || '') ? +q.region - 1 : -1;
    return { item: it, view: view, zoom: zoom, region: region };
  }

  function writeFragment() {
    if (!state.detail) return;
    var f = fragment(state.detail, state.view, state.zoom, state.region);
    if (location.hash !== f) history.replaceState(history.state, '', f);
    routed = location.href;
  }

  // ---- the detail view: one item large, zoomed, panned, its regions stepped through ----

  var detail = document.getElementById('detail');
  var stage = document.getElementById('stage');
  var dMark = document.getElementById('d-mark');
  var dZooms = document.getElementById('d-zooms');
  var dRegions = document.getElementById('d-regions');
  dMark.addEventListener('change', function () { setMark(state.detail, dMark.checked); });
  document.getElementById('d-back').addEventListener('click', function () { closeItem(); });
  ZOOMS.forEach(function (z) {
    var b = button(z[1] + ' ' + z[2], null, function () { setZoom(z[0]); });
    b.setAttribute('data-zoom', zoomText(z[0]));
    dZooms.appendChild(b);
  });

  // Opens an item large. opts: view, zoom, region (from a link), push: a new
  // history entry (opened from the list, so Back returns there).
  function openItem(it, opts) {
    if (!it) return;
    opts = opts || {};
    var pos = shown.indexOf(it);
    if (pos < 0) { showAll(); pos = shown.indexOf(it); }
    state.current = pos;
    if (opts.view) state.view = opts.view;
    if (Math.floor(pos / PAGE) !== state.page || !document.getElementById('item-' + it.index)) {
      state.page = Math.floor(pos / PAGE);
      state.listStale = false;
      render();
    } else {
      mark();
    }
    if (opts.view) state.listStale = true;
    if (opts.zoom) state.zoom = opts.zoom;
    else if (opts.push || !state.detail) state.zoom = 'fit';
    state.region = typeof opts.region === 'number' && opts.region < it.regions.length ? opts.region : -1;
    state.detail = it;
    pressViews();
    detail.hidden = false;
    document.body.classList.add('detailed');
    buildDetail();
    var f = fragment(it, state.view, state.zoom, state.region);
    if (opts.push) history.pushState({ detail: true }, '', f);
    else if (location.hash !== f) history.replaceState(history.state, '', f);
    routed = location.href;
    if (state.region >= 0) showRegion();
  }

  // Back to the list, to the same item. A detail opened from the list goes
  // back in history (so Forward opens it again); one opened by a link drops its fragment.
  function closeItem() {
    if (!state.detail) return;
    if (history.state && history.state.detail) { history.back(); return; }
    hideDetail();
    history.replaceState(null, '', location.pathname + location.search);
    routed = location.href;
  }

  function hideDetail() {
    var it = state.detail;
    state.detail = null;
    state.region = -1;
    detail.hidden = true;
    document.body.classList.remove('detailed');
    stage.textContent = '';
    if (state.listStale) { state.listStale = false; render(); }  // the list in the view chosen meanwhile
    var pos = shown.indexOf(it);
    if (pos >= 0) focusItem(pos);
  }

  function stepItem(step) {
    var pos = shown.indexOf(state.detail) + step;
    if (pos < 0 || pos >= shown.length) return;
    openItem(shown[pos], { view: state.view, zoom: state.zoom });
  }

  function pane(content, caption) {
    var col = el('div', 'col');
    if (caption) col.appendChild(el('div', 'caption', caption));
    var p = el('div', 'pane');
    p.appendChild(content);
    col.appendChild(p);
    return { col: col, pane: p };
  }

  function buildDetail() {
    var it = state.detail;
    document.getElementById('d-path').textContent = it.path;
    var badge = document.getElementById('d-badge');
    badge.className = 'badge ' + it.status;
    badge.textContent = it.status;
    var pos = shown.indexOf(it);
    document.getElementById('d-position').textContent = (pos + 1) + ' of ' + shown.length;
    var nums = document.getElementById('d-nums');
    nums.textContent = numbers(it);
    if (it.reason && it.status === 'changed') nums.appendChild(el('div', null, it.reason));
    if (it.error) nums.appendChild(el('div', 'message', it.error));
    document.getElementById('d-mark-label').hidden = !MARKABLE[it.status];
    dMark.checked = !!state.marks[it.index];
    legend(document.getElementById('d-legend'), function (k) { return it[k] > 0 || (k === 'region_count' && it.regions.length > 0); });

    stage.textContent = '';
    stage.className = 'stage view-' + state.view;
    var v = state.view, cols = [];
    if ((v === 'slider' || v === 'blink') && bothShown(it)) {
      var st = stack(it, v, false);
      var s = st.querySelector('.stack');
      var p = pane(s, v === 'slider' ? 'baseline | actual' : 'baseline / actual');
      st.insertBefore(p.col, st.firstChild);
      p.col.classList.add('grow');
      st.classList.add('col-wrap');
      cols.push({ col: st, pane: p.pane });
    } else {
      var pics = v === 'diff' && it.diff ? [[it.diff, 'difference']]
               : [[it.baseline_image, 'baseline'], [it.actual_image, 'actual']];
      if (v !== 'diff' && !it.baseline_image && !it.actual_image && it.diff) pics = [[it.diff, 'difference']];
      pics.forEach(function (q) {
        if (!q[0]) return;
        cols.push(pane(WEB[extension(q[0])] ? frame(q[0], q[1], it, false) : noPreview(q[0]), q[1]));
      });
    }
    if (!cols.length) stage.appendChild(el('div', 'empty', it.error ? 'No pictures: ' + it.error : 'No pictures for this path.'));
    cols.forEach(function (c) { stage.appendChild(c.col); });
    var panes = cols.map(function (c) { return c.pane; });
    panes.forEach(function (p) { panning(p); syncing(p, panes); });
    applyZoom(false);
    showRegions();
  }

  function panes() { return Array.prototype.slice.call(stage.querySelectorAll('.pane')); }

  // Scrolling one pane scrolls the others to the same place. A pane moved
  // that way ignores the scroll event it then fires.
  function syncing(p, all) {
    p.addEventListener('scroll', function () {
      if (p.muted) { p.muted = false; return; }
      all.forEach(function (o) {
        if (o === p) return;
        var l = o.scrollLeft, t = o.scrollTop;
        o.scrollLeft = p.scrollLeft;
        o.scrollTop = p.scrollTop;
        if (o.scrollLeft !== l || o.scrollTop !== t) o.muted = true;
      });
    });
  }

  // Dragging a picture pans it (and through syncing, the others).
  function panning(p) {
    var drag = null;
    p.addEventListener('pointerdown', function (e) {
      if (e.button !== 0 || e.target.closest('a, input')) return;
      drag = { x: e.clientX, y: e.clientY, l: p.scrollLeft, t: p.scrollTop, id: e.pointerId };
      try { p.setPointerCapture(e.pointerId); } catch (err) { /* a synthetic pointer */ }
      p.classList.add('dragging');
      e.preventDefault();
    });
    p.addEventListener('pointermove', function (e) {
      if (!drag || e.pointerId !== drag.id) return;
      p.scrollLeft = drag.l - (e.clientX - drag.x);
      p.scrollTop = drag.t - (e.clientY - drag.y);
    });
    var stop = function () { drag = null; p.classList.remove('dragging'); };
    p.addEventListener('pointerup', stop);
    p.addEventListener('pointercancel', stop);
  }

  // Sizes every picture for the zoom: fit, the pane's width; a number, the
  // image's own size times that. keepCentre: the point at the first pane's
  // centre stays there.
  function applyZoom(keepCentre) {
    var ps = panes(), centre = null;
    if (keepCentre && ps.length) {
      var p0 = ps[0];
      centre = { x: (p0.scrollLeft + p0.clientWidth / 2) / Math.max(1, p0.scrollWidth),
                 y: (p0.scrollTop + p0.clientHeight / 2) / Math.max(1, p0.scrollHeight) };
    }
    ps.forEach(function (p) {
      var f = p.querySelector('.frame');
      if (!f) return;
      var img = f.querySelector('img');
      var size = function () {
        f.style.width = state.zoom === 'fit' ? '' : naturalWidth(f, img) * state.zoom + 'px';
      };
      p.classList.toggle('fit', state.zoom === 'fit');
      if (state.zoom === 'fit') size();
      else whenLoaded(img, function () {
        if (state.detail) size();
        if (centre) { p.scrollLeft = centre.x * p.scrollWidth - p.clientWidth / 2; p.scrollTop = centre.y * p.scrollHeight - p.clientHeight / 2; }
      });
    });
    Array.prototype.forEach.call(dZooms.childNodes, function (b) {
      b.setAttribute('aria-pressed', String(b.getAttribute('data-zoom') === zoomText(state.zoom)));
    });
    document.getElementById('d-zoomtext').textContent = state.zoom === 'fit' ? 'fit to width' : Math.round(state.zoom * 100) + '%';
  }

  function setZoom(z) {
    if (!state.detail) return;
    state.zoom = z;
    applyZoom(true);
    writeFragment();
  }

  function showRegions() {
    var it = state.detail, n = it.regions.length;
    dRegions.textContent = '';
    if (!n) return;
    dRegions.appendChild(button('R \u2190', 'Previous changed region (R)', function () { stepRegion(-1); }));
    var all = typeof it.region_count === 'number' && it.region_count > n ? ' listed, ' + it.region_count + ' in all' : '';
    var text = state.region < 0 ? plural(n, 'region', 'regions') + all
             : 'region ' + (state.region + 1) + ' of ' + n + all;
    var label = el('span', 'region-text', text);
    label.id = 'd-region-text';
    dRegions.appendChild(label);
    dRegions.appendChild(button('r \u2192', 'Next changed region (r)', function () { stepRegion(1); }));
    Array.prototype.forEach.call(stage.querySelectorAll('.box'), function (b) {
      b.classList.toggle('current', +b.getAttribute('data-region') === state.region);
    });
  }

  function stepRegion(step) {
    var it = state.detail, n = it && it.regions.length;
    if (!n) return;
    state.region = state.region < 0 ? (step > 0 ? 0 : n - 1) : (state.region + step + n) % n;
    showRegion();
    writeFragment();
  }

  // Zooms so that the current region fills a good part of the pane and centres it.
  function showRegion() {
    var r = state.detail.regions[state.region], ps = panes();
    showRegions();
    if (!r || !ps.length) return;
    var w = ps[0].clientWidth, h = ps[0].clientHeight, z = REGION_ZOOMS[0];
    REGION_ZOOMS.forEach(function (l) { if (r.width * l <= 0.6 * w && r.height * l <= 0.6 * h) z = l; });
    state.zoom = z;
    applyZoom(false);
    ps.forEach(function (p) {
      var f = p.querySelector('.frame');
      if (!f) return;
      var img = f.querySelector('img');
      whenLoaded(img, function () {
        var scale = f.getBoundingClientRect().width / naturalWidth(f, img);
        p.muted = false;
        p.scrollLeft = f.offsetLeft + (r.x + r.width / 2) * scale - p.clientWidth / 2;
        p.scrollTop = f.offsetTop + (r.y + r.height / 2) * scale - p.clientHeight / 2;
      });
    });
  }

  window.addEventListener('resize', function () { if (state.detail) applyZoom(false); });

  // ---- keys and history ----

  document.addEventListener('keydown', function (e) {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    var t = e.target;
    var typing = t && (t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' ||
                       (t.tagName === 'INPUT' && !/^(checkbox|radio|button|range)$/.test(t.type)));
    if (typing) {
      if (e.key === 'Escape') t.blur();
      return;
    }
    if (e.key === 'Enter' && t && (t.tagName === 'BUTTON' || t.tagName === 'A')) return;
    var k = e.key;
    if (state.detail) {
      if (k === 'Escape') closeItem();
      else if (k === 'j') stepItem(1);
      else if (k === 'k') stepItem(-1);
      else if (k >= '1' && k <= '4') setView(VIEWS[+k - 1][0]);
      else if (k === 'f') setZoom('fit');
      else if (k === 'o') setZoom(1);
      else if (k === 'd') setZoom(2);
      else if (k === 'r') stepRegion(1);
      else if (k === 'R') stepRegion(-1);
      else if (k === 'a') setMark(state.detail, !state.marks[state.detail.index]);
      else return;
      e.preventDefault();
      return;
    }
    if (k === 'j') move(1);
    else if (k === 'k') move(-1);
    else if (k >= '1' && k <= '4') setView(VIEWS[+k - 1][0]);
    else if (k === '/') { e.preventDefault(); filter.focus(); }
    else if (k === 'Enter') {
      if (state.current < 0) move(1);
      openItem(currentItem(), { push: true });
    } else if (k === 'a') { var it = currentItem(); if (it) setMark(it, !state.marks[it.index]); }
    else return;
  });

  // The fragment decides: #item=... opens that item; anything else shows the
  // list (#item-N: that item current, its filters cleared).
  // Back and Forward fire popstate and hashchange both: the URL is routed once.
  var routed = null;
  function route() {
    if (location.href === routed) return;
    routed = location.href;
    var q = parseFragment(location.hash);
    if (q && q.item) {
      openItem(q.item, { view: q.view, zoom: q.zoom || 'fit', region: q.region });
      return;
    }
    if (state.detail) { hideDetail(); return; }
    if (q && q.legacy !== undefined && q.legacy < items.length) {
      var it = items[q.legacy];
      if (shown.indexOf(it) < 0) showAll();
      state.page = Math.floor(shown.indexOf(it) / PAGE);
      render();
      focusItem(shown.indexOf(it));
    }
  }
  window.addEventListener('hashchange', route);
  window.addEventListener('popstate', route);

  loadMarks();
  select();
  render();
  // The first item is current from the start: a right after loading marks it.
  if (shown.length) { state.current = 0; mark(); }
  showCommand();
  if (location.hash) route();
  root.setAttribute('data-ready', '1');
  root.setAttribute('data-render-ms', String(Math.round(performance.now())));
})();
