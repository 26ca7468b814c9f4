#!/usr/bin/python3
"""The web pages in a real browser (headless Chromium through chromedriver),
one session for every check, against `tempbus serve --web` on tempbus-sim:

- the bus page shows the simulator's channels (a failed sensor marked SER,
  a channel that never answered marked as without a value, a name with markup
  shown as its characters) and follows each new reading within 2 s, without
  a reload;
- signed out, a channel page offers no edit, and a set sent anyway is refused
  with nothing on the bus; a wrong password is refused in words;
- signed in, a W edit reaches the simulator as a write frame carrying the
  value, the page shows it verified and the bus page the new W; a W beyond
  the limits is refused with the reason and sends nothing;
- a channel page draws its trend (pixels of X in the canvas) and the decoded
  parameter set, every group the API gives;
- the journal shows the edit, and a standing alarm is acknowledged there;
- the language switch changes the texts and is kept over a reload;
- axe-core finds nothing serious or critical on any page, no page scrolls
  sideways at 390 px, and every page is kept as a screenshot at 1280 and
  390 px in the output folder.

- the simulator ended, the banner says the line is lost.

usage: pages_test.py BASE_URL SIM_LOG OUT_DIR AXE_JS USER PASSWORD SIM_PID
"""
import json
import os
import re
import shutil
import signal
import sys
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

base, sim_log, out_dir, axe_js, user, password, sim_pid = sys.argv[1:8]
failures = []


def fail(what):
    raise AssertionError(what)


def wait(limit, what, probe, every=0.05):
    """Polls PROBE until it gives a true value, for at most LIMIT seconds."""
    end = time.monotonic() + limit
    while True:
        try:
            got = probe()
        except WebDriverException:
            got = None
        if got:
            return got
        if time.monotonic() > end:
            fail("%s (waited %.1f s)" % (what, limit))
        time.sleep(every)


def get(path):
    with urllib.request.urlopen(base + path, timeout=5) as r:
        return json.loads(r.read().decode())


def write_frames():
    """The write frames the simulator received, each as (channel, W)."""
    out = []
    if sim_log == "-":
        return out
    with open(sim_log, encoding="latin-1") as f:
        for line in f:
            m = re.search(r" rx (S \d\d .*) : ", line)
            if not m:
                continue
            frame = re.sub(r"<([0-9A-F]{2})>", lambda h: chr(int(h.group(1), 16)), m.group(1))
            out.append((int(frame[2:4]), (ord(frame[62]) & 63) * 64 + (ord(frame[63]) & 63)))
    return out


options = Options()
for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1280,900",
            "--disable-extensions", "--no-first-run", "--disable-background-networking", "--lang=en-GB"):
    options.add_argument(arg)
options.binary_location = shutil.which("chromium")
options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
driver.set_script_timeout(20)
started = time.monotonic()
axe_source = open(axe_js, encoding="utf-8").read()


def js(script, *args):
    return driver.execute_script(script, *args)


def text(css):
    return driver.find_element(By.CSS_SELECTOR, css).text


def axe(page):
    """axe-core on the page as it stands; every serious or critical finding fails."""
    js(axe_source)
    result = driver.execute_async_script(
        "var done = arguments[arguments.length - 1];"
        "axe.run(document, {resultTypes: ['violations']}).then(function (r) { done(r.violations); },"
        " function (e) { done([{id: 'axe failed', impact: 'critical', help: String(e), nodes: []}]); });")
    bad = [v for v in result if v["impact"] in ("serious", "critical")]
    for v in bad:
        failures.append("axe on %s: %s (%s): %s" % (page, v["id"], v["impact"],
                                                    "; ".join(n["target"][0] if n["target"] else "?" for n in v["nodes"][:5])))


