#!/usr/bin/python3
"""view3d_first_frame.py BASE_URL LANDBLOCK RUNS: opens BASE_URL#3d/LANDBLOCK in a fresh headless
Chromium (WebGL by SwiftShader, 1000 × 700) RUNS times and prints, per run, the milliseconds from
the page's start to the 3D pane's first frame and from asking for the scene to that frame, as
`run=N page_ms=… scene_ms=…` lines. Used by scripts/bench-scene."""

import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait


def main():
    base, landblock, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    for run in range(runs):
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        with tempfile.TemporaryDirectory() as profile:
            for flag in ("--headless", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                         "--window-size=1000,700", "--force-device-scale-factor=1", "--user-data-dir=" + profile):
                options.add_argument(flag)
            driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
            try:
                driver.get(base + "#3d/" + landblock)
                WebDriverWait(driver, 300).until(lambda d: d.execute_script("return window.view3d && window.view3d.ready"))
                page, scene = driver.execute_script("return [window.view3d.firstFrameAt, window.view3d.firstFrameMs]")
                print("run=%d page_ms=%.0f scene_ms=%.0f" % (run, page, scene), flush=True)
            finally:
                driver.quit()


if __name__ == "__main__":
    main()
