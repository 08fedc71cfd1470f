"""Debian's Chromium, headless, driven through the DevTools protocol over a
pipe (--remote-debugging-pipe), so that nothing but Python's own library and
the system's Chromium is needed and no port is opened. One Browser holds
several Tabs, each a page of its own with its own session and its own
events, so that threads can drive several pages at once."""
import base64
import concurrent.futures
import json
import os
import pathlib
import subprocess
import threading
import time


def folder_url(folder):
    """The file:// address of a folder, ending in "/", as the browser writes
    it: a space or a character outside ASCII in the path is %-escaped (a
    checkout under 山田 or "My Documents")."""
    return pathlib.Path(folder).as_uri() + "/"


# How long a command may wait for its reply: a page that freezes is found
# by the checks that time it; this only ends a wait that would never end,
# with room for two cores that every test of the suite shares.
REPLY_SECONDS = 120


class Browser:
    """Chromium with its DevTools protocol on fds 3 (commands) and 4 (replies),
    each message a JSON text ended by a NUL byte."""

    def __init__(self, chromium, profile, more=()):
        """more: further command-line options."""
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        # Out of the way of 3 and 4 before they are put there in the child.
        keep_r = os.dup2(to_browser_r, 20)
        keep_w = os.dup2(from_browser_w, 21)
        os.close(to_browser_r)
        os.close(from_browser_w)

        def child_fds():
            os.dup2(keep_r, 3)
            os.dup2(keep_w, 4)

        arguments = [
            chromium,
            "--headless",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--remote-debugging-pipe",
            "--user-data-dir=" + profile,
            # Every tab drawn as if in front, for tabs are driven side by side.
            "--disable-renderer-backgrounding",
            "--disable-background-timer-throttling",
            "--disable-backgrounding-occluded-windows",
            "--hide-scrollbars",
            "--force-color-profile=srgb",
            *more,
            "about:blank",
        ]
        if os.geteuid() == 0:
            arguments.insert(1, "--no-sandbox")  # Chromium's sandbox refuses root
        self.process = subprocess.Popen(
            arguments,
            preexec_fn=child_fds,
            pass_fds=(3, 4),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(keep_r)
        os.close(keep_w)
        self.out = os.fdopen(to_browser_w, "wb", buffering=0)
        self.incoming = os.fdopen(from_browser_r, "rb", buffering=0)
        self.next_id = 0
        self.replies = {}
        self.events = {}  # by session: the events not yet taken
        self.lock = threading.Condition()
        self.writing = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b""
        while True:
            chunk = self.incoming.read(65536)
            if not chunk:
                return
            pending += chunk
            while b"\0" in pending:
                text, pending = pending.split(b"\0", 1)
                message = json.loads(text)
                with self.lock:
                    if "id" in message:
                        self.replies[message["id"]] = message
                    elif message.get("sessionId") in self.events:
                        self.events[message["sessionId"]].append(message)
                    self.lock.notify_all()

    def call(self, method, session=None, **params):
        with self.lock:
            self.next_id += 1
            ident = self.next_id
        message = {"id": ident, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        with self.writing:  # one message at a time on the pipe, from any thread
            self.out.write(json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + REPLY_SECONDS
        with self.lock:
            while ident not in self.replies:
                if not self.lock.wait(timeout=max(0, deadline - time.monotonic())):
                    raise RuntimeError("no reply to " + method)
            reply = self.replies.pop(ident)
        if "error" in reply:
            raise RuntimeError("%s: %s" % (method, reply["error"]))
        return reply["result"]

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Tab:
    """A page of its own in the browser, driven through its own session. The
    domains given are enabled, so that their events are kept for the tab."""

    def __init__(self, browser, domains=("Page", "Runtime")):
        self.browser = browser
        self.target = browser.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = browser.call("Target.attachToTarget", targetId=self.target, flatten=True)["sessionId"]
        with browser.lock:
            browser.events[self.session] = []
        for domain in domains:
            self.call(domain + ".enable")
        # Each tab acts as the focused one, as a page alone in its window
        # does, also while other tabs are driven beside it.
        self.call("Emulation.setFocusEmulationEnabled", enabled=True)

    def call(self, method, **params):
        return self.browser.call(method, session=self.session, **params)

    page = call  # the name the checks of the step-through use

    def take_events(self):
        """The tab's events since the last take, and since its last load began."""
        with self.browser.lock:
            events, self.browser.events[self.session] = self.browser.events[self.session], []
        return events

    def _seen(self, method):
        with self.browser.lock:
            return any(e.get("method") == method for e in self.browser.events[self.session])

    def load(self, url):
        """Opens url and waits for its load; the events from then on are kept
        for take_events."""
        self.take_events()
        self.call("Page.navigate", url=url)
        deadline = time.monotonic() + 20
        # The load of this page, not a late one of the page before it.
        while not (
            self._seen("Page.loadEventFired")
            and self.evaluate("location.href + ' ' + document.readyState") == url + " complete"
        ):
            if time.monotonic() > deadline:
                raise RuntimeError("%s did not load" % url)
            with self.browser.lock:
                self.browser.lock.wait(timeout=0.05)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError("script failed: %s" % result["exceptionDetails"])
        return result["result"].get("value")

    def click(self, selector):
        """A mouse's click on the element: pointed at, pressed, released.
        Aimed again when the click landed elsewhere: the "Run it here" pane
        above a page's transcripts grows as its lesson prints, just after
        the page opens, and moves what is below it under the pointer."""
        for _ in range(5):
            box = self.evaluate(
                """(() => { const e = document.querySelector(%s);
                e.scrollIntoView({block: "center"}); const r = e.getBoundingClientRect();
                window.courseClicked = false;
                e.addEventListener('click', () => { window.courseClicked = true; }, {once: true});
                return [r.left + Math.min(20, r.width / 2), r.top + r.height / 2]; })()"""
                % json.dumps(selector)
            )
            for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
                self.call(
                    "Input.dispatchMouseEvent",
                    type=kind,
                    x=box[0],
                    y=box[1],
                    button="left" if kind != "mouseMoved" else "none",
                    clickCount=1,
                )
            if self.evaluate("window.courseClicked"):
                return
        raise RuntimeError("five clicks on %s all landed elsewhere" % selector)

    def key(self, key, code, ctrl=False, text=None):
        params = {
            "key": key,
            "code": code,
            "modifiers": 2 if ctrl else 0,
            "windowsVirtualKeyCode": ord(key.upper()) if len(key) == 1 else 13,
        }
        down = dict(params, type="keyDown")
        if text is not None:
            down["text"] = text
        self.call("Input.dispatchKeyEvent", **down)
        self.call("Input.dispatchKeyEvent", **dict(params, type="keyUp"))

    def screenshot(self, path, width, height, mobile):
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1, mobile=mobile)
        # Two frames drawn at that size, so that the picture is of the page laid out for it.
        self.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
        data = self.call("Page.captureScreenshot", format="png", optimizeForSpeed=True)["data"]
        with open(path, "wb") as handle:
            handle.write(base64.b64decode(data))

    def close(self):
        try:
            self.browser.call("Target.closeTarget", targetId=self.target)
        except RuntimeError:
            pass
        with self.browser.lock:
            self.browser.events.pop(self.session, None)


def side_by_side(works):
    """Runs each callable of works in a thread of its own, and waits for all;
    then raises the first error that ended one, which a thread would only
    print."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(works)) as pool:
        running = [pool.submit(work) for work in works]
    for work in running:
        work.result()