def shoot(name):
    """The page at desk and phone width, whole; at 390 px nothing may scroll sideways."""
    for width, mobile in ((1280, False), (390, True)):
        js("window.scrollTo(0, 0)")
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": 800, "deviceScaleFactor": 1, "mobile": mobile})
        time.sleep(0.15)  # one layout and one chart resize at the new width
        sideways = js("return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
        if sideways[0] > sideways[1]:
            failures.append("%s scrolls sideways at %d px: %d wide" % (name, width, sideways[0]))
        height = min(js("return document.documentElement.scrollHeight"), 6000)
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
        time.sleep(0.1)
        driver.save_screenshot(os.path.join(out_dir, "%s-%d.png" % (name, width)))
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def route(hash_):
    """Goes to HASH the way a link does: the page itself is not loaded again."""
    js("location.hash = arguments[0]", hash_)


def not_reloaded():
    return js("return window.tempbusTestMark === 1")


def row_time(ch):
    return js("var r = document.getElementById('ch-' + arguments[0]); return r ? r.dataset.time || '' : ''", ch)


try:
    docs = get("/api/v1/channels")
    info = get("/api/v1/info")
    by_ch = {d["channel"]: d for d in docs}

    # --- the bus page -----------------------------------------------------------
    driver.get(base + "/")
    wait(5, "the bus page shows no channel rows", lambda: len(driver.find_elements(By.CSS_SELECTOR, "#bus tbody tr")) == len(docs))
    js("window.tempbusTestMark = 1")
    wait(10, "the bus page does not show the simulator's X of channel 1",
         lambda: re.match(r"^-?\d", text("#ch-1 .c-x")))
    for ch, d in by_ch.items():
        shown = text("#ch-%d .c-name" % ch)
        if shown != d["name"]:
            failures.append("channel %d is named %r on the page, %r by the API" % (ch, shown, d["name"]))
    if js("return document.querySelector('#bus tbody i') !== null"):
        failures.append("a channel's name was taken as markup")
    wait(10, "the failed sensor of channel 5 is not marked SER", lambda: "SER" in text("#ch-5 .c-state"))
    if "row-ser" not in driver.find_element(By.ID, "ch-5").get_attribute("class"):
        failures.append("channel 5's row is not coloured as a sensor error")
    wait(10, "channel 7, never heard, is not marked as without a value", lambda: "no value" in text("#ch-7 .c-state"))

    # Each new reading: the API's document of a channel, then the page's row
    # with the same time and the same X, within 2 s; until X itself has moved
    # (the simulator's process is never quite still).
    latencies = []
    moved = False
    end = time.monotonic() + 20
    while not moved or len(latencies) < 3:
        if time.monotonic() > end:
            fail("no change of X in 20 s (%d readings followed)" % len(latencies))
        before = get("/api/v1/channels/1")
        t0 = time.monotonic()
        while True:
            now = get("/api/v1/channels/1")
            if now["time"] != before["time"]:
                break
            if time.monotonic() - t0 > 5:
                fail("the API reports no new reading of channel 1 in 5 s")
            time.sleep(0.05)
        seen = time.monotonic()
        wait(2, "the page did not follow the reading of %s within 2 s" % now["time"],
             lambda: row_time(1) >= now["time"])
        latencies.append(time.monotonic() - seen)
        if row_time(1) == now["time"]:
            x_page = text("#ch-1 .c-x").split(" ")[0]
            if x_page != ("%g" % now["x"] if now["x"] is not None else "–"):
                failures.append("the page shows X %s for the reading with X %s" % (x_page, now["x"]))
            if now["x"] != before["x"]:
                moved = True
    if not not_reloaded():
        fail("the bus page was loaded again")
    print("web: the bus page followed %d readings, the slowest %.0f ms after the API had it" %
          (len(latencies), 1000 * max(latencies)))
    # The keyboard: Tab reaches the skip link, the pages, signing in, the
    # language and every channel, each with a focus ring.
    js("document.activeElement && document.activeElement.blur(); window.scrollTo(0, 0)")
    reached = []
    for _ in range(6 + len(docs)):
        ActionChains(driver).send_keys(Keys.TAB).perform()
        reached.append(js("""var e = document.activeElement, s = getComputedStyle(e);
            return [e.id || e.getAttribute('href') || e.tagName, s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2];"""))
    names = [r[0] for r in reached]
    for wanted in ["skip", "nav-bus", "nav-signin", "lang"] + ["#/channel/%d" % ch for ch in sorted(by_ch)]:
        if wanted not in names:
            failures.append("Tab does not reach %s: %s" % (wanted, names))
    unringed = [r[0] for r in reached if not r[1] and r[0] != "BODY"]
    if unringed:
        failures.append("no visible focus on %s" % unringed)
    # A new reading keeps the focus where the keyboard left it.
    js("document.querySelector('#ch-1 .c-name a').focus()")
    seen = row_time(1)
    wait(5, "no new reading of channel 1", lambda: row_time(1) != seen)
    if not js("return document.activeElement === document.querySelector('#ch-1 .c-name a')"):
        failures.append("a new reading took the focus off channel 1's link")
    axe("the bus page")
    shoot("bus")

    # --- the language -------------------------------------------------------------
    driver.find_element(By.ID, "lang").click()
    wait(2, "the switch did not make the page German", lambda: text("h1") == "Der Bus")
    driver.refresh()
    wait(5, "a reload forgot the language", lambda: text("h1") == "Der Bus" and js("return document.documentElement.lang") == "de")
    driver.find_element(By.ID, "lang").send_keys(Keys.ENTER)  # from the keyboard
    wait(2, "the switch did not make the page English again", lambda: text("h1") == "The bus")
    js("window.tempbusTestMark = 1")

    # --- a channel page, signed out -------------------------------------------------
    driver.find_element(By.CSS_SELECTOR, "#ch-1 .c-name a").click()
    wait(5, "the channel page did not open", lambda: text("h1").startswith("Channel 1"))
    params = get("/api/v1/channels/1/params")
    if not params["groups"]:
        params = wait(20, "the API has no parameter set of channel 1",
                      lambda: get("/api/v1/channels/1/params")["groups"] and get("/api/v1/channels/1/params"))
        route("#/")
        route("#/channel/1")
    wait(5, "the parameter set is not shown", lambda: len(driver.find_elements(By.CSS_SELECTOR, "#params table")) == len(params["groups"]))
    captions = [c.text for c in driver.find_elements(By.CSS_SELECTOR, "#params caption")]
    if captions != [g["title"]["en"] for g in params["groups"]]:
        failures.append("the parameter groups read %s, the API has %s" % (captions, [g["title"]["en"] for g in params["groups"]]))
    rows = len(driver.find_elements(By.CSS_SELECTOR, "#params tbody tr"))
    if rows != sum(len(g["rows"]) for g in params["groups"]):
        failures.append("the parameter set shows %d rows, the API has %d" % (rows, sum(len(g["rows"]) for g in params["groups"])))
    codes = [c.text for c in driver.find_elements(By.CSS_SELECTOR, "#params td.code")]
    if not {"W", "L-", "L+"} <= set(codes):
        failures.append("the parameter set lacks W, L- or L+: %s" % codes)
    # Pixels of X's colour in the chart's canvas: the trend is drawn.
    red = wait(10, "the trend draws no line of X", lambda: js("""
        var n = 0;
        document.querySelectorAll('#chart canvas').forEach(function (c) {
          if (!c.width || !c.height) return;
          var d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          for (var i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && d[i] > 150 && d[i + 1] < 90 && d[i + 2] < 90) n++;
        });
        return n > 20 ? n : 0;"""))
    print("web: the trend of channel 1 has %d pixels of X" % red)
    if info.get("history"):
        # A longer span from the store, chosen from the keyboard.
        js("document.querySelectorAll('#chart canvas').forEach(function (c) { c.getContext('2d').clearRect(0, 0, c.width, c.height); })")
        driver.find_element(By.ID, "span").send_keys(Keys.DOWN)
        wait(5, "the 6-hour span is not chosen", lambda: js("return document.getElementById('span').value") == "21600")
        wait(10, "the 6-hour trend draws no line of X", lambda: js("""
            var n = 0;
            document.querySelectorAll('#chart canvas').forEach(function (c) {
              if (!c.width || !c.height) return;
              var d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
              for (var i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && d[i] > 150 && d[i + 1] < 90 && d[i + 2] < 90) n++;
            });
            return n > 20;"""))
    if driver.find_elements(By.ID, "form-w"):
        failures.append("a signed-out page offers the W edit")
    frames_before = len(write_frames())
    answer = driver.execute_async_script("""
        var done = arguments[arguments.length - 1];
        fetch('/api/v1/channels/1/set', {method: 'POST', headers: {'Content-Type': 'application/json'},
              body: JSON.stringify({code: 'W', value: 300})}).then(function (r) { done(r.status); }, function () { done(0); });""")
    if answer != 401:
        failures.append("a set without a session was answered %s, not 401" % answer)
    axe("a channel page")
    shoot("channel")

    # --- signing in -------------------------------------------------------------------
    route("#/signin")
    wait(5, "no sign-in form", lambda: driver.find_element(By.ID, "user").is_displayed())
    driver.find_element(By.ID, "user").send_keys(user)
    driver.find_element(By.ID, "password").send_keys("not-" + password, Keys.ENTER)
    wait(5, "a wrong password is not explained", lambda: "Wrong user name or password" in text("#signin-answer"))
    axe("the sign-in page")
    shoot("signin")
    if len(write_frames()) != frames_before:
        failures.append("the signed-out set reached the bus")
    driver.find_element(By.ID, "password").send_keys(password, Keys.ENTER)
    wait(5, "signing in did not name the user", lambda: user in text("#tools"))

    # --- a W edit, signed in ------------------------------------------------------------
    route("#/channel/1")
    field = wait(10, "no W edit for a signed-in user who may write", lambda: driver.find_element(By.ID, "set-w"))
    old_w = get("/api/v1/channels/1")["w"]
    new_w = old_w + 7 if old_w + 7 <= 400 else old_w - 7
    w_row = [r for g in params["groups"] for r in g["rows"] if r.get("code") == "W"][0]
    beyond = (w_row.get("max") or 4095) + 1
    field.clear()
    field.send_keys(str(beyond), Keys.ENTER)
    wait(5, "a W beyond the limits is not refused in words", lambda: "Not taken" in text("#outcome"))
    field.clear()
    field.send_keys(str(new_w), Keys.ENTER)
    wait(30, "the W edit was not shown verified", lambda: "verified" in text("#outcome") and "not verified" not in text("#outcome"))
    written = write_frames()[frames_before:]
    if (1, new_w) not in written:
        failures.append("no write frame of channel 1 with W = %s reached the simulator: %s" % (new_w, written))
    if any(w == beyond for _, w in written):
        failures.append("the W beyond the limits reached the bus")
    print("web: W of channel 1 went from %s to %s, verified" % (old_w, new_w))
    axe("a channel page, signed in")
    shoot("channel-signed-in")
    route("#/")
    wait(5, "the bus page does not show the new W", lambda: text("#ch-1 .c-w").split(" ")[0] == "%g" % new_w)
    if not not_reloaded():
        fail("the pages were loaded again on the way")

    # --- the journal ----------------------------------------------------------------
    if info.get("history"):
        route("#/journal")
        wait(10, "the journal does not show the W edit",
             lambda: any(("W: %g" % old_w) in r.text and str(new_w) in r.text for r in driver.find_elements(By.CSS_SELECTOR, "#journal tbody tr")))
        # Channel 5's failed sensor is a standing alarm: acknowledged from here.
        button = wait(10, "the standing sensor alarm of channel 5 has no Acknowledge button", lambda: [
            b for b in driver.find_elements(By.CSS_SELECTOR, "#journal button.ack")
            if "sensor error, Channel 5" in b.get_attribute("aria-label")])[0]
        button.send_keys(Keys.ENTER)
        wait(5, "the acknowledgement is not shown", lambda: any(
            "sensor error" in r.text and "acknowledged" in r.text and user in r.text
            for r in driver.find_elements(By.CSS_SELECTOR, "#journal tbody tr")))
        axe("the journal")
        shoot("journal")
    else:
        failures.append("the gateway under test keeps no history: the journal page was not tried")

    # Signed out again, the edit is gone.
    driver.find_element(By.ID, "signout").click()
    wait(5, "signing out did not end the session", lambda: driver.find_elements(By.ID, "nav-signin"))
    route("#/channel/1")
    wait(5, "the channel page did not open", lambda: driver.find_elements(By.CSS_SELECTOR, "#params table"))
    if driver.find_elements(By.ID, "form-w"):
        failures.append("the W edit is still offered after signing out")

    # The bus gone: the banner says so, without a reload.
    if "Line up" not in text("#line"):
        failures.append("the banner does not say the line is up: %r" % text("#line"))
    os.kill(int(sim_pid), signal.SIGTERM)
    wait(10, "the banner does not say the line is lost", lambda: "Line lost" in text("#line") or "Line silent" in text("#line"))
    if "line-up" in driver.find_element(By.ID, "line").get_attribute("class"):
        failures.append("the banner of a lost line keeps the colour of one that is up")
    if not not_reloaded():
        fail("the pages were loaded again on the way")
    errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE" and "/api/v1/channels/1/set" not in e["message"]
              and "/api/v1/login" not in e["message"]]
    for e in errors:
        failures.append("the browser reported: %s" % e["message"])
except AssertionError as e:
    failures.append(str(e))
    try:
        driver.save_screenshot(os.path.join(out_dir, "failed.png"))
        failures.append("the page at that moment: %s/failed.png" % out_dir)
    except WebDriverException:
        pass
finally:
    driver.quit()

print("web: one browser session, %.1f s" % (time.monotonic() - started))
for f in failures:
    print("FAIL: " + f, file=sys.stderr)
sys.exit(1 if failures else 0)
