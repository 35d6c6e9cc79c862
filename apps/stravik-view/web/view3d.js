// The 3D pane of stravik-view: #3d/0xXXYY shows that landblock and its eight neighbours as the
// server's /api/scene answers them (the .glb stravik-gltf writes), drawn with three.js. The map
// (view.js) stays underneath, untouched, so that Back finds it where it was.
//
// The file's frame: the game's (x east, y north, z up) is glTF's (x, z, −y), in metres from the
// south-west corner of the selection, the landblock asset.extras.origin names.
import * as THREE from 'three';
import { GLTFLoader } from '/three/examples/jsm/loaders/GLTFLoader.js';
import { OrbitControls } from '/three/examples/jsm/controls/OrbitControls.js';

const LB = 192;
const map2d = window.stravikView;

const pane = document.getElementById('pane3d');
const canvas = document.getElementById('canvas3d');
const title = document.getElementById('title3d');
const loading = document.getElementById('loading3d');
const info = document.getElementById('info3d');
const compass = document.getElementById('compass3d');
const backLink = document.getElementById('back3d');

const renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
renderer.setPixelRatio(window.devicePixelRatio);
const camera = new THREE.PerspectiveCamera(50, 1, 0.5, 5000);
const controls = new OrbitControls(camera, canvas);
controls.maxPolarAngle = Math.PI * 0.495;  // never under the ground
controls.listenToKeyEvents(canvas);         // arrows pan
const raycaster = new THREE.Raycaster();

// What is shown: the id, the file's origin in world metres, the loaded glTF, the landblocks'
// grounds (for picking and draping the grid) and a request serial so a late answer is dropped.
const state = { id: null, origin: null, gltf: null, grounds: [], serial: 0, cameFromMap: false, ready: false };
let scene = null;

function newScene() {
  const s = new THREE.Scene();
  s.background = new THREE.Color(0x9bb4c8);
  // Lit from the north-west and above, as the map's hill shading is.
  s.add(new THREE.HemisphereLight(0xffffff, 0x606050, 1.6));
  const sun = new THREE.DirectionalLight(0xffffff, 1.6);
  sun.position.set(-1, 1.6, -1);
  s.add(sun);
  return s;
}

let renderQueued = false;
function requestRender() {
  if (renderQueued || pane.hidden) return;
  renderQueued = true;
  requestAnimationFrame(() => {
    renderQueued = false;
    if (pane.hidden || !scene) return;
    renderer.render(scene, camera);
    drawCompass();
  });
}
controls.addEventListener('change', requestRender);

function resize() {
  const w = canvas.clientWidth, h = canvas.clientHeight;
  if (w === 0 || h === 0) return;
  renderer.setSize(w, h, false);
  camera.aspect = w / h;
  camera.updateProjectionMatrix();
  requestRender();
}
window.addEventListener('resize', resize);

// North is glTF −z; the arrow turns with the camera's azimuth.
function drawCompass() {
  const g = compass.getContext('2d');
  const r = compass.width / 2;
  g.clearRect(0, 0, compass.width, compass.height);
  g.save();
  g.translate(r, r);
  g.fillStyle = 'rgba(250, 250, 247, 0.9)';
  g.beginPath(); g.arc(0, 0, r - 1, 0, 2 * Math.PI); g.fill();
  g.rotate(controls.getAzimuthalAngle());
  g.fillStyle = '#b01818';
  g.beginPath(); g.moveTo(0, -r + 6); g.lineTo(7, 2); g.lineTo(-7, 2); g.closePath(); g.fill();
  g.fillStyle = '#444';
  g.beginPath(); g.moveTo(0, r - 10); g.lineTo(7, 2); g.lineTo(-7, 2); g.closePath(); g.fill();
  g.fillStyle = '#191919';
  g.font = 'bold 11px system-ui, sans-serif';
  g.textAlign = 'center';
  g.fillText('N', 12, -r + 16);
  g.restore();
}

