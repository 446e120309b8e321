
'use strict';
// The report's viewer. Capture texts only ever reach the page through
// textContent and attributes: never as markup.
(function () {
  const ROW_HEIGHT = 20;          // px, as --row in the style sheet
  const LINE_HEIGHT = 18;         // px, as the byte grid's line-height
  const ALL_BYTES_UP_TO = 16384;  // per source; beyond, the lines in view
  const ALL_ROWS_UP_TO = 1000;    // rows of a list; beyond, those in view
  const MARGIN_ROWS = 20;         // rows made beyond the view, each way
  const MARGIN_LINES = 8;         // byte lines likewise
  const FIND_SLICE = 4000;        // packets searched between two frames
  const COLUMNS = ['No.', 'Time', 'Source', 'Destination', 'Protocol',
                   'Length', 'Info'];
  const NUMERIC = [true, true, false, false, false, true, false];
  // The host's layers below the messages: a packet opens with them closed.
  const LOWER_LAYERS = new Set(['frame', 'eth', 'vlan', 'sll', 'sll2', 'null',
                                'raw', 'ip', 'ipv6', 'tcp', 'udp']);
  // Items whose "#N" are frame numbers: links to those packets.
  const FRAME_LINKS = new Set(['tcp.segments', 'tcp.segment', 'ip.fragments',
                               'ip.fragment.frame', 'ipv6.fragments',
                               'ipv6.fragment.frame']);

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // ---- The data: blocks read one by one, the tables at once, a
  // packet's line only when the packet is shown ----

  const strings = [];
  const shapes = [];
  const texts = [];      // per block
  const lineBlock = [];  // per packet: its block, and where its line is
  const lineStart = [];
  const lineEnd = [];
  const frames = [];     // per packet: its frame number, ascending
  const missing = [];    // what blocks that could not be read held
  const blockEnds = document.querySelectorAll('i.block-end');
  document.querySelectorAll('script.packet-data').forEach(function (block, b) {
    const end = blockEnds[b];
    const before = lineStart.length;
    let data = '';
    try {
      data = block.textContent;
      block.remove();  // its copy in the document is no longer needed
      texts.push(data);
      for (let at = 0; at < data.length;) {
        let stop = data.indexOf('\n', at);
        if (stop < 0) stop = data.length;
        const kind = data.charCodeAt(at);
        if (kind === 0x53) {  // S
          for (const s of JSON.parse(data.slice(at + 1, stop))) strings.push(s);
        } else if (kind === 0x4b) {  // K
          for (const s of JSON.parse(data.slice(at + 1, stop))) shapes.push(s);
        } else if (kind === 0x50) {  // P
          lineBlock.push(b);
          lineStart.push(at + 1);
          lineEnd.push(stop);
          frames.push(Number(data.slice(at + 2, data.indexOf(',', at))));
        }
        at = stop + 1;
      }
    } catch (e) {
      lineBlock.length = lineStart.length = lineEnd.length = frames.length =
          before;
      if (texts.length === b) texts.push('');
    }
    if (!end) return;
    const lost = Number(end.dataset.packets) - (lineStart.length - before);
    if (lost > 0) {
      // Later blocks number the tables on from what this one added.
      lineBlock.length = lineStart.length = lineEnd.length = frames.length =
          before;
      missing.push(end.dataset.packets + ' packets of frames ' +
                   end.dataset.frames);
      while (strings.length < Number(end.dataset.strings)) strings.push('?');
      while (shapes.length < Number(end.dataset.shapes)) {
        shapes.push([null, 0, -1]);
      }
    }
  });
  const count = lineStart.length;

  // An item's text may be [n]: text n with the frame number for U+0001.
  function text(value, frame) {
    if (typeof value === 'number') return strings[value];
    if (typeof value === 'string') return value;
    return strings[value[0]].replace('\u0001', String(frame));
  }

  function shape(value) {
    return typeof value === 'number' ? shapes[value] : value;
  }

  function packetLine(i) {
    return JSON.parse(texts[lineBlock[i]].slice(lineStart[i], lineEnd[i]));
  }

  // The seven columns of a packet, read from the head of its line alone.
  function columnsOf(i) {
    const data = texts[lineBlock[i]];
    let at = lineStart[i] + 1;
    const values = [];
    for (let k = 0; k < 7; k++) {
      let end;
      if (data.charCodeAt(at) === 0x22) {
        end = at + 1;
        for (let c = data.charCodeAt(end); c !== 0x22; c = data.charCodeAt(end)) {
          end += c === 0x5c ? 2 : 1;
        }
        end++;
        values.push(JSON.parse(data.slice(at, end)));
      } else {
        end = data.indexOf(',', at);
        values.push(Number(data.slice(at, end)));
      }
      at = end + 1;
    }
    return [String(values[0]), values[1], text(values[2]), text(values[3]),
            text(values[4]), text(values[5]), text(values[6])];
  }

  // A packet as the panes need it: its data sources and its items in
  // tree order, each knowing its parent and where its subtree ends.
  function packetModel(i) {
    const p = packetLine(i);
    const sources = [];
    for (let k = 0; k < p[7].length; k += 2) {
      const binary = atob(p[7][k + 1]);
      const bytes = new Uint8Array(binary.length);
      for (let j = 0; j < binary.length; j++) bytes[j] = binary.charCodeAt(j);
      sources.push({ name: text(p[7][k]), bytes: bytes });
    }
    const flat = p[8];
    const n = flat.length / 4;
    const items = new Array(n);
    const open = [];  // the chain of ancestors of the next item
    for (let k = 0; k < n; k++) {
      const s = shape(flat[k * 4 + 1]);
      const depth = s[1];
      while (open.length > depth) items[open.pop()].end = k;
      const item = {
        text: text(flat[k * 4], p[0]),
        field: s[0],
        depth: depth,
        source: s[2],
        pos: flat[k * 4 + 2],
        size: flat[k * 4 + 3],
        parent: open.length ? open[open.length - 1] : -1,
        children: 0,
        end: n,
      };
      if (item.parent >= 0) items[item.parent].children++;
      items[k] = item;
      open.push(k);
    }
    for (const item of items) {
      const length = item.source >= 0 && item.source < sources.length
          ? sources[item.source].bytes.length : -1;
      item.past = length < 0 || item.pos < 0 || item.pos > length ||
          item.pos + Math.max(item.size, 0) > length;
    }
    return { index: i, frame: p[0], sources: sources, items: items };
  }

  // The packet of frame number, or -1 when the page does not hold it.
  function packetOfFrame(frame) {
    let low = 0;
    let high = count;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (frames[mid] < frame) low = mid + 1; else high = mid;
    }
    return low < count && frames[low] === frame ? low : -1;
  }

  const header = document.querySelector('header');
  const status = document.getElementById('status');
  const packetsPane = document.getElementById('packets');
  const treePane = document.getElementById('tree');
  const bytesPane = document.getElementById('bytes');

  // ---- Packet list: the packets in the order and under the find the
  // user chose, the rows in view in the page ----

  const findBar = element('div', 'find');
  const findBox = element('input');
  findBox.type = 'search';
  findBox.id = 'find';
  findBox.placeholder = 'Find in packet details';
  findBox.setAttribute('aria-label', 'Find in packet details');
  findBox.dataset.state = 'done';
  const findCount = element('span', 'find-count');
  findCount.id = 'find-count';
  findCount.setAttribute('aria-live', 'polite');
  findBar.append(findBox, findCount);

  const head = element('div', 'columns');
  COLUMNS.forEach(function (name, k) {
    const cell = element('span', NUMERIC[k] && k !== 1 ? 'num' : '', name);
    cell.setAttribute('role', 'columnheader');
    cell.dataset.column = String(k);
    cell.title = 'Sort by ' + name;
    head.appendChild(cell);
  });
  const list = element('div', 'rows');
  list.setAttribute('role', 'listbox');
  list.setAttribute('aria-label', 'Packets');
  list.tabIndex = 0;
  const spacer = element('div', 'spacer');
  list.appendChild(spacer);
  packetsPane.append(findBar, head, list);

  let order = null;     // packets in the sorted order; null: capture order
  let matches = null;   // per packet: 1 when the find holds; null: no find
  let view = [];        // the packets listed, in order
  let selected = -1;    // the packet shown below
  let wantedPath = null; // of the field to select in the packets shown
  let selectedPos = -1; // its place in view, -1 when it is not listed
  const rowsShown = new Map();  // place in view -> row

  function setView() {
    const all = order || null;
    const next = [];
    for (let p = 0; p < count; p++) {
      const i = all ? all[p] : p;
      if (!matches || matches[i]) next.push(i);
    }
    view = next;
    selectedPos = view.indexOf(selected);
    list.dataset.count = String(view.length);
    spacer.style.height = (view.length * ROW_HEIGHT) + 'px';
    rowsShown.forEach(function (row) { row.remove(); });
    rowsShown.clear();
    const empty = list.querySelector('.empty');
    if (empty) empty.remove();
    if (view.length === 0) {
      list.appendChild(element('p', 'empty',
          count === 0 ? 'No packets' : 'No packet matches'));
    }
    showRows();
  }

  function packetRow(pos) {
    const i = view[pos];
    const row = element('div');
    row.setAttribute('role', 'option');
    row.id = 'packet-' + i;
    row.dataset.frame = String(frames[i]);
    row.dataset.index = String(i);
    row.dataset.pos = String(pos);
    row.setAttribute('aria-selected', i === selected ? 'true' : 'false');
    columnsOf(i).forEach(function (value, k) {
      row.appendChild(element('span', NUMERIC[k] && k !== 1 ? 'num' : '',
                              value));
    });
    row.style.top = (pos * ROW_HEIGHT) + 'px';
    return row;
  }

  // The rows in view and a margin, or all of a short list.
  function windowOf(scroller, length) {
    if (length <= ALL_ROWS_UP_TO) return [0, length];
    const first = Math.max(0, Math.floor(scroller.scrollTop / ROW_HEIGHT) -
                              MARGIN_ROWS);
    const last = Math.min(length, Math.ceil(
        (scroller.scrollTop + scroller.clientHeight) / ROW_HEIGHT) +
        MARGIN_ROWS);
    return [first, last];
  }

  function showRows() {
    const [first, last] = windowOf(list, view.length);
    rowsShown.forEach(function (row, pos) {
      if (pos < first || pos >= last) {
        row.remove();
        rowsShown.delete(pos);
      }
    });
    const rows = document.createDocumentFragment();
    for (let pos = first; pos < last; pos++) {
      if (rowsShown.has(pos)) continue;
      const row = packetRow(pos);
      rowsShown.set(pos, row);
      rows.appendChild(row);
    }
    spacer.appendChild(rows);
  }

  function revealRow(scroller, pos) {
    const top = pos * ROW_HEIGHT;
    if (top < scroller.scrollTop) {
      scroller.scrollTop = top;
    } else if (top + ROW_HEIGHT > scroller.scrollTop + scroller.clientHeight) {
      scroller.scrollTop = top + ROW_HEIGHT - scroller.clientHeight;
    }
  }

  function selectPacket(i) {
    if (i < 0 || i >= count) return;
    const before = document.getElementById('packet-' + selected);
    if (before) before.setAttribute('aria-selected', 'false');
    // The field last selected, as long as packets without it pass by.
    if (packet && selectedItem >= 0) wantedPath = pathOf(selectedItem);
    selected = i;
    selectedPos = view.indexOf(i);
    if (selectedPos >= 0) {
      revealRow(list, selectedPos);
      showRows();
      const row = document.getElementById('packet-' + i);
      row.setAttribute('aria-selected', 'true');
      list.setAttribute('aria-activedescendant', row.id);
    } else {
      list.removeAttribute('aria-activedescendant');
    }
    showPacket(packetModel(i), wantedPath);
    showFindCount();
  }

  function selectPlace(pos) {
    if (view.length === 0) return;
    selectPacket(view[Math.max(0, Math.min(view.length - 1, pos))]);
  }

  let scrollPending = false;
  list.addEventListener('scroll', function () {
    if (scrollPending) return;
    scrollPending = true;
    requestAnimationFrame(function () {
      scrollPending = false;
      showRows();
    });
  });
  list.addEventListener('click', function (event) {
    const row = event.target.closest('[role="option"]');
    if (row) selectPacket(Number(row.dataset.index));
  });
  list.addEventListener('keydown', function (event) {
    const page = Math.max(1, Math.floor(list.clientHeight / ROW_HEIGHT) - 1);
    const moves = {
      ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page,
      Home: -Infinity, End: Infinity,
    };
    if (!(event.key in moves) || view.length === 0) return;
    event.preventDefault();
    selectPlace(selectedPos < 0 ? 0 : selectedPos + moves[event.key]);
  });

  // ---- Sorting: by a column, then the other way, then capture order ----

  let sortColumn = -1;
  let sortDirection = 0;
  head.addEventListener('click', function (event) {
    const cell = event.target.closest('[data-column]');
    if (!cell) return;
    const k = Number(cell.dataset.column);
    if (k !== sortColumn) {
      sortColumn = k;
      sortDirection = 1;
    } else {
      sortDirection = sortDirection === 1 ? -1 : 0;
      if (sortDirection === 0) sortColumn = -1;
    }
    head.querySelectorAll('[data-column]').forEach(function (c) {
      const on = Number(c.dataset.column) === sortColumn;
      if (on) {
        c.setAttribute('aria-sort', sortDirection > 0 ? 'ascending' : 'descending');
      } else {
        c.removeAttribute('aria-sort');
      }
    });
    order = sortColumn < 0 ? null : sortedBy(sortColumn, sortDirection);
    setView();
    if (selectedPos >= 0) {
      revealRow(list, selectedPos);
      showRows();
    }
  });

  // Packets by the column's values, numbers as numbers; equals stay in
  // capture order either way.
  function sortedBy(k, direction) {
    const keys = new Array(count);
    for (let i = 0; i < count; i++) {
      const value = k === 0 ? frames[i] : columnsOf(i)[k];
      keys[i] = NUMERIC[k] ? Number(value) : value;
    }
    const packets = new Array(count);
    for (let i = 0; i < count; i++) packets[i] = i;
    packets.sort(function (a, b) {
      const x = keys[a];
      const y = keys[b];
      let c;
      if (NUMERIC[k]) {
        c = (isNaN(x) ? -Infinity : x) - (isNaN(y) ? -Infinity : y);
        if (isNaN(c)) c = 0;
      } else {
        c = x < y ? -1 : x > y ? 1 : 0;
      }
      return c !== 0 ? c * direction : a - b;
    });
    return packets;
  }

  // ---- Find: the packets whose tree texts hold the text, any case ----

  let findToken = 0;
  let findTimer = 0;
  let found = 0;

  function showFindCount() {
    if (!matches) {
      findCount.textContent = '';
      return;
    }
    let words = found === 1 ? '1 match' : found + ' matches';
    if (found === 0) words = 'No match';
    if (selectedPos >= 0 && found > 0) {
      words = (selectedPos + 1) + ' of ' + words;
    }
    findCount.textContent = words;
  }

  function startFind() {
    const query = findBox.value.toLowerCase();
    const token = ++findToken;
    if (query === '') {
      matches = null;
      findBox.dataset.state = 'done';
      setView();
      showFindCount();
      return;
    }
    findBox.dataset.state = 'searching';
    findCount.textContent = 'Searching\u2026';
    const table = new Uint8Array(strings.length);
    strings.forEach(function (s, k) {
      table[k] = s.toLowerCase().includes(query) ? 1 : 0;
    });
    const hits = new Uint8Array(count);
    let total = 0;
    let i = 0;
    function slice() {
      if (token !== findToken) return;
      const stop = Math.min(count, i + FIND_SLICE);
      for (; i < stop; i++) {
        const flat = packetLine(i)[8];
        for (let k = 0; k < flat.length; k += 4) {
          const t = flat[k];
          if (typeof t === 'number' ? table[t]
                                    : text(t, frames[i]).toLowerCase()
                                          .includes(query)) {
            hits[i] = 1;
            total++;
            break;
          }
        }
      }
      if (i < count) {
        setTimeout(slice, 0);
        return;
      }
      matches = hits;
      found = total;
      setView();
      findBox.dataset.state = 'done';
      showFindCount();
    }
    slice();
  }

  findBox.addEventListener('input', function () {
    clearTimeout(findTimer);
    findBox.dataset.state = 'searching';
    findTimer = setTimeout(startFind, 120);
  });
  findBox.addEventListener('keydown', function (event) {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    if (findBox.dataset.state !== 'done' || view.length === 0) return;
    const step = event.shiftKey ? -1 : 1;
    const from = selectedPos >= 0 ? selectedPos : (step > 0 ? -1 : 0);
    selectPlace((from + step + view.length) % view.length);
  });

  // ---- Tree of the selected packet: only the rows in view exist ----

  let packet = null;
  let expanded = null;   // per item: its children are shown
  let visible = null;    // the items with a row, in order
  let rowOfItem = null;  // per item: its place in visible, or -1
  let selectedItem = -1;
  const itemsShown = new Map();  // place in visible -> row
  let treeBox = null;
  let panes = [];        // per source: {tab, panel, grid, hex[], chars[]}
  let lit = [];          // [source, from, to) of the highlighted bytes

  // The item's field path: from the top, each item's field (or text)
  // with how many siblings before it have the same.
  function keyOf(item) {
    return item.field !== null ? 'f:' + item.field : 't:' + item.text;
  }

  function pathOf(k) {
    const path = [];
    for (let a = k; a >= 0; a = packet.items[a].parent) {
      const item = packet.items[a];
      const key = keyOf(item);
      let nth = 0;
      const from = item.parent >= 0 ? item.parent + 1 : 0;
      for (let b = from; b < a; b = packet.items[b].end) {
        if (keyOf(packet.items[b]) === key) nth++;
      }
      path.push([key, nth]);
    }
    return path.reverse();
  }

  // The item at path in the shown packet, or -1.
  function itemAtPath(path) {
    const items = packet.items;
    let from = 0;
    let to = items.length;
    let k = -1;
    for (const [key, nth] of path) {
      let seen = 0;
      k = -1;
      for (let b = from; b < to; b = items[b].end) {
        if (keyOf(items[b]) === key && seen++ === nth) {
          k = b;
          break;
        }
      }
      if (k < 0) return -1;
      from = k + 1;
      to = items[k].end;
    }
    return k;
  }

  function showPacket(model, path) {
    packet = model;
    const items = model.items;
    expanded = new Uint8Array(items.length);
    for (let k = 0; k < items.length; k++) {
      const item = items[k];
      expanded[k] = item.depth === 0 && LOWER_LAYERS.has(item.field) ? 0 : 1;
    }
    selectedItem = -1;
    lit = [];
    treeBox = element('div');
    treeBox.setAttribute('role', 'tree');
    treeBox.setAttribute('aria-label', 'Frame ' + model.frame);
    treeBox.tabIndex = 0;
    const hadFocus = treePane.contains(document.activeElement);
    itemsShown.clear();
    treePane.replaceChildren(treeBox);
    treePane.scrollTop = 0;
    layOut();
    showBytes(model);
    const k = path ? itemAtPath(path) : -1;
    if (k >= 0) selectItem(k);
    if (hadFocus) treeBox.focus({ preventScroll: true });
  }

  // The places of the rows the open items let be seen.
  function layOut() {
    const items = packet.items;
    const n = items.length;
    const places = new Int32Array(n);
    rowOfItem = new Int32Array(n).fill(-1);
    let m = 0;
    for (let k = 0; k < n;) {
      rowOfItem[k] = m;
      places[m++] = k;
      k = expanded[k] ? k + 1 : items[k].end;
    }
    visible = places.subarray(0, m);
    treeBox.style.height = (m * ROW_HEIGHT) + 'px';
    treeBox.dataset.count = String(m);
    itemsShown.forEach(function (row) { row.remove(); });
    itemsShown.clear();
    showItemRows();
  }

  function showItemRows() {
    if (!packet) return;
    const [first, last] = windowOf(treePane, visible.length);
    itemsShown.forEach(function (row, place) {
      if (place < first || place >= last) {
        row.remove();
        itemsShown.delete(place);
      }
    });
    const rows = document.createDocumentFragment();
    for (let place = first; place < last; place++) {
      if (itemsShown.has(place)) continue;
      const row = itemRow(visible[place], place);
      itemsShown.set(place, row);
      rows.appendChild(row);
    }
    treeBox.appendChild(rows);
  }

  function itemRowOf(k) {
    return k >= 0 && rowOfItem[k] >= 0 ? itemsShown.get(rowOfItem[k]) : null;
  }

  // A label's text, its frame numbers as links where the item has them.
  function labelOf(item) {
    const label = element('span', 'label');
    if (!FRAME_LINKS.has(item.field)) {
      label.textContent = item.text;
      return label;
    }
    const pattern = /#(\d+)/g;
    let at = 0;
    for (let m = pattern.exec(item.text); m; m = pattern.exec(item.text)) {
      label.append(item.text.slice(at, m.index));
      const link = element('span', 'frame-link', m[0]);
      link.setAttribute('role', 'link');
      link.dataset.goto = m[1];
      if (packetOfFrame(Number(m[1])) < 0) {
        link.classList.add('absent');
        link.title = 'Frame ' + m[1] + ' is not in this report';
      } else {
        link.title = 'Go to frame ' + m[1];
      }
      label.appendChild(link);
      at = m.index + m[0].length;
    }
    label.append(item.text.slice(at));
    return label;
  }

  function itemRow(k, place) {
    const item = packet.items[k];
    const row = element('div', item.past ? 'past' : '');
    row.setAttribute('role', 'treeitem');
    row.id = 'item-' + k;
    row.setAttribute('aria-level', String(item.depth + 1));
    row.setAttribute('aria-selected', k === selectedItem ? 'true' : 'false');
    if (item.children) {
      row.setAttribute('aria-expanded', expanded[k] ? 'true' : 'false');
    }
    row.dataset.index = String(k);
    row.dataset.row = String(place);
    row.dataset.source = String(item.source);
    row.dataset.pos = String(item.pos);
    row.dataset.size = String(item.size);
    row.style.top = (place * ROW_HEIGHT) + 'px';
    row.style.paddingLeft = (item.depth * 1.4 + 0.3) + 'em';
    if (item.past) row.title = 'Lies past the end of its data';
    row.append(element('span', 'twisty'), labelOf(item));
    return row;
  }

  function expand(k) {
    if (!packet.items[k].children || expanded[k]) return;
    expanded[k] = 1;
    layOut();
  }

  function collapse(k) {
    if (!packet.items[k].children || !expanded[k]) return;
    expanded[k] = 0;
    layOut();
  }

  // byte, when given, is the offset that was clicked: it stays in view.
  function selectItem(k, byte) {
    const before = itemRowOf(selectedItem);
    if (before) before.setAttribute('aria-selected', 'false');
    selectedItem = k;
    if (k < 0) {
      treeBox.removeAttribute('aria-activedescendant');
      highlight(-1, 0, 0);
      return;
    }
    // Open the ancestors, so the item has a row.
    let opened = false;
    for (let a = packet.items[k].parent; a >= 0; a = packet.items[a].parent) {
      if (!expanded[a]) {
        expanded[a] = 1;
        opened = true;
      }
    }
    if (opened) layOut();
    revealRow(treePane, rowOfItem[k]);
    showItemRows();
    const row = itemRowOf(k);
    row.setAttribute('aria-selected', 'true');
    treeBox.setAttribute('aria-activedescendant', row.id);
    const item = packet.items[k];
    showSource(item.source);
    highlight(item.source, item.pos, item.pos + Math.max(item.size, 0), byte);
  }

  // The deepest item on source that covers offset; among equals the
  // smallest, then the first in tree order. The lists of the frames a
  // buffer came from cover all of it: they count only where nothing else
  // does.
  function itemAt(source, offset) {
    let best = -1;
    let fallback = -1;
    packet.items.forEach(function (item, k) {
      if (item.source !== source || offset < item.pos ||
          offset >= item.pos + item.size) return;
      const links = FRAME_LINKS.has(item.field);
      const b = links ? fallback : best;
      const other = b >= 0 ? packet.items[b] : null;
      if (!other || item.depth > other.depth ||
          (item.depth === other.depth && item.size < other.size)) {
        if (links) fallback = k; else best = k;
      }
    });
    return best >= 0 ? best : fallback;
  }

  function goToFrame(frame) {
    const i = packetOfFrame(frame);
    if (i < 0) return;
    if (view.indexOf(i) < 0 && matches) {
      // The find hides it: the whole list again.
      findBox.value = '';
      ++findToken;
      matches = null;
      findBox.dataset.state = 'done';
      setView();
    }
    selectPacket(i);
  }

  let treeScrollPending = false;
  treePane.addEventListener('scroll', function () {
    if (treeScrollPending) return;
    treeScrollPending = true;
    requestAnimationFrame(function () {
      treeScrollPending = false;
      showItemRows();
    });
  });
  treePane.addEventListener('click', function (event) {
    const link = event.target.closest('.frame-link');
    if (link) {
      goToFrame(Number(link.dataset.goto));
      return;
    }
    const row = event.target.closest('[role="treeitem"]');
    if (!row) return;
    const k = Number(row.dataset.index);
    if (event.target.classList.contains('twisty')) {
      if (expanded[k]) collapse(k); else expand(k);
    }
    selectItem(k);
    treeBox.focus({ preventScroll: true });
  });
  treePane.addEventListener('dblclick', function (event) {
    const row = event.target.closest('[role="treeitem"]');
    if (!row || event.target.classList.contains('twisty')) return;
    const k = Number(row.dataset.index);
    if (expanded[k]) collapse(k); else expand(k);
  });
  treePane.addEventListener('keydown', function (event) {
    if (!packet || packet.items.length === 0) return;
    const k = selectedItem;
    const item = k >= 0 ? packet.items[k] : null;
    const place = k >= 0 ? rowOfItem[k] : -1;
    const last = visible.length - 1;
    const page = Math.max(1, Math.floor(treePane.clientHeight / ROW_HEIGHT) - 1);
    const at = function (p) { return visible[Math.max(0, Math.min(last, p))]; };
    let to = -1;
    switch (event.key) {
      case 'ArrowDown': to = place < 0 ? at(0) : at(place + 1); break;
      case 'ArrowUp': to = place < 0 ? at(0) : at(place - 1); break;
      case 'PageDown': to = at(Math.max(place, 0) + page); break;
      case 'PageUp': to = at(place - page); break;
      case 'Home': to = at(0); break;
      case 'End': to = at(last); break;
      case 'ArrowRight':
        if (!item) { to = at(0); break; }
        if (item.children && !expanded[k]) { expand(k); to = k; } else {
          to = item.children ? k + 1 : k;
        }
        break;
      case 'ArrowLeft':
        if (!item) { to = at(0); break; }
        if (item.children && expanded[k]) { collapse(k); to = k; } else {
          to = item.parent >= 0 ? item.parent : k;
        }
        break;
      case 'Enter':
      case ' ':
        if (!item) return;
        if (expanded[k]) collapse(k); else expand(k);
        to = k;
        break;
      default:
        return;
    }
    event.preventDefault();
    selectItem(to);
  });

  // ---- Bytes of the selected packet, one tab per data source ----

  function hex(value, width) {
    return value.toString(16).padStart(width, '0');
  }

  function showBytes(model) {
    panes = [];
    sourceShown = -1;
    const several = model.sources.length > 1;
    const tabs = element('div');
    tabs.setAttribute('role', 'tablist');
    tabs.setAttribute('aria-label', 'Data sources');
    const parts = [];
    if (several) parts.push(tabs);
    model.sources.forEach(function (source, s) {
      const label = source.name + ' (' + source.bytes.length + ' bytes)';
      const panel = element('div');
      panel.setAttribute('role', 'tabpanel');
      panel.id = 'source-' + s;
      panel.setAttribute('aria-label', label);
      const tab = element('button', '', label);
      tab.type = 'button';
      tab.setAttribute('role', 'tab');
      tab.id = 'tab-' + s;
      tab.dataset.source = String(s);
      tab.setAttribute('aria-controls', panel.id);
      tabs.appendChild(tab);
      const pane = { tab: tab, panel: panel, source: s, bytes: source.bytes,
                     cursor: -1 };
      panel.appendChild(byteGrid(label, pane));
      panes.push(pane);
      parts.push(panel);
    });
    if (model.sources.length === 0) {
      parts.push(element('p', 'empty', 'No bytes'));
    }
    const hadFocus = bytesPane.contains(document.activeElement);
    bytesPane.replaceChildren.apply(bytesPane, parts);
    showSource(0);
    if (hadFocus && panes[0]) panes[0].grid.focus({ preventScroll: true });
  }

  // The grid of a source. Up to ALL_BYTES_UP_TO bytes every line is in
  // the page; beyond, the lines in view, as they scroll by.
  function byteGrid(label, pane) {
    const grid = element('div');
    grid.setAttribute('role', 'grid');
    grid.setAttribute('aria-label', label);
    grid.setAttribute('aria-readonly', 'true');
    grid.tabIndex = 0;
    grid.dataset.source = String(pane.source);
    const length = pane.bytes.length;
    pane.grid = grid;
    pane.lines = Math.ceil(length / 16);
    // As many digits as the last line's offset needs, at least four.
    pane.width = Math.max(4, hex(Math.max(0, pane.lines - 1) * 16, 1).length);
    pane.hex = new Array(length);    // per offset: its cells, while shown
    pane.chars = new Array(length);
    pane.virtual = length > ALL_BYTES_UP_TO;
    pane.shown = new Map();          // line -> row
    if (pane.virtual) {
      grid.classList.add('virtual');
      grid.style.height = (pane.lines * LINE_HEIGHT) + 'px';
      let pending = false;
      pane.panel.addEventListener('scroll', function () {
        if (pending) return;
        pending = true;
        requestAnimationFrame(function () {
          pending = false;
          showLines(pane);
        });
      });
    } else {
      const rows = document.createDocumentFragment();
      for (let line = 0; line < pane.lines; line++) {
        rows.appendChild(byteLine(pane, line));
      }
      grid.appendChild(rows);
    }
    return grid;
  }

  function byteLine(pane, line) {
    const bytes = pane.bytes;
    const s = pane.source;
    const row = element('div', 'line');
    row.setAttribute('role', 'row');
    const offset = element('span', 'off', hex(line * 16, pane.width));
    offset.setAttribute('role', 'rowheader');
    offset.style.width = (pane.width + 2) + 'ch';
    const cells = element('span', 'hex');
    const chars = element('span', 'ascii');
    chars.setAttribute('aria-hidden', 'true');
    const end = Math.min(bytes.length, line * 16 + 16);
    for (let o = line * 16; o < end; o++) {
      const b = bytes[o];
      const on = lit.length > 0 && lit[0] === s && o >= lit[1] && o < lit[2];
      const cell = element('span', o % 16 === 8 ? 'mid' : '', hex(b, 2));
      cell.setAttribute('role', 'gridcell');
      cell.setAttribute('aria-selected', on ? 'true' : 'false');
      cell.id = 'byte-' + s + '-' + o;
      cell.dataset.source = String(s);
      cell.dataset.offset = String(o);
      cells.appendChild(cell);
      pane.hex[o] = cell;
      const printable = b >= 0x20 && b < 0x7f;
      const c = element('span', (printable ? 'chr' : 'chr dot') + (on ? ' on' : ''),
                        printable ? String.fromCharCode(b) : '.');
      c.dataset.charOffset = String(o);
      chars.appendChild(c);
      pane.chars[o] = c;
      if (o === pane.cursor) {
        cell.classList.add('cursor');
        c.classList.add('cursor');
      }
    }
    row.append(offset, cells, chars);
    if (pane.virtual) row.style.top = (line * LINE_HEIGHT) + 'px';
    pane.shown.set(line, row);
    return row;
  }

  // A full line's row given the bytes of another full line: cheaper for
  // the browser than a new one when the pane jumps.
  function refillLine(pane, row, line) {
    const s = pane.source;
    const bytes = pane.bytes;
    row.firstChild.textContent = hex(line * 16, pane.width);
    const cells = row.children[1].children;
    const chars = row.children[2].children;
    for (let k = 0; k < 16; k++) {
      const o = line * 16 + k;
      const b = bytes[o];
      const on = lit.length > 0 && lit[0] === s && o >= lit[1] && o < lit[2];
      const cell = cells[k];
      cell.textContent = hex(b, 2);
      cell.setAttribute('aria-selected', on ? 'true' : 'false');
      cell.id = 'byte-' + s + '-' + o;
      cell.dataset.offset = String(o);
      cell.classList.toggle('cursor', o === pane.cursor);
      pane.hex[o] = cell;
      const printable = b >= 0x20 && b < 0x7f;
      const c = chars[k];
      c.className = (printable ? 'chr' : 'chr dot') + (on ? ' on' : '') +
          (o === pane.cursor ? ' cursor' : '');
      c.textContent = printable ? String.fromCharCode(b) : '.';
      c.dataset.charOffset = String(o);
      pane.chars[o] = c;
    }
    row.style.top = (line * LINE_HEIGHT) + 'px';
    pane.shown.set(line, row);
  }

  function showLines(pane) {
    if (!pane.virtual || pane.panel.hidden) return;
    const panel = pane.panel;
    const first = Math.max(0, Math.floor(panel.scrollTop / LINE_HEIGHT) - MARGIN_LINES);
    const last = Math.min(pane.lines,
        Math.ceil((panel.scrollTop + panel.clientHeight) / LINE_HEIGHT) + MARGIN_LINES);
    const full = Math.floor(pane.bytes.length / 16);  // lines of 16 bytes
    const spare = [];
    pane.shown.forEach(function (row, line) {
      if (line >= first && line < last) return;
      const end = Math.min(pane.bytes.length, line * 16 + 16);
      for (let o = line * 16; o < end; o++) {
        pane.hex[o] = undefined;
        pane.chars[o] = undefined;
      }
      if (line < full) spare.push(row); else row.remove();
      pane.shown.delete(line);
    });
    const rows = document.createDocumentFragment();
    for (let line = first; line < last; line++) {
      if (pane.shown.has(line)) continue;
      if (line < full && spare.length) {
        refillLine(pane, spare.pop(), line);
      } else {
        rows.appendChild(byteLine(pane, line));
      }
    }
    for (const row of spare) row.remove();
    pane.grid.appendChild(rows);
  }

  // Scrolls the source's pane so that the byte at offset is in view.
  function revealByte(pane, offset) {
    const panel = pane.panel;
    const top = Math.floor(offset / 16) * LINE_HEIGHT;
    if (top < panel.scrollTop ||
        top + LINE_HEIGHT > panel.scrollTop + panel.clientHeight) {
      panel.scrollTop = Math.max(0, top - LINE_HEIGHT * 2);
    }
    showLines(pane);
  }

  let sourceShown = -1;
  function showSource(s) {
    if (!panes[s]) return;
    if (s === sourceShown && !panes[s].panel.hidden) {
      showLines(panes[s]);
      return;
    }
    sourceShown = s;
    panes.forEach(function (pane, k) {
      pane.tab.setAttribute('aria-selected', k === s ? 'true' : 'false');
      pane.tab.tabIndex = k === s ? 0 : -1;
      pane.panel.hidden = k !== s;
    });
    showLines(panes[s]);
  }

  function shownSource() {
    for (const pane of panes) if (!pane.panel.hidden) return pane;
    return null;
  }

  // Marks the bytes from..to that have cells: for a long source, the
  // lines in view only. Cells made since already show the state.
  function mark(pane, from, to, on) {
    const want = on ? 'true' : 'false';
    const set = function (o) {
      const cell = pane.hex[o];
      if (!cell || cell.getAttribute('aria-selected') === want) return;
      cell.setAttribute('aria-selected', want);
      pane.chars[o].classList.toggle('on', on);
    };
    if (!pane.virtual) {
      for (let o = from; o < to; o++) set(o);
      return;
    }
    pane.shown.forEach(function (row, line) {
      const end = Math.min(to, line * 16 + 16);
      for (let o = Math.max(from, line * 16); o < end; o++) set(o);
    });
  }

  // at, when given, is the byte to keep in view; else the first. The
  // lines the pane makes as it scrolls take their state from lit; those
  // it keeps are marked after.
  function highlight(s, from, to, at) {
    const old = lit;
    lit = [];
    const pane = panes[s];
    if (pane) {
      from = Math.max(0, from);
      to = Math.min(to, pane.bytes.length);
      if (from < to) lit = [s, from, to];
      if (from < to || at !== undefined) {
        revealByte(pane, at !== undefined ? at : from);
      }
    }
    if (old.length) mark(panes[old[0]], old[1], old[2], false);
    if (lit.length) mark(pane, from, to, true);
  }

  function setCursor(pane, offset) {
    const old = pane.cursor;
    if (old >= 0 && pane.hex[old]) {
      pane.hex[old].classList.remove('cursor');
      pane.chars[old].classList.remove('cursor');
    }
    pane.cursor = offset;
    revealByte(pane, offset);
    if (pane.hex[offset]) {
      pane.hex[offset].classList.add('cursor');
      pane.chars[offset].classList.add('cursor');
      pane.grid.setAttribute('aria-activedescendant', pane.hex[offset].id);
    }
  }

  // A byte chosen by click or key: the item of it selected, the byte in
  // view.
  function chooseByte(pane, offset) {
    setCursor(pane, offset);
    selectItem(itemAt(pane.source, offset), offset);
  }

  bytesPane.addEventListener('keydown', function (event) {
    const tab = event.target.closest('[role="tab"]');
    const step = { ArrowLeft: -1, ArrowRight: 1 }[event.key];
    if (tab && step) {
      event.preventDefault();
      const s = (Number(tab.dataset.source) + step + panes.length) % panes.length;
      showSource(s);
      panes[s].tab.focus();
      return;
    }
    const grid = event.target.closest('[role="grid"]');
    if (!grid) return;
    const pane = panes[Number(grid.dataset.source)];
    const length = pane.bytes.length;
    if (length === 0) return;
    const page = 16 * Math.max(1,
        Math.floor(pane.panel.clientHeight / LINE_HEIGHT) - 1);
    const moves = {
      ArrowLeft: -1, ArrowRight: 1, ArrowUp: -16, ArrowDown: 16,
      PageUp: -page, PageDown: page, Home: -Infinity, End: Infinity,
    };
    if (!(event.key in moves)) return;
    event.preventDefault();
    let from = pane.cursor;
    if (from < 0) from = lit.length && lit[0] === pane.source ? lit[1] : 0;
    const to = pane.cursor < 0 && event.key !== 'Home' && event.key !== 'End'
        ? from : from + moves[event.key];
    chooseByte(pane, Math.max(0, Math.min(length - 1, to)));
  });
  bytesPane.addEventListener('click', function (event) {
    const tab = event.target.closest('[role="tab"]');
    if (tab) {
      showSource(Number(tab.dataset.source));
      return;
    }
    const grid = event.target.closest('[role="grid"]');
    if (!grid) return;
    grid.focus({ preventScroll: true });
    const cell = event.target.closest('[data-offset], [data-char-offset]');
    if (!cell) return;
    const offset = Number(cell.dataset.offset !== undefined
        ? cell.dataset.offset : cell.dataset.charOffset);
    chooseByte(panes[Number(grid.dataset.source)], offset);
  });

  // ---- Tab moves between the three panes ----

  function paneTargets() {
    const pane = shownSource();
    return [list, treeBox, pane ? pane.grid : null].filter(Boolean);
  }

  document.addEventListener('keydown', function (event) {
    if (event.key !== 'Tab' || event.altKey || event.ctrlKey) return;
    const active = document.activeElement;
    const targets = paneTargets();
    let at = -1;
    if (packetsPane.contains(active) && active !== findBox) at = 0;
    else if (treePane.contains(active)) at = 1;
    else if (bytesPane.contains(active)) at = 2;
    if (at < 0) return;
    if (event.shiftKey && at === 0) return;  // back to the find box
    event.preventDefault();
    const step = event.shiftKey ? -1 : 1;
    const next = targets[(Math.min(at, targets.length - 1) + step +
                          targets.length) % targets.length];
    next.focus({ preventScroll: true });
  });

  // ---- The window or a pane grows: more rows and lines come into view ----

  const resized = new ResizeObserver(function () {
    showRows();
    showItemRows();
    const pane = shownSource();
    if (pane) showLines(pane);
  });
  resized.observe(list);
  resized.observe(treePane);
  resized.observe(bytesPane);

  // ---- Start ----

  let words = count === 1 ? '1 packet' : count + ' packets';
  if (missing.length) {
    words += '; not read: ' + missing.join(', ');
    status.classList.add('warning');
  }
  status.textContent = words;
  const cut = document.getElementById('cut');
  if (cut) {
    header.appendChild(cut);
    cut.hidden = false;
  }
  setView();
  if (count > 0) selectPacket(0);
  list.focus();
  document.body.dataset.ready = 'true';
})();
