// The page of stravik-view: the world as a Leaflet map measured in metres, tiles from this server,
// a click on a disc shows its placement, a box says which bake is shown. Leaflet's latitude is world Y and its longitude
// world X, so every coordinate on the page is a world point in metres.
(function () {
  'use strict';

  const W = 48960;          // the world's side: 255 landblocks of 192 m
  const LB = 192;
  const TILE = 256;
  const MAX_ZOOM = 12;
  const DETAIL_ZOOM = 9;    // from here on tiles draw single objects

  // World (X, Y) at zoom z is pixel (X·s, (W − Y)·s), s = 256·2^z / W: the server's tile scheme.
  const a = TILE / W;
  const crs = L.extend({}, L.CRS.Simple, { transformation: new L.Transformation(a, 0, -a, a * W) });
  const world = L.latLngBounds([0, 0], [W, W]);

  const map = L.map('map', {
    crs: crs, minZoom: 0, maxZoom: MAX_ZOOM, zoomSnap: 1, attributionControl: false,
    maxBounds: world.pad(0.25), maxBoundsViscosity: 0.5,
  });
  const tiles = L.tileLayer('/tiles/{z}/{x}/{y}.png', {
    tileSize: TILE, minZoom: 0, maxZoom: MAX_ZOOM, noWrap: true, bounds: world, keepBuffer: 1,
  }).addTo(map);
  // Tiles that failed (the viewer answered 503 or nothing) are asked for again once it answers:
  // their ETag may not have changed meanwhile, so nothing else would bring them back.
  let tilesFailed = false;
  tiles.on('tileerror', () => { tilesFailed = true; });
  // The first tiles of a large bake take the server a while: say so rather than show nothing.
  const loading = document.getElementById('loading');
  tiles.on('loading', () => { loading.hidden = false; });
  tiles.on('load', () => { loading.hidden = true; });

  // Landblock borders, drawn here rather than in the tiles, from the zoom where a landblock is
  // wide enough for them to help.
  const GRID_ZOOM = 7;
  const Grid = L.GridLayer.extend({
    createTile: function (coords) {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = TILE;
      const g = canvas.getContext('2d');
      const s = TILE * Math.pow(2, coords.z) / W;
      const col0 = coords.x * TILE, row0 = coords.y * TILE;
      g.strokeStyle = 'rgba(255, 255, 255, 0.55)';
      g.setLineDash([4, 3]);
      g.beginPath();
      for (let X = Math.ceil(col0 / s / LB) * LB; X * s <= col0 + TILE; X += LB) {
        const c = Math.round(X * s - col0) + 0.5;
        g.moveTo(c, 0); g.lineTo(c, TILE);
      }
      for (let Y = Math.floor((W - row0 / s) / LB) * LB; (W - Y) * s <= row0 + TILE; Y -= LB) {
        const r = Math.round((W - Y) * s - row0) + 0.5;
        g.moveTo(0, r); g.lineTo(TILE, r);
      }
      g.stroke();
      return canvas;
    },
  });
  new Grid({ tileSize: TILE, minZoom: GRID_ZOOM, maxZoom: MAX_ZOOM, noWrap: true, bounds: world }).addTo(map);
  L.control.scale({ imperial: false, maxWidth: 200, position: 'bottomleft' }).addTo(map);
  L.control.attribution({ position: 'bottomright', prefix: '<a href="https://leafletjs.com">Leaflet</a>' })
    .addAttribution('scenery baked by stravik from the game\'s own archives')
    .addTo(map);

  const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, '0');
  const landblockId = (lbx, lby) => '0x' + hex2(lbx) + hex2(lby);
  const pxPerMetre = (z) => TILE * Math.pow(2, z) / W;

  // The view in the URL: #z/X/Y, zoom and the world point at the centre in metres.
  function viewFromHash() {
    const m = /^#(\d{1,2})\/(-?\d+(?:\.\d+)?)\/(-?\d+(?:\.\d+)?)$/.exec(location.hash);
    if (!m) return null;
    return { z: Math.min(Math.max(+m[1], 0), MAX_ZOOM), x: +m[2], y: +m[3] };
  }
  function showView(v) { map.setView([v.y, v.x], v.z); }
  function writeHash() {
    // The 3D pane over the map owns the URL while it is open.
    if (/^#3d\//.test(location.hash)) return;
    const c = map.getCenter();
    const hash = '#' + map.getZoom() + '/' + c.lng.toFixed(1) + '/' + c.lat.toFixed(1);
    if (location.hash !== hash) history.replaceState(null, '', hash);
  }
  map.on('moveend', writeHash);
  window.addEventListener('hashchange', () => { const v = viewFromHash(); if (v) showView(v); });

  // Landblock, local and world coordinates under the pointer.
  const pointer = document.getElementById('pointer');
  function describe(X, Y) {
    if (!(X >= 0 && X < W && Y >= 0 && Y < W)) return 'outside the world';
    const lbx = Math.floor(X / LB), lby = Math.floor(Y / LB);
    return landblockId(lbx, lby) + '  local ' + (X - lbx * LB).toFixed(2) + ', ' + (Y - lby * LB).toFixed(2) +
      '\nworld ' + X.toFixed(2) + ', ' + Y.toFixed(2) + ' m  zoom ' + map.getZoom();
  }
  map.on('mousemove', (e) => { pointer.textContent = describe(e.latlng.lng, e.latlng.lat); });

  // The box's "3D" opens the landblock at the centre of the view.
  const open3d = document.getElementById('open3d');
  function aim3d() {
    const c = map.getCenter();
    const lbx = Math.min(Math.max(Math.floor(c.lng / LB), 0), 254), lby = Math.min(Math.max(Math.floor(c.lat / LB), 0), 254);
    open3d.href = '#3d/' + landblockId(lbx, lby);
    open3d.textContent = '3D of ' + landblockId(lbx, lby);
  }
  map.on('moveend', aim3d);

  // A landblock's placements: the parsed objects, each one's line exactly as in the file (the
  // server writes one per line), and each disc's radius in metres. The last few are kept.
  const fetched = new Map();
  function placements(id) {
    if (!fetched.has(id)) {
      if (fetched.size >= 32) fetched.delete(fetched.keys().next().value);
      fetched.set(id, fetch('/api/landblock/' + id).then((r) => r.text().then((text) => {
        const body = JSON.parse(text);
        if (!r.ok) throw new Error(body.error || r.statusText);
        const lines = text.split('\n').slice(1, 1 + body.placements.length).map((l) => l.replace(/,$/, ''));
        return { objects: body.placements, lines: lines, radii: body.disc_radius_m };
      })));
    }
    return fetched.get(id);
  }

  const escapeHtml = (s) => s.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);

  // What a placement line says, as a person reads it.
  function placementText(id, lbx, lby, p, i, line, count) {
    const deg = ((2 * Math.atan2(p.qz, p.qw) * 180 / Math.PI) % 360 + 360) % 360;
    const row = (k, v) => '<tr><td>' + k + '</td><td>' + v + '</td></tr>';
    return '<div class="placement"><b>' + id + '</b>, placement ' + i + ' (line ' + (i + 1) + ' of ' + count + ')' +
      '<table>' +
      row('model', escapeHtml(p.obj_id)) +
      row('landblock position', p.x.toFixed(2) + ', ' + p.y.toFixed(2) + ', ' + p.z.toFixed(2) + ' m') +
      row('world position', (lbx * LB + p.x).toFixed(2) + ', ' + (lby * LB + p.y).toFixed(2) + ' m') +
      row('heading', deg.toFixed(1) + '°') +
      row('scale', p.scale.toFixed(3)) +
      row('from', 'cell ' + p.source_cell_x + ', ' + p.source_cell_y + ', object ' + p.source_obj_idx) +
      '</table><details><summary>line in the file</summary><pre>' + escapeHtml(line) + '</pre></details>' +
      '<a class="open3d" href="#3d/' + id + '">3D</a></div>';
  }

  // The placement whose disc holds the clicked point, the nearest if several do.
  function discAt(data, x, y, z) {
    const minRadius = 2 / pxPerMetre(z);  // the tiles never draw a disc under 2 px
    let best = -1, bestDistance = Infinity;
    data.objects.forEach((p, i) => {
      const d = Math.hypot(p.x - x, p.y - y);
      if (d <= Math.max(data.radii[i], minRadius) && d < bestDistance) { best = i; bestDistance = d; }
    });
    return best;
  }

  // The info box stays over the map: a popup is kept below it, and is moved again when it grows
  // (its "line in the file" opened), so that its close button can always be reached.
  const panel = document.getElementById('panel');
  function openPopup(latlng, html) {
    const width = map.getSize().x;
    const content = document.createElement('div');
    content.innerHTML = html;
    const popup = L.popup({
      maxWidth: Math.max(160, Math.min(420, width - 60)),
      autoPanPaddingTopLeft: L.point(10, panel.offsetTop + panel.offsetHeight + 10),
      autoPanPaddingBottomRight: L.point(10, 30),
    }).setLatLng(latlng).setContent(content).openOn(map);
    content.querySelectorAll('details').forEach((d) => d.addEventListener('toggle', () => popup.update()));
  }

  map.on('click', (e) => {
    const z = map.getZoom();
    const X = e.latlng.lng, Y = e.latlng.lat;
    if (!(X >= 0 && X < W && Y >= 0 && Y < W)) return;
    const lbx = Math.floor(X / LB), lby = Math.floor(Y / LB);
    const id = landblockId(lbx, lby);
    placements(id).then((data) => {
      if (z < DETAIL_ZOOM) return;
      const i = discAt(data, X - lbx * LB, Y - lby * LB, z);
      if (i < 0) return;
      const p = data.objects[i];
      openPopup([lby * LB + p.y, lbx * LB + p.x], placementText(id, lbx, lby, p, i, data.lines[i], data.lines.length));
    }, (err) => {
      // No placement file, a damaged one, or no bake to serve right now: the server says which.
      fetched.delete(id);
      openPopup(e.latlng, '<div class="placement"><b>' + id + '</b>: ' +
        escapeHtml(/^no placement file/.test(err.message) ? 'not baked' : err.message) +
        ' <a class="open3d" href="#3d/' + id + '">3D</a></div>');
    });
  });

  // Jump to a landblock by its id.
  const form = document.getElementById('goto');
  const input = document.getElementById('goto-id');
  const gotoError = document.getElementById('goto-error');
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    const m = /^\s*(?:0x)?([0-9a-f]{4})\s*$/i.exec(input.value);
    const v = m ? parseInt(m[1], 16) : -1;
    if (v < 0 || (v >> 8) > 254 || (v & 255) > 254) {
      gotoError.textContent = 'a landblock id is 0xXXYY, XX and YY from 00 to FE';
      return;
    }
    gotoError.textContent = '';
    const X = (v >> 8) * LB + LB / 2, Y = (v & 255) * LB + LB / 2;
    map.setView([Y, X], Math.max(map.getZoom(), DETAIL_ZOOM));
    // The view may still be on its way there (a short jump is animated): say where it goes.
    pointer.textContent = describe(X, Y);
  });

  // Which bake is shown. Asked again every few seconds: when the bake changes under the server,
  // the tiles are drawn again and the placements read again; while there is none to serve, the
  // box says why.
  const bakeBox = document.getElementById('bake');
  let shownTag = null;
  function showBake(first) {
    return fetch('/api/bake').then((r) => r.json().then((b) => {
      if (!r.ok) {
        // The server's reason says what happens; only a bake it refuses needs saying so.
        bakeBox.className = 'unavailable';
        bakeBox.textContent = (b.state === 'refused' ? 'no bake to show: ' : '') + b.error;
        return null;
      }
      bakeBox.className = '';
      bakeBox.textContent = b.mode + ', region ' + b.region_did + '\n' + b.baked + ' baked, ' + b.skipped + ' skipped, ' +
        b.landblocks + ' placement files\nmanifest ' + b.manifest_sha256.slice(0, 12) + '  ' + b.tool_version;
      const changed = shownTag !== null && shownTag !== b.etag;
      if (changed) fetched.clear();
      if (changed || tilesFailed) {
        tilesFailed = false;
        tiles.redraw();
      }
      shownTag = b.etag;
      return b;
    })).catch(() => {
      // Nothing of what the box said can be vouched for any more.
      bakeBox.className = 'unavailable';
      bakeBox.textContent = first ? 'the viewer does not answer' : 'the viewer does not answer any more';
      return null;
    });
  }

  // What the 3D pane (view3d.js) shows of a placement, as this page shows it.
  window.stravikView = { placements, placementText, landblockId, escapeHtml };

  // Opens where the URL says, else on the baked landblocks.
  const start = viewFromHash();
  if (start) showView(start);
  showBake(true).then((b) => {
    if (start) return;
    if (b && b.extent) {
      const e = b.extent;
      map.fitBounds([[e.y_first * LB, e.x_first * LB], [(e.y_last + 1) * LB, (e.x_last + 1) * LB]], { maxZoom: MAX_ZOOM - 1 });
    } else {
      map.fitBounds(world);
    }
  });
  setInterval(showBake, 3000);
  // A narrow window has no room for the legend as well: it is folded there (and can be opened).
  const narrow = window.matchMedia('(max-width: 600px)');
  const fold = () => { if (narrow.matches) document.getElementById('legend').open = false; };
  fold();
  narrow.addListener(fold);
})();