// World metres (game frame) to the scene's frame, and back.
const toScene = (X, Y, Z) => new THREE.Vector3(X - state.origin.x, Z, -(Y - state.origin.y));
const toWorld = (v) => ({ x: v.x + state.origin.x, y: -v.z + state.origin.y, z: v.y });

const parseId = (text) => parseInt(text.slice(2), 16);

// The nearest ancestor (or the object itself) whose glTF extras say it is of `kind`.
function ancestorOfKind(object, kind) {
  for (let o = object; o; o = o.parent) if (o.userData && o.userData.kind === kind) return o;
  return null;
}

// The ground's height under world (X, Y), or null outside the scene's ground.
const down = new THREE.Vector3(0, -1, 0);
function groundHeight(X, Y) {
  raycaster.set(toScene(X, Y, 100000), down);
  raycaster.far = Infinity;
  const hit = raycaster.intersectObjects(state.grounds, false)[0];
  return hit ? hit.point.y : null;
}

// Landblock borders of the 3 × 3, draped over the ground a little above it.
function addGrid(lbs) {
  const xs = lbs.map((id) => id >> 8), ys = lbs.map((id) => id & 255);
  const x0 = Math.min(...xs) * LB, x1 = (Math.max(...xs) + 1) * LB;
  const y0 = Math.min(...ys) * LB, y1 = (Math.max(...ys) + 1) * LB;
  const points = [];
  const step = 4;
  const drape = (ax, ay, bx, by) => {
    const n = Math.round(Math.hypot(bx - ax, by - ay) / step);
    let previous = null;
    for (let i = 0; i <= n; ++i) {
      const X = ax + (bx - ax) * i / n, Y = ay + (by - ay) * i / n;
      const h = groundHeight(Math.min(Math.max(X, x0 + 0.01), x1 - 0.01), Math.min(Math.max(Y, y0 + 0.01), y1 - 0.01));
      const p = h === null ? null : toScene(X, Y, h + 0.4);
      if (p && previous) points.push(previous, p);
      previous = p;
    }
  };
  for (let X = x0; X <= x1; X += LB) drape(X, y0, X, y1);
  for (let Y = y0; Y <= y1; Y += LB) drape(x0, Y, x1, Y);
  const geometry = new THREE.BufferGeometry().setFromPoints(points);
  scene.add(new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ color: 0xffffff, transparent: true, opacity: 0.75 })));
}

function dispose() {
  if (!scene) return;
  scene.traverse((o) => {
    if (o.geometry) o.geometry.dispose();
    if (o.material) [].concat(o.material).forEach((m) => m.dispose());
  });
  scene = null;
  state.gltf = null;
  state.grounds = [];
  state.ready = false;
}

function showInfo(html) {
  info.innerHTML = html;
  info.hidden = false;
}

async function open(id) {
  const serial = ++state.serial;
  pane.hidden = false;
  document.body.classList.add('in3d');
  title.textContent = id + ' and its neighbours';
  info.hidden = true;
  loading.hidden = false;
  loading.textContent = 'loading the scene of ' + id + '…';
  resize();
  const url = '/api/scene/' + id + '.glb';
  // The scene shown last is kept while the bake it came from is still the one served.
  if (state.id === id && scene) {
    const r = await fetch(url, { method: 'HEAD' }).catch(() => null);
    if (serial !== state.serial) return;
    if (r && r.ok && r.headers.get('ETag') === state.etag) {
      loading.hidden = true;
      requestRender();
      return;
    }
  }
  dispose();
  state.id = id;
  const started = performance.now();
  let buffer;
  for (;;) {
    try {
      const r = await fetch(url);
      if (!r.ok) {
        const text = await r.text();
        let reason = text;
        try { reason = JSON.parse(text).error || text; } catch (e) { /* a plain text answer */ }
        // A bake being written, or a moment's shortage on the server: asked again shortly.
        if (r.status === 503) {
          if (serial !== state.serial) return;
          loading.textContent = id + ': ' + reason + ' (asking again)';
          await new Promise((resolve) => setTimeout(resolve, 1000));
          if (serial !== state.serial) return;
          continue;
        }
        throw new Error(reason);
      }
      state.etag = r.headers.get('ETag');
      buffer = await r.arrayBuffer();
      break;
    } catch (err) {
      if (serial !== state.serial) return;
      state.id = null;
      loading.textContent = id + ': ' + err.message;
      return;
    }
  }
  if (serial !== state.serial) return;
  new GLTFLoader().parse(buffer, '', (gltf) => {
    if (serial !== state.serial) return;
    show(id, gltf, started);
  }, (err) => {
    if (serial !== state.serial) return;
    state.id = null;
    loading.textContent = id + ': the scene does not load: ' + err.message;
  });
}

