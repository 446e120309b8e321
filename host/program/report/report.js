
'use strict';
// The report's viewer. Capture texts only ever reach the page through
// textContent and attributes: never as markup.
(function () {
  const ROW_HEIGHT = 20;          // px, as --row in the style sheet
  const LINE_HEIGHT = 18;         // px, as the byte grid's line-height
  const ALL_BYTES_UP_TO = 16384;  // per source; beyond, the lines in view
  const ALL_ROWS_UP_TO = 1000;    // packets; beyond, the list is virtual
  const COLLAPSE_OVER = 200;      // items in a packet, then ...
  const COLLAPSE_FROM_LEVEL = 3;  // ... items from this level start closed
  const COLUMNS = ['No.', 'Time', 'Source', 'Destination', 'Protocol',
                   'Length', 'Info'];

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // The packets' lines: the string table is read at once, a packet's
  // line only when the packet is shown.
  const data = document.getElementById('packet-data').textContent;
  const strings = [];
  const lineStart = [];
  const lineEnd = [];
  for (let at = 0; at < data.length;) {
    let end = data.indexOf('\n', at);
    if (end < 0) end = data.length;
    const kind = data.charCodeAt(at);
    if (kind === 0x53) {  // S
      for (const s of JSON.parse(data.slice(at + 1, end))) strings.push(s);
    } else if (kind === 0x50) {  // P
      lineStart.push(at + 1);
      lineEnd.push(end);
    }
    at = end + 1;
  }
  const count = lineStart.length;

  function text(value) {
    return typeof value === 'number' ? strings[value] : value;
  }

  function packetLine(i) {
    return JSON.parse(data.slice(lineStart[i], lineEnd[i]));
  }

  function columnsOf(p) {
    return [String(p[0]), p[1], text(p[2]), text(p[3]), text(p[4]),
            text(p[5]), text(p[6])];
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
    const n = flat.length / 5;
    const items = new Array(n);
    const open = [];  // the chain of ancestors of the next item
    for (let k = 0; k < n; k++) {
      const depth = flat[k * 5 + 1];
      while (open.length > depth) items[open.pop()].end = k;
      const item = {
        text: text(flat[k * 5]),
        depth: depth,
        source: flat[k * 5 + 2],
        pos: flat[k * 5 + 3],
        size: flat[k * 5 + 4],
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
    return { frame: p[0], sources: sources, items: items };
  }

  const status = document.getElementById('status');
  const packetsPane = document.getElementById('packets');
  const treePane = document.getElementById('tree');
  const bytesPane = document.getElementById('bytes');

  // ---- Packet list ----

  const head = element('div', 'columns');
  head.setAttribute('aria-hidden', 'true');
  COLUMNS.forEach(function (name, k) {
    head.appendChild(element('span', k === 0 || k === 5 ? 'num' : '', name));
  });
  const list = element('div', 'rows');
  list.setAttribute('role', 'listbox');
  list.setAttribute('aria-label', 'Packets');
  list.tabIndex = 0;
  list.dataset.count = String(count);
  const virtual = count > ALL_ROWS_UP_TO;
  const spacer = virtual ? element('div', 'spacer') : list;
  if (virtual) {
    spacer.style.height = (count * ROW_HEIGHT) + 'px';
    list.appendChild(spacer);
  }
  packetsPane.append(head, list);
  let selected = -1;
  let shown = [-1, -1];  // the rows in the page, first and past last

  function packetRow(i) {
    const row = element('div');
    row.setAttribute('role', 'option');
    row.id = 'packet-' + i;
    row.dataset.frame = String(lineFrame(i));
    row.setAttribute('aria-selected', i === selected ? 'true' : 'false');
    columnsOf(packetLine(i)).forEach(function (value, k) {
      row.appendChild(element('span', k === 0 || k === 5 ? 'num' : '', value));
    });
    row.dataset.index = String(i);
    if (virtual) row.style.top = (i * ROW_HEIGHT) + 'px';
    return row;
  }

  function lineFrame(i) {
    // The frame number leads the line: "123,..."
    const comma = data.indexOf(',', lineStart[i]);
    return Number(data.slice(lineStart[i] + 1, comma));
  }

  function showRows() {
    if (!virtual) {
      if (shown[1] < 0) {
        const rows = document.createDocumentFragment();
        for (let i = 0; i < count; i++) rows.appendChild(packetRow(i));
        list.appendChild(rows);
        shown = [0, count];
      }
      return;
    }
    const first = Math.max(0, Math.floor(list.scrollTop / ROW_HEIGHT) - 20);
    const last = Math.min(count,
        Math.ceil((list.scrollTop + list.clientHeight) / ROW_HEIGHT) + 20);
    if (first === shown[0] && last === shown[1]) return;
    const keep = new Map();
    for (const row of Array.from(spacer.children)) {
      const i = Number(row.dataset.index);
      if (i >= first && i < last) keep.set(i, row); else row.remove();
    }
    const rows = document.createDocumentFragment();
    for (let i = first; i < last; i++) {
      if (!keep.has(i)) rows.appendChild(packetRow(i));
    }
    spacer.appendChild(rows);
    shown = [first, last];
  }

  function rowOfPacket(i) {
    return document.getElementById('packet-' + i);
  }

  function revealPacket(i) {
    const top = i * ROW_HEIGHT;
    if (top < list.scrollTop) {
      list.scrollTop = top;
    } else if (top + ROW_HEIGHT > list.scrollTop + list.clientHeight) {
      list.scrollTop = top + ROW_HEIGHT - list.clientHeight;
    }
    showRows();
  }

  function selectPacket(i) {
    if (i < 0 || i >= count) return;
    const before = rowOfPacket(selected);
    if (before) before.setAttribute('aria-selected', 'false');
    selected = i;
    revealPacket(i);
    const row = rowOfPacket(i);
    if (row) {
      row.setAttribute('aria-selected', 'true');
      list.setAttribute('aria-activedescendant', row.id);
    }
    showPacket(packetModel(i));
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
    if (!(event.key in moves) || count === 0) return;
    event.preventDefault();
    const to = selected < 0 ? 0 : selected + moves[event.key];
    selectPacket(Math.max(0, Math.min(count - 1, to)));
  });

  // ---- Tree and bytes of the selected packet ----

  let packet = null;
  let expanded = null;     // per item: its children are shown
  let itemRows = null;     // per item: its row, when it is in the page
  let selectedItem = -1;
  let panes = [];          // per source: {tab, panel, hex[], chars[]}
  let lit = [];            // [source, from, to) of the highlighted bytes

  function showPacket(model) {
    packet = model;
    const items = model.items;
    const collapse = items.length > COLLAPSE_OVER;
    expanded = new Uint8Array(items.length);
    for (let k = 0; k < items.length; k++) {
      expanded[k] = !collapse || items[k].depth + 1 < COLLAPSE_FROM_LEVEL
          ? 1 : 0;
    }
    itemRows = new Array(items.length).fill(null);
    selectedItem = -1;
    lit = [];
    const tree = element('div');
    tree.setAttribute('role', 'tree');
    tree.setAttribute('aria-label', 'Frame ' + model.frame);
    tree.tabIndex = 0;
    tree.appendChild(itemRowsIn(0, items.length));
    treePane.replaceChildren(tree);
    treePane.scrollTop = 0;
    showBytes(model);
  }

  // The rows of the items from..to that their ancestors let be seen.
  function itemRowsIn(from, to) {
    const rows = document.createDocumentFragment();
    for (let k = from; k < to;) {
      rows.appendChild(itemRow(k));
      k = expanded[k] ? k + 1 : packet.items[k].end;
    }
    return rows;
  }

  function itemRow(k) {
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
    row.dataset.source = String(item.source);
    row.dataset.pos = String(item.pos);
    row.dataset.size = String(item.size);
    row.style.paddingLeft = (item.depth * 1.4 + 0.3) + 'em';
    if (item.past) row.title = 'Lies past the end of its data';
    row.append(element('span', 'twisty'), element('span', 'label', item.text));
    itemRows[k] = row;
    return row;
  }

  function expand(k) {
    if (!packet.items[k].children || expanded[k]) return;
    expanded[k] = 1;
    const row = itemRows[k];
    row.setAttribute('aria-expanded', 'true');
    row.after(itemRowsIn(k + 1, packet.items[k].end));
  }

  function collapse(k) {
    if (!packet.items[k].children || !expanded[k]) return;
    expanded[k] = 0;
    const row = itemRows[k];
    row.setAttribute('aria-expanded', 'false');
    const end = packet.items[k].end;
    for (let next = row.nextElementSibling;
         next && Number(next.dataset.index) < end;) {
      const after = next.nextElementSibling;
      itemRows[Number(next.dataset.index)] = null;
      next.remove();
      next = after;
    }
  }

  function selectItem(k) {
    if (selectedItem >= 0 && itemRows[selectedItem]) {
      itemRows[selectedItem].setAttribute('aria-selected', 'false');
    }
    selectedItem = k;
    const tree = treePane.firstElementChild;
    if (k < 0) {
      tree.removeAttribute('aria-activedescendant');
      highlight(-1, 0, 0);
      return;
    }
    // Open the ancestors, outermost first, so the item has a row.
    const closed = [];
    for (let a = packet.items[k].parent; a >= 0; a = packet.items[a].parent) {
      if (!expanded[a]) closed.push(a);
    }
    while (closed.length) expand(closed.pop());
    const row = itemRows[k];
    row.setAttribute('aria-selected', 'true');
    tree.setAttribute('aria-activedescendant', row.id);
    row.scrollIntoView({ block: 'nearest' });
    const item = packet.items[k];
    showSource(item.source);
    highlight(item.source, item.pos, item.pos + Math.max(item.size, 0));
  }

  // The deepest item on source that covers offset; among equals the
  // smallest, then the first in tree order.
  function itemAt(source, offset) {
    let best = -1;
    packet.items.forEach(function (item, k) {
      if (item.source !== source || offset < item.pos ||
          offset >= item.pos + item.size) return;
      const b = best >= 0 ? packet.items[best] : null;
      if (!b || item.depth > b.depth ||
          (item.depth === b.depth && item.size < b.size)) best = k;
    });
    return best;
  }

  treePane.addEventListener('click', function (event) {
    const row = event.target.closest('[role="treeitem"]');
    if (!row) return;
    const k = Number(row.dataset.index);
    if (event.target.classList.contains('twisty')) {
      if (expanded[k]) collapse(k); else expand(k);
    }
    selectItem(k);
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
    const row = k >= 0 ? itemRows[k] : null;
    const item = k >= 0 ? packet.items[k] : null;
    let to = -1;
    switch (event.key) {
      case 'ArrowDown':
        to = !row ? 0 : row.nextElementSibling
            ? Number(row.nextElementSibling.dataset.index) : k;
        break;
      case 'ArrowUp':
        to = !row ? 0 : row.previousElementSibling
            ? Number(row.previousElementSibling.dataset.index) : k;
        break;
      case 'ArrowRight':
        if (!item) { to = 0; break; }
        if (item.children && !expanded[k]) { expand(k); to = k; } else {
          to = item.children ? k + 1 : k;
        }
        break;
      case 'ArrowLeft':
        if (!item) { to = 0; break; }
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

  function hex(value, width) {
    return value.toString(16).padStart(width, '0');
  }

  function showBytes(model) {
    panes = [];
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
      const pane = { tab: tab, panel: panel, source: s, bytes: source.bytes };
      panel.appendChild(byteGrid(label, pane));
      panes.push(pane);
      parts.push(panel);
    });
    if (model.sources.length === 0) {
      parts.push(element('p', 'empty', 'No bytes'));
    }
    bytesPane.replaceChildren.apply(bytesPane, parts);
    showSource(0);
  }

  // The grid of a source. Up to ALL_BYTES_UP_TO bytes every line is in
  // the page; beyond, the lines in view, as they scroll by.
  function byteGrid(label, pane) {
    const grid = element('div');
    grid.setAttribute('role', 'grid');
    grid.setAttribute('aria-label', label);
    grid.setAttribute('aria-readonly', 'true');
    grid.dataset.source = String(pane.source);
    const length = pane.bytes.length;
    pane.grid = grid;
    pane.lines = Math.ceil(length / 16);
    pane.width = length > 0x10000 ? 8 : 4;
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
    }
    row.append(offset, cells, chars);
    if (pane.virtual) row.style.top = (line * LINE_HEIGHT) + 'px';
    pane.shown.set(line, row);
    return row;
  }

  function showLines(pane) {
    if (!pane.virtual || pane.panel.hidden) return;
    const panel = pane.panel;
    const first = Math.max(0, Math.floor(panel.scrollTop / LINE_HEIGHT) - 30);
    const last = Math.min(pane.lines,
        Math.ceil((panel.scrollTop + panel.clientHeight) / LINE_HEIGHT) + 30);
    pane.shown.forEach(function (row, line) {
      if (line >= first && line < last) return;
      const end = Math.min(pane.bytes.length, line * 16 + 16);
      for (let o = line * 16; o < end; o++) {
        pane.hex[o] = undefined;
        pane.chars[o] = undefined;
      }
      row.remove();
      pane.shown.delete(line);
    });
    const rows = document.createDocumentFragment();
    for (let line = first; line < last; line++) {
      if (!pane.shown.has(line)) rows.appendChild(byteLine(pane, line));
    }
    pane.grid.appendChild(rows);
  }

  // Scrolls the source's pane so that the byte at offset is in view.
  function revealByte(pane, offset) {
    if (!pane.virtual) {
      pane.hex[offset].scrollIntoView({ block: 'nearest' });
      return;
    }
    const panel = pane.panel;
    const top = Math.floor(offset / 16) * LINE_HEIGHT;
    if (top < panel.scrollTop ||
        top + LINE_HEIGHT > panel.scrollTop + panel.clientHeight) {
      panel.scrollTop = Math.max(0, top - LINE_HEIGHT * 2);
    }
    showLines(pane);
  }

  function showSource(s) {
    if (!panes[s]) return;
    panes.forEach(function (pane, k) {
      pane.tab.setAttribute('aria-selected', k === s ? 'true' : 'false');
      pane.tab.tabIndex = k === s ? 0 : -1;
      pane.panel.hidden = k !== s;
    });
    showLines(panes[s]);
  }

  function mark(pane, from, to, on) {
    for (let o = from; o < to; o++) {
      const cell = pane.hex[o];
      if (!cell) continue;
      cell.setAttribute('aria-selected', on ? 'true' : 'false');
      pane.chars[o].classList.toggle('on', on);
    }
  }

  function highlight(s, from, to) {
    if (lit.length) {
      mark(panes[lit[0]], lit[1], lit[2], false);
      lit = [];
    }
    const pane = panes[s];
    if (!pane) return;
    from = Math.max(0, from);
    to = Math.min(to, pane.bytes.length);
    if (from >= to) return;
    lit = [s, from, to];
    revealByte(pane, from);
    mark(pane, from, to, true);
  }

  bytesPane.addEventListener('keydown', function (event) {
    const tab = event.target.closest('[role="tab"]');
    const step = { ArrowLeft: -1, ArrowRight: 1 }[event.key];
    if (!tab || !step) return;
    event.preventDefault();
    const s = (Number(tab.dataset.source) + step + panes.length) % panes.length;
    showSource(s);
    panes[s].tab.focus();
  });
  bytesPane.addEventListener('click', function (event) {
    const tab = event.target.closest('[role="tab"]');
    if (tab) {
      showSource(Number(tab.dataset.source));
      return;
    }
    const grid = event.target.closest('[role="grid"]');
    const cell = event.target.closest('[data-offset], [data-char-offset]');
    if (!grid || !cell) return;
    const offset = Number(cell.dataset.offset !== undefined
        ? cell.dataset.offset : cell.dataset.charOffset);
    selectItem(itemAt(Number(grid.dataset.source), offset));
  });

  // ---- Start ----

  showRows();
  status.textContent = count === 1 ? '1 packet' : count + ' packets';
  if (count === 0) {
    list.appendChild(element('p', 'empty', 'No packets'));
  } else {
    selectPacket(0);
  }
  list.focus();
  document.body.dataset.ready = 'true';
})();
