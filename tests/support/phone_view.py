"""Loads a page in headless Chromium as a phone shows it and reports how it reads.

Chromium is driven over its DevTools pipe (file descriptors 3 and 4), so no port is opened.
The phone: 390 x 844 CSS pixels at a device pixel ratio of 3, with touch and a mobile view.
Prints one JSON object: the layout width, the page's scale on the screen, the font size of
the body text in CSS pixels as the eye sees it (its size times the scale), and the body's
text. With --screenshot FILE it also saves a PNG of what the phone shows, down to the end of
the page.
"""

import argparse
import base64
import json
import os
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT, RATIO = 390, 844, 3


class Pipe:
    def __init__(self, to_browser, from_browser):
        self.to_browser = to_browser
        self.from_browser = from_browser
        self.buffer = b""
        self.next_id = 0

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        return self.wait(lambda m: m.get("id") == self.next_id)

    def wait(self, matches, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                message = json.loads(raw)
                if matches(message):
                    if "error" in message:
                        raise RuntimeError(message["error"])
                    return message
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                raise RuntimeError("chromium closed its pipe")
            self.buffer += chunk
        raise TimeoutError("no answer from chromium")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--screenshot")
    options = parser.parse_args()

    to_browser_read, to_browser_write = os.pipe()
    from_browser_read, from_browser_write = os.pipe()
    profile = tempfile.TemporaryDirectory()

    def child_fds():
        # Through a free descriptor first: a pipe end may already be 3 or 4.
        reading, writing = os.dup(to_browser_read), os.dup(from_browser_write)
        os.dup2(reading, 3)
        os.dup2(writing, 4)
        os.set_inheritable(3, True)
        os.set_inheritable(4, True)

    browser = subprocess.Popen(
        ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--remote-debugging-pipe", "--user-data-dir=" + profile.name, "about:blank"],
        preexec_fn=child_fds, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, close_fds=False)
    os.close(to_browser_read)
    os.close(from_browser_write)
    pipe = Pipe(to_browser_write, from_browser_read)
    try:
        target = pipe.send("Target.createTarget", {"url": "about:blank"})["result"]["targetId"]
        session = pipe.send("Target.attachToTarget",
                            {"targetId": target, "flatten": True})["result"]["sessionId"]
        pipe.send("Emulation.setDeviceMetricsOverride",
                  {"width": WIDTH, "height": HEIGHT, "deviceScaleFactor": RATIO,
                   "mobile": True}, session)
        pipe.send("Emulation.setTouchEmulationEnabled", {"enabled": True}, session)
        pipe.send("Page.enable", {}, session)
        pipe.send("Page.navigate", {"url": options.url}, session)
        pipe.wait(lambda m: m.get("method") == "Page.loadEventFired")
        script = """(() => {
            const style = getComputedStyle(document.body);
            const scale = window.visualViewport ? window.visualViewport.scale : 1;
            return JSON.stringify({
                layout_width: document.documentElement.clientWidth,
                scale: scale,
                seen_font_px: parseFloat(style.fontSize) * scale,
                doctype: document.doctype ? document.doctype.name : null,
                compat_mode: document.compatMode,
                scroll_width: document.documentElement.scrollWidth,
                // Cells that a scrolling box of their own hides partly beyond the screen.
                cells_beyond_screen: Array.from(document.querySelectorAll("th, td")).filter(
                    cell => cell.getBoundingClientRect().right >
                            document.documentElement.clientWidth + 0.5).length,
                content_height: Math.ceil(document.body.getBoundingClientRect().bottom),
                text: document.body.innerText,
            });
        })()"""
        answer = pipe.send("Runtime.evaluate", {"expression": script, "returnByValue": True},
                           session)
        report = json.loads(answer["result"]["result"]["value"])
        if options.screenshot:
            # The screen down to the end of the page, not the empty rest below it.
            height = min(HEIGHT, report["content_height"] + 16)
            shot = pipe.send("Page.captureScreenshot",
                             {"format": "png", "clip": {"x": 0, "y": 0, "width": WIDTH,
                                                        "height": height, "scale": 1}},
                             session)
            with open(options.screenshot, "wb") as image:
                image.write(base64.b64decode(shot["result"]["data"]))
        print(json.dumps(report))
    finally:
        try:
            pipe.send("Browser.close")
        except (RuntimeError, TimeoutError, OSError):
            pass
        try:
            browser.wait(timeout=10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()


if __name__ == "__main__":
    sys.exit(main())
