#!/usr/bin/python3
"""The 3D pane in a real browser: Debian's headless Chromium, WebGL drawn by SwiftShader, driven by
selenium, against the real stravik-view serving the demo's world (shaped models) baked by the real
stravik.

    browser3d_test.py STRAVIK_VIEW STRAVIK SYNTH_WORLD

Opens #3d/ of the busiest landblock directly and checks, by probing pixels of screenshots: the
ground is drawn in the map's terrain colours; a placement's model stands where its position
projects to on the screen (its pixels change when the scenery is hidden); a click there shows
that placement's line as the map's popup does; a click on open ground shows the landblock, local
x/y and the ground height. Then from the map: a popup's "3D" opens the pane and Back returns to
the map at the same place. Exits 77 (skipped) only when Chromium or its driver is absent. With
STRAVIK_VIEW_SHOTS set to a directory, the screenshots are left there to be looked at.
"""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_test import CHROMEDRIVER, CHROMIUM, LB, SKIP, decode_png, fail  # noqa: E402

DEMO_LANDBLOCKS = "0x2020..0x2727"  # the demo's world and bake (scripts/demo)
# The map's ground ramp and road colour (view.css's legend, the tiles' own colours).
TERRAIN = [(0x40, 0x60, 0x58), (0x70, 0x84, 0x60), (0xa0, 0x9c, 0x70), (0x92, 0x7e, 0x68), (0xaa, 0xa6, 0xa0),
           (0xf0, 0xf0, 0xec), (0xe2, 0xc4, 0x8c)]
SKY = (0x9b, 0xb4, 0xc8)


def chroma(c):
    """A colour without its brightness: the lighting of a slope scales it, its hue stays."""
    total = sum(c) or 1
    return (c[0] / total, c[1] / total, c[2] / total)


def near_terrain(c, tolerance=0.035):
    """Whether `c` has the hue of a colour between two neighbours of the ramp (or of the road)."""
    k = chroma(c)
    for a, b in list(zip(TERRAIN[:5], TERRAIN[1:6])) + [(TERRAIN[6], TERRAIN[6])]:
        for t in (i / 10 for i in range(11)):
            m = chroma(tuple(a[j] + (b[j] - a[j]) * t for j in range(3)))
            if max(abs(k[j] - m[j]) for j in range(3)) <= tolerance:
                return True
    return False


def busiest(baked):
    counts = {}
    for path in glob.glob(os.path.join(baked, "*.scenery.jsonl")):
        with open(path, encoding="ascii") as f:
            counts[os.path.basename(path)[:6]] = [json.loads(line) for line in f]
    name = max(counts, key=lambda k: (len(counts[k]), k))
    return name, counts[name]


