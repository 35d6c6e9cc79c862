#!/usr/bin/python3
"""The page in a real browser: Debian's headless Chromium driven by selenium, against the real
stravik-view serving a synthetic world baked by the real stravik.

    browser_test.py STRAVIK_VIEW STRAVIK SYNTH_WORLD

Checks: without a view in the URL the page opens on the baked landblocks and says which bake it
shows; the page loads with no console error; tiles appear in the screenshot; a click on a known
placement's disc opens its popup with that placement's obj_id; the landblock box moves the view
and the pointer line says where to, even while the view is still moving; reloading the URL
restores the view; on a phone's narrow window the box leaves the zoom buttons free and the popup's
close button can be clicked with its line in the file open; tiles that failed while the archives
did not match come back once they match again, though the bake's ETag never changed; a viewer
that stops answering is said to. Exits 77 (skipped) only when Chromium or its driver is absent.
With STRAVIK_VIEW_SHOTS set to a directory, screenshots of the page are left there to be looked at.
"""

import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
LB = 192
WORLD_LANDBLOCKS = "0x2020..0x2121"
BAKED_LANDBLOCKS = "0x2020..0x2021"
KNOWN = 0x2020            # the landblock whose placement is clicked
JUMP_TO = "0x2021"        # what is typed into the landblock box


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def decode_png(data):
    """Pixels of an 8-bit RGB or RGBA PNG as rows of (r, g, b) tuples: enough for a screenshot."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("the screenshot is not a PNG")
    pos, idat, width, height, channels = 8, b"", 0, 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace != 0:
                fail("unexpected screenshot format")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return rows


def make_bake(work, stravik, synth):
    world, baked = os.path.join(work, "world"), os.path.join(work, "baked")
    subprocess.run([synth, "--out", world, "--seed", "1", "--landblocks", WORLD_LANDBLOCKS, "--size", "demo"],
                   check=True, capture_output=True)
    subprocess.run([stravik, "--dat-dir", world, "--landblocks", BAKED_LANDBLOCKS, "--out", baked],
                   check=True, capture_output=True)
    return world, baked


def start_server(view, world, baked):
    server = subprocess.Popen([view, "--dat-dir", world, "--baked", baked, "--listen", "127.0.0.1:0"],
                              stderr=subprocess.PIPE, text=True)
    line = server.stderr.readline()
    match = re.match(r"stravik-view: serving (http://127\.0\.0\.1:\d+/) \(2 landblocks\)$", line.strip())
    if not match:
        server.kill()
        fail("no serving line: " + line)
    return server, match.group(1)


def isolated_placement(baked):
    """A placement of KNOWN whose centre is over a metre from every other, so a click there is its."""
    with open(os.path.join(baked, "0x%04X.scenery.jsonl" % KNOWN), encoding="ascii") as f:
        lines = [json.loads(line) for line in f]
    for i, p in enumerate(lines):
        if all(j == i or (q["x"] - p["x"]) ** 2 + (q["y"] - p["y"]) ** 2 > 1.0 for j, q in enumerate(lines)):
            return i, p
    fail("no isolated placement in 0x%04X" % KNOWN)


def main():
    view, stravik, synth = sys.argv[1:4]
    if not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)):
        print("SKIPPED: Debian's chromium and chromium-driver are not installed (scripts/install-deps installs them)")
        return SKIP
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait

    work = tempfile.mkdtemp(prefix="stravik-view-browser-")
    server = driver = None
    try:
        world, baked = make_bake(work, stravik, synth)
        server, base = start_server(view, world, baked)

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--window-size=1000,700", "--user-data-dir=" + os.path.join(work, "profile")):
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        # A bound, not a speed test: a sanitizer build draws a tile many times slower.
        wait = WebDriverWait(driver, 120)

        def tiles_loaded():
            return driver.execute_script(
                "const t = [...document.querySelectorAll('img.leaflet-tile')];"
                "return t.length > 0 && t.every(i => i.complete && i.naturalWidth === 256);")

        def console_errors():
            return [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]

        # Without a view in the URL: the baked landblocks fill the view, and the box names the bake.
        driver.get(base)

        def view_of(hash_text):
            m = re.match(r"^#(\d+)/(-?[\d.]+)/(-?[\d.]+)$", hash_text)
            return (int(m.group(1)), float(m.group(2)), float(m.group(3))) if m else None

        opened = wait.until(lambda d: view_of(d.execute_script("return location.hash")))
        x0, y0 = LB * 0x20, LB * 0x20  # 0x2020..0x2021: one landblock wide, two high
        if not (opened[0] >= 8 and x0 <= opened[1] <= x0 + LB and y0 <= opened[2] <= y0 + 2 * LB):
            fail("without a hash the page opened at %s, not on the baked landblocks" % (opened,))
        info = wait.until(lambda d: "0x13000000" in d.find_element(By.ID, "bake").text and d.find_element(By.ID, "bake").text)
        if "ace-compat" not in info or "2 baked, 0 skipped" not in info:
            fail("the bake box says %r" % info)
        wait.until(lambda d: tiles_loaded())

        # The page, centred on a known placement at the deepest zoom.
        index, placement = isolated_placement(baked)
        X = LB * (KNOWN >> 8) + placement["x"]
        Y = LB * (KNOWN & 0xFF) + placement["y"]
        url = base + "#12/%.1f/%.1f" % (X, Y)
        driver.get(url)
        wait.until(lambda d: tiles_loaded())
        time.sleep(0.3)
        errors = console_errors()
        if errors:
            fail("console errors on load: %s" % errors)

        # Tiles appear: the screenshot shows the tiles' pixels, not the map's empty background.
        shot = decode_png(driver.get_screenshot_as_png())
        background = (0x20, 0x20, 0x24)
        height, width = len(shot), len(shot[0])
        probes = [shot[y][x] for y in range(height // 8, height, height // 4) for x in range(width // 8, width, width // 4)]
        drawn = [p for p in probes if p != background and p != (255, 255, 255)]
        if len(drawn) < len(probes) - 2:
            fail("tiles do not appear: probes %s" % probes)

        # A click on the disc opens its placement's popup.
        map_element = driver.find_element(By.ID, "map")
        ActionChains(driver).move_to_element(map_element).click().perform()
        # The popup opens at once and fills in when the landblock's placements arrive, which a
        # sanitizer build serves slowly: wait for its text, then hold it to the placement.
        def popup_text(d):
            found = d.find_elements(By.CSS_SELECTOR, ".leaflet-popup-content")
            return found[0].text if found and found[0].text.strip() else None
        text = wait.until(popup_text)
        if placement["obj_id"] not in text or "0x%04X" % KNOWN not in text or "placement %d " % index not in text:
            fail("the popup does not show placement %d of 0x%04X (%s): %s" % (index, KNOWN, placement["obj_id"], text))

        # The landblock box moves the view to the landblock's centre.
        box = driver.find_element(By.ID, "goto-id")
        box.clear()
        box.send_keys(JUMP_TO, Keys.ENTER)
        lbx, lby = int(JUMP_TO[2:4], 16), int(JUMP_TO[4:6], 16)
        target = (LB * lbx + LB / 2, LB * lby + LB / 2)

        def moved(d):
            v = view_of(d.execute_script("return location.hash"))
            return v if v and abs(v[1] - target[0]) < 1 and abs(v[2] - target[1]) < 1 else False
        z, x, y = wait.until(moved)
        if z < 9:
            fail("the landblock box left the view at zoom %d" % z)
        readout = driver.find_element(By.ID, "pointer").text
        if not readout.startswith(JUMP_TO):
            fail("after Go the readout says %r" % readout)

        # Reloading the URL restores the view: the same hash, and tiles of that place.
        kept = driver.current_url
        driver.get(base)  # somewhere else first, so the reload is a fresh page
        driver.get(kept)
        driver.refresh()
        wait.until(lambda d: tiles_loaded())
        time.sleep(0.5)
        if view_of(driver.execute_script("return location.hash")) != (z, x, y):
            fail("reloading %s gave the view %s" % (kept, driver.execute_script("return location.hash")))
        s = 256 * 2 ** z / (255 * LB)
        col, row = int(x * s // 256), int((255 * LB - y) * s // 256)
        sources = driver.execute_script("return [...document.querySelectorAll('img.leaflet-tile')].map(i => i.src)")
        if not any(src.endswith("/tiles/%d/%d/%d.png" % (z, col, row)) for src in sources):
            fail("after reloading, the tile under the centre (%d/%d/%d) is not shown: %s" % (z, col, row, sources))
        errors = console_errors()
        if errors:
            fail("console errors: %s" % errors)
        shots = os.environ.get("STRAVIK_VIEW_SHOTS")

        def shoot(name):
            if shots:
                driver.save_screenshot(os.path.join(shots, name + ".png"))

        # A short jump is animated: the pointer line names where the view goes, not where it was.
        driver.get(base + "#9/%.1f/%.1f" % (LB * 0x20 + LB / 2, LB * 0x20 + LB / 2))
        wait.until(lambda d: tiles_loaded())
        box = driver.find_element(By.ID, "goto-id")
        box.clear()
        box.send_keys(JUMP_TO, Keys.ENTER)
        readout = driver.find_element(By.ID, "pointer").text
        if not readout.startswith(JUMP_TO):
            fail("right after Go to a neighbour the readout says %r" % readout)
        shoot("wide")

        # Tiles that failed while the archives did not match are asked for again once they match,
        # though the bake is the same one with the same ETag.
        local = os.path.join(world, "client_local_English.dat")
        size = os.path.getsize(local)
        with open(local, "ab") as f:
            f.write(b"\0")
        wait.until(lambda d: "no bake to show" in d.find_element(By.ID, "bake").text)
        driver.execute_script("location.hash = '#10/%.1f/%.1f'" % (LB * 0x20 + 40, LB * 0x21 + 40))
        WebDriverWait(driver, 60).until(lambda d: d.execute_script(
            "return [...document.querySelectorAll('img.leaflet-tile')].some(i => i.complete && i.naturalWidth === 0);"))
        os.truncate(local, size)
        try:
            WebDriverWait(driver, 60).until(lambda d: tiles_loaded())
        except Exception:
            fail("tiles that failed while the archives differed stay blank once they match again")

        # A phone's window: the box within the window, the zoom buttons free, and the popup's close
        # button reachable with the popup grown by its line in the file.
        driver.set_window_size(390, 844)
        driver.get(url)
        wait.until(lambda d: tiles_loaded())
        width = driver.execute_script("return window.innerWidth")
        panel = driver.execute_script("return document.getElementById('panel').getBoundingClientRect().toJSON()")
        if panel["left"] < 0 or panel["right"] > width:
            fail("on a %d px window the box spans %s" % (width, panel))
        before = view_of(driver.execute_script("return location.hash"))
        driver.find_element(By.CSS_SELECTOR, ".leaflet-control-zoom-out").click()
        wait.until(lambda d: (view_of(d.execute_script("return location.hash")) or before)[0] == before[0] - 1)
        driver.get(url)
        wait.until(lambda d: tiles_loaded())
        ActionChains(driver).move_to_element(driver.find_element(By.ID, "map")).click().perform()
        text = wait.until(popup_text)
        if placement["obj_id"] not in text:
            fail("on a narrow window the popup shows %r" % text)
        driver.find_element(By.CSS_SELECTOR, ".leaflet-popup-content summary").click()
        wait.until(lambda d: d.find_element(By.CSS_SELECTOR, ".leaflet-popup-content pre").is_displayed())
        time.sleep(0.5)  # the map pans the grown popup clear of the box
        shoot("narrow-popup")
        close = driver.find_element(By.CSS_SELECTOR, ".leaflet-popup-close-button")
        try:
            close.click()
        except Exception as e:  # covered by something else: the click does not reach it
            fail("the popup's close button cannot be clicked: %s" % str(e).splitlines()[0])
        WebDriverWait(driver, 10).until(lambda d: not d.find_elements(By.CSS_SELECTOR, ".leaflet-popup"))
        shoot("narrow")
        errors = console_errors()
        if [e for e in errors if "/tiles/" not in e["message"] and "/api/bake" not in e["message"]]:
            fail("console errors: %s" % errors)

        # A viewer that stops answering: the box no longer shows the bake as if all were well.
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=15)
        wait.until(lambda d: "does not answer" in d.find_element(By.ID, "bake").text)
        shoot("stopped")
        print("browser test passed: load, tiles, popup of %s, landblock box, reload, tiles after a 503, "
              "narrow window, stopped viewer" % placement["obj_id"])
        return 0
    finally:
        if driver is not None:
            driver.quit()
        if server is not None:
            server.send_signal(signal.SIGTERM)
            try:
                status = server.wait(timeout=15)
            except subprocess.TimeoutExpired:
                server.kill()
                status = "killed"
            if status != 0:
                print("FAIL: stravik-view ended with %s" % status, file=sys.stderr)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
