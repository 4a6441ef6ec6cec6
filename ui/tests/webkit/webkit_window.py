"""A WebKitGTK window with the built page, driven from this process over WebDriver: WebKitWebDriver starts the
MiniBrowser that ships beside the web process, in automation mode. Everything waits for the state it needs with
BOUND, a bound that only catches a hang."""

import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request

BOUND = 60
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
# WebDriver's code points of the keys the tests press.
KEYS = {"Enter": "\ue007", "Tab": "\ue004", "Escape": "\ue00c", "Space": "\ue00d", "Shift": "\ue008",
        "PageUp": "\ue00e", "PageDown": "\ue00f", "End": "\ue010", "Home": "\ue011", "ArrowLeft": "\ue012",
        "ArrowUp": "\ue013", "ArrowRight": "\ue014", "ArrowDown": "\ue015", "Delete": "\ue017"}


class WebDriverError(AssertionError):
    pass


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(check, what, bound=BOUND):
    """Calls `check` until it answers something true, and answers that; fails after `bound` seconds, telling
    what `check` answered last."""
    deadline = time.monotonic() + bound
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {bound} s in vain for {what}; last seen: {str(value)[:600]}")
        time.sleep(0.05)


class Window:
    """One MiniBrowser window of `size` (window pixels) with the desktop's text scale at `text_scale` (GTK's
    GDK_DPI_SCALE, which the engine turns into the page's zoom)."""

    def __init__(self, server, text_scale=1, size=(1000, 680)):
        self._server = server
        env = dict(os.environ, TZ="Europe/Berlin", GDK_DPI_SCALE=str(text_scale))
        # The driver now and then never answers a new session on a loaded machine (its browser never reports
        # back); that is the tool's hang, not the page's, so a second driver gets one more chance.
        for attempt in (1, 2):
            self._port = _free_port()
            self._driver = subprocess.Popen(["WebKitWebDriver", f"--port={self._port}"], env=env,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                            start_new_session=True)
            try:
                wait_for(self._ready, "WebKitWebDriver to answer")
                options = {"binary": MINIBROWSER, "args": ["--automation"]}
                answer = self._send("POST", "/session", {"capabilities": {"alwaysMatch": {
                    "browserName": "MiniBrowser", "webkitgtk:browserOptions": options}}})
                self._session = f"/session/{answer['sessionId']}"
                self._send("POST", f"{self._session}/window/rect", {"width": size[0], "height": size[1]})
                return
            except TimeoutError:
                self._stop_driver()
                if attempt == 2:
                    raise
            except BaseException:
                self._stop_driver()
                raise

    def _stop_driver(self):
        # The group: a browser the driver started must not outlive it and stand beside the next one in the
        # accessibility tree.
        os.killpg(self._driver.pid, signal.SIGKILL)
        self._driver.wait()

    def close(self):
        try:
            self._send("DELETE", self._session)
        finally:
            self._driver.terminate()
            self._driver.wait(BOUND)

    def open(self, route="#/", scenario="S.sampleScenario()"):
        """Loads the page at `route` with the fake host holding `scenario` (JavaScript, `S` the scenarios module)."""
        self._send("POST", f"{self._session}/url", {"url": self._server.url(route, scenario)})
        self.wait("window.__fakeHost !== undefined && document.querySelector('#app > *') !== null")

    def run(self, body, *args):
        """Runs a function body in the page (`arguments` holds `args`) and answers what it returns."""
        return self._send("POST", f"{self._session}/execute/sync", {"script": body, "args": list(args)})

    def value(self, expression, *args):
        return self.run(f"return ({expression});", *args)

    def wait(self, expression, *args):
        """Waits until `expression` is true in the page and answers its value."""
        return wait_for(lambda: self.value(expression, *args), expression)

    def element(self, css):
        """The first element matching `css`, waited for."""
        found = wait_for(lambda: self._find(css), f"an element {css}")
        return found

    def click(self, css):
        """Clicks the first element matching `css` as a mouse does (not in a zoomed window, where the engine
        takes the click's point unzoomed and misses)."""
        self._send("POST", f"{self._session}/element/{self.element(css)}/click", {})

    def type(self, css, text):
        self._send("POST", f"{self._session}/element/{self.element(css)}/value", {"text": text})

    def press(self, *keys, apart=0):
        """Presses and releases each key in turn (names from KEYS) at the element with the focus, `apart`
        milliseconds after the one before."""
        actions = []
        for key in keys:
            code = KEYS[key]
            if actions and apart:
                actions.append({"type": "pause", "duration": apart})
            actions += [{"type": "keyDown", "value": code}, {"type": "keyUp", "value": code}]
        self._send("POST", f"{self._session}/actions",
                   {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def chord(self, *keys):
        """Presses the keys down in turn and releases them the other way round (("Shift", "Tab") is Shift+Tab)."""
        codes = [KEYS[key] for key in keys]
        actions = ([{"type": "keyDown", "value": code} for code in codes]
                   + [{"type": "keyUp", "value": code} for code in reversed(codes)])
        self._send("POST", f"{self._session}/actions",
                   {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def host(self, body, *args):
        """Runs a function body with the fake host as `host` (ui/tests/browser/fake-host.js)."""
        return self.run(f"const host = window.__fakeHost; {body}", *args)

    def emit(self, name, payload=None):
        """Fires a host event in the page as the host does."""
        self.run("window.__quillmoor_event(arguments[0], arguments[1]);", name, payload)

    def _find(self, css):
        found = self._send("POST", f"{self._session}/elements", {"using": "css selector", "value": css})
        return next(iter(found[0].values())) if found else None

    def _ready(self):
        try:
            return self._send("GET", "/status", timeout=5)["ready"]
        except (OSError, WebDriverError):
            return False

    def _send(self, method, path, body=None, timeout=BOUND):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self._port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return json.loads(answer.read())["value"]
        except urllib.error.HTTPError as error:
            value = json.loads(error.read() or b"{}").get("value", {})
            raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}") from None