function show(id, gltf, started) {
  scene = newScene();
  state.gltf = gltf;
  const origin = parseId(gltf.parser.json.asset.extras.origin);
  state.origin = { x: (origin >> 8) * LB, y: (origin & 255) * LB };
  scene.add(gltf.scene);
  gltf.scene.updateMatrixWorld(true);
  const landblocks = [];
  gltf.scene.traverse((o) => {
    if (o.userData.kind === 'landblock') landblocks.push(parseId(o.name));
    if (o.isMesh && !o.isInstancedMesh && ancestorOfKind(o, 'landblock') && !ancestorOfKind(o, 'scenery') &&
        !ancestorOfKind(o, 'object') && !ancestorOfKind(o, 'building')) {
      state.grounds.push(o);
    }
  });
  addGrid(landblocks.length ? landblocks : [parseId(id)]);

  // Looking north at the landblock's centre from the south, high enough to see all of it.
  const v = parseId(id);
  const cx = (v >> 8) * LB + LB / 2, cy = (v & 255) * LB + LB / 2;
  const h = groundHeight(cx, cy);
  const target = toScene(cx, cy, h === null ? 0 : h);
  controls.target.copy(target);
  camera.position.copy(target).add(new THREE.Vector3(0, 170, 230));
  controls.update();
  loading.hidden = true;
  resize();
  renderer.render(scene, camera);
  drawCompass();
  state.ready = true;
  state.firstFrameMs = performance.now() - started;
  state.firstFrameAt = performance.now();
}

function close() {
  ++state.serial;
  pane.hidden = true;
  document.body.classList.remove('in3d');
  loading.hidden = true;
  info.hidden = true;
}

// A click, not a drag: the placement under the pointer, or the point of ground.
let downAt = null;
canvas.addEventListener('pointerdown', (e) => { downAt = { x: e.clientX, y: e.clientY }; canvas.focus(); });
canvas.addEventListener('pointerup', (e) => {
  if (!downAt || Math.hypot(e.clientX - downAt.x, e.clientY - downAt.y) > 4 || !state.ready) return;
  pick(e.clientX, e.clientY);
});

function pick(clientX, clientY) {
  const rect = canvas.getBoundingClientRect();
  const ndc = new THREE.Vector2((clientX - rect.left) / rect.width * 2 - 1, -((clientY - rect.top) / rect.height) * 2 + 1);
  raycaster.setFromCamera(ndc, camera);
  raycaster.far = Infinity;
  const hit = raycaster.intersectObject(scene, true).find((h) => h.object.isMesh);
  if (!hit) {
    info.hidden = true;
    return;
  }
  const scenery = ancestorOfKind(hit.object, 'scenery');
  if (scenery && hit.object.isInstancedMesh && hit.instanceId !== undefined) {
    showPlacement(ancestorOfKind(scenery, 'landblock').name, parseId(scenery.name), hit.instanceId);
    return;
  }
  const thing = ancestorOfKind(hit.object, 'object') || ancestorOfKind(hit.object, 'building');
  const p = toWorld(hit.point);
  const lbx = Math.floor(p.x / LB), lby = Math.floor(p.y / LB);
  const where = map2d.landblockId(lbx, lby) + '  local ' + (p.x - lbx * LB).toFixed(2) + ', ' + (p.y - lby * LB).toFixed(2);
  if (thing) {
    showInfo('<div class="placement"><b>' + thing.userData.kind + ' ' + thing.name.replace(/_\d+$/, '') + '</b><pre>' +
      where + '</pre></div>');
    return;
  }
  showInfo('<div class="placement"><b>ground</b><pre>' + where + '\nground height ' + p.z.toFixed(2) + ' m</pre></div>');
}