def main():
    view, stravik, synth = sys.argv[1:4]
    if not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)):
        print("SKIPPED: Debian's chromium and chromium-driver are not installed (scripts/install-deps installs them)")
        return SKIP
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    work = tempfile.mkdtemp(prefix="stravik-view-3d-")
    server = driver = None
    shots = os.environ.get("STRAVIK_VIEW_SHOTS")
    try:
        world, baked = os.path.join(work, "world"), os.path.join(work, "baked")
        subprocess.run([synth, "--out", world, "--seed", "1", "--landblocks", DEMO_LANDBLOCKS, "--size", "demo",
                        "--shaped-models"], check=True, capture_output=True)
        subprocess.run([stravik, "--dat-dir", world, "--landblocks", DEMO_LANDBLOCKS, "--out", baked],
                       check=True, capture_output=True)
        lb, lines = busiest(baked)
        lbv = int(lb, 16)
        server = subprocess.Popen([view, "--dat-dir", world, "--baked", baked, "--listen", "127.0.0.1:0"],
                                  stderr=subprocess.PIPE, text=True)
        match = re.match(r"stravik-view: serving (http://127\.0\.0\.1:\d+/) ", server.stderr.readline())
        if not match:
            fail("no serving line")
        base = match.group(1)

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                     "--disable-quic", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--window-size=1000,700",
                     "--force-device-scale-factor=1", "--user-data-dir=" + os.path.join(work, "profile")):
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        wait = WebDriverWait(driver, 180)

        def console_errors():
            return [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]

        def shot(name):
            data = driver.get_screenshot_as_png()
            if shots:
                with open(os.path.join(shots, name + ".png"), "wb") as f:
                    f.write(data)
            return decode_png(data)

        def info_text(d):
            found = d.find_elements(By.ID, "info3d")
            return found[0].text if found and found[0].is_displayed() and found[0].text.strip() else None

        def click_at(x, y):
            ActionChains(driver).move_to_element_with_offset(driver.find_element(By.TAG_NAME, "body"), 0, 0).perform()
            body = driver.find_element(By.TAG_NAME, "body").rect
            ActionChains(driver).move_to_element_with_offset(driver.find_element(By.TAG_NAME, "body"),
                                                             int(x - body["width"] / 2), int(y - body["height"] / 2)).click().perform()

        # Opened directly from its link.
        driver.get(base + "#3d/" + lb)
        wait.until(lambda d: d.execute_script("return window.view3d && window.view3d.ready"))
        errors = console_errors()
        if errors:
            fail("console errors on opening the pane: %s" % errors)
        if not driver.find_element(By.ID, "compass3d").is_displayed():
            fail("no compass")
        pixels = shot("pane")
        height, width = len(pixels), len(pixels[0])

        def project(X, Y, Z):
            p = driver.execute_script("return window.view3d.project(%f, %f, %f)" % (X, Y, Z))
            return int(round(p["x"])), int(round(p["y"]))

        def ground(X, Y):
            return driver.execute_script("return window.view3d.groundHeight(%f, %f)" % (X, Y))

        # The ground: points of the landblock at least 6 m from every placement, in terrain colours.
        x0, y0 = LB * (lbv >> 8), LB * (lbv & 0xFF)
        free = []
        for i in range(1, 12):
            for j in range(1, 12):
                lx, ly = LB * i / 12, LB * j / 12
                if all((p["x"] - lx) ** 2 + (p["y"] - ly) ** 2 > 36 for p in lines):
                    free.append((lx, ly))
        probed = []
        for lx, ly in free:
            h = ground(x0 + lx, y0 + ly)
            px, py = project(x0 + lx, y0 + ly, h)
            if 0 <= px < width and 80 <= py < height:
                probed.append(((lx, ly, h), (px, py), pixels[py][px]))
        if len(probed) < 8:
            fail("only %d points of open ground of %s are on the screen" % (len(probed), lb))
        off = [p for p in probed if not near_terrain(p[2])]
        if len(off) > len(probed) // 10:
            fail("ground not in the terrain colours at %d of %d points: %s" % (len(off), len(probed), off[:5]))

        # A shaped model: the placement nearest the view's centre whose pixels a metre above its
        # position change when the scenery is hidden, for it is drawn there.
        driver.execute_script("window.view3d.scenery(false)")
        time.sleep(0.3)
        bare = shot("pane-without-scenery")
        driver.execute_script("window.view3d.scenery(true)")
        time.sleep(0.3)
        pixels = shot("pane")
        candidates = []
        for index, p in enumerate(lines):
            X, Y = x0 + p["x"], y0 + p["y"]
            px, py = project(X, Y, p["z"] + 0.5)
            if 20 <= px < width - 20 and 100 <= py < height - 20:
                candidates.append(((px - width / 2) ** 2 + (py - height / 2) ** 2, index, px, py))
        chosen = None
        for _, index, px, py in sorted(candidates):
            shown, hidden = pixels[py][px], bare[py][px]
            if sum(abs(shown[k] - hidden[k]) for k in range(3)) > 60:
                chosen = (index, px, py)
                break
        if chosen is None:
            fail("no placement of %s is drawn where its position projects (%d on the screen)" % (lb, len(candidates)))
        index, px, py = chosen
        placement = lines[index]

        # A click on it shows its line, as the map's popup does.
        click_at(px, py)
        text = wait.until(info_text)
        if "%s, placement %d " % (lb, index) not in text or placement["obj_id"] not in text:
            fail("a click on placement %d of %s (%s) at (%d, %d) shows: %s" % (index, lb, placement["obj_id"], px, py, text))
        shot("placement-clicked")

        # A click on open ground: landblock, local x/y, height.
        (lx, ly, h), (gx, gy), _ = probed[len(probed) // 2]
        click_at(gx, gy)
        text = wait.until(lambda d: (info_text(d) or "").startswith("ground") and info_text(d))
        m = re.search(r"(0x[0-9A-F]{4})\s+local ([\d.]+), ([\d.]+)\s+ground height ([\d.-]+) m", text)
        if not m or m.group(1) != lb or abs(float(m.group(2)) - lx) > 2 or abs(float(m.group(3)) - ly) > 2 or \
                abs(float(m.group(4)) - h) > 1:
            fail("a click on the ground at %s local (%.1f, %.1f), height %.2f shows: %r" % (lb, lx, ly, h, text))

        # From the map: a placement's popup has "3D"; Back returns to the map where it was.
        X, Y = x0 + placement["x"], y0 + placement["y"]
        map_hash = "#12/%.1f/%.1f" % (X, Y)
        driver.get(base + map_hash)
        wait.until(lambda d: d.execute_script("return location.hash") == map_hash)
        time.sleep(0.5)
        ActionChains(driver).move_to_element(driver.find_element(By.ID, "map")).click().perform()
        link = wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, ".leaflet-popup-content a.open3d"))[0]
        time.sleep(0.5)  # the map pans the popup clear of the box, and the URL follows
        map_hash = driver.execute_script("return location.hash")
        link.click()
        wait.until(lambda d: d.execute_script("return location.hash") == "#3d/" + lb)
        wait.until(lambda d: d.execute_script("return window.view3d.ready && window.view3d.id") == lb)
        driver.back()
        wait.until(lambda d: d.execute_script("return location.hash") == map_hash)
        time.sleep(0.5)
        if driver.find_element(By.ID, "pane3d").is_displayed():
            fail("after Back the 3D pane is still shown")
        if driver.execute_script("return location.hash") != map_hash:
            fail("after Back the map is at %s, not %s" % (driver.execute_script("return location.hash"), map_hash))
        back = shot("map-after-back")
        if back[height // 2][width // 2] == SKY:
            fail("after Back the map is not drawn")
        errors = [e for e in console_errors() if "/api/bake" not in e["message"]]
        if errors:
            fail("console errors: %s" % errors)
        print("3D browser test passed: %s opened directly, ground in terrain colours at %d points, placement %d (%s) "
              "drawn and clicked, ground clicked, opened from the map's popup and Back" %
              (lb, len(probed), index, placement["obj_id"]))
        return 0
    finally:
        if driver is not None:
            driver.quit()
        if server is not None:
            server.terminate()
            try:
                server.wait(timeout=15)
            except subprocess.TimeoutExpired:
                server.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