// The instances of a model's node are the landblock's placements of that model in the order of
// their lines: the n-th of them is the line.
function showPlacement(landblock, model, instance) {
  const id = landblock.replace(/_\d+$/, '');
  const v = parseId(id);
  map2d.placements(id).then((data) => {
    let seen = -1;
    const i = data.objects.findIndex((p) => parseId(p.obj_id) === model && ++seen === instance);
    if (i < 0) {
      showInfo('<div class="placement"><b>' + id + '</b>: instance ' + instance + ' of 0x' +
        model.toString(16).toUpperCase().padStart(8, '0') + ' is not among its placements any more</div>');
      return;
    }
    showInfo(map2d.placementText(id, v >> 8, v & 255, data.objects[i], i, data.lines[i], data.lines.length));
  }, (err) => showInfo('<div class="placement"><b>' + id + '</b>: ' + map2d.escapeHtml(err.message) + '</div>'));
}

// Keys besides the arrows (pan): + and − zoom, A and D turn, W and S tilt.
canvas.addEventListener('keydown', (e) => {
  const offset = camera.position.clone().sub(controls.target);
  const s = new THREE.Spherical().setFromVector3(offset);
  const turn = Math.PI / 24;
  switch (e.key) {
    case '+': case '=': s.radius = Math.max(controls.minDistance, s.radius / 1.2); break;
    case '-': case '_': s.radius = Math.min(controls.maxDistance, s.radius * 1.2); break;
    case 'a': case 'A': s.theta -= turn; break;
    case 'd': case 'D': s.theta += turn; break;
    case 'w': case 'W': s.phi = Math.max(0.05, s.phi - turn); break;
    case 's': case 'S': s.phi = Math.min(controls.maxPolarAngle, s.phi + turn); break;
    default: return;
  }
  e.preventDefault();
  camera.position.copy(controls.target).add(new THREE.Vector3().setFromSpherical(s));
  controls.update();
});

// Back to the map: the browser's Back when the map opened the pane, else the map at the landblock.
backLink.addEventListener('click', (e) => {
  e.preventDefault();
  if (state.cameFromMap) {
    history.back();
  } else {
    const v = parseId(state.id || '0x0000');
    location.hash = '#9/' + ((v >> 8) * LB + LB / 2).toFixed(1) + '/' + ((v & 255) * LB + LB / 2).toFixed(1);
  }
});

const paneId = (hash) => { const m = /^#3d\/(0x[0-9A-Fa-f]{4})$/.exec(hash); return m ? '0x' + m[1].slice(2).toUpperCase() : null; };
function route(fromMap) {
  const id = paneId(location.hash);
  if (id) {
    state.cameFromMap = fromMap;
    open(id);
  } else if (!pane.hidden) {
    close();
  }
}
window.addEventListener('hashchange', (e) => route(!paneId(new URL(e.oldURL).hash)));
route(false);

// For tests and benchmarks: where a world point (metres) shows on the page, in CSS pixels.
window.view3d = {
  get ready() { return state.ready; },
  get id() { return state.id; },
  // From asking for the scene to its first frame drawn, and from the page's start to that frame.
  get firstFrameMs() { return state.firstFrameMs; },
  get firstFrameAt() { return state.firstFrameAt; },
  project(X, Y, Z) {
    const p = toScene(X, Y, Z).project(camera);
    const rect = canvas.getBoundingClientRect();
    return { x: rect.left + (p.x + 1) / 2 * rect.width, y: rect.top + (1 - p.y) / 2 * rect.height, depth: p.z };
  },
  groundHeight,
  // Shows or hides every scenery instance, to tell a model's pixels from what is behind it.
  scenery(visible) {
    if (!state.gltf) return;
    state.gltf.scene.traverse((o) => { if (o.userData.kind === 'scenery') o.visible = visible; });
    requestRender();
  },
};
