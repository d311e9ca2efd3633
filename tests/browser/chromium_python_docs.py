#!/usr/bin/env python3
"""Headless Chromium over the Python documentation served by the real program.

Zips /usr/share/doc/python3.11/html (Debian python3.11-doc), starts the built
program on it (offscreen, on a free port, with its own settings and runtime
folders), and drives Chromium through the DevTools protocol (standard library
only). What the server sent is read from the network layer's own view
(Network.responseReceivedExtraInfo: the status line as it came off the wire).

Checks:
  1. five pages load with every sub-resource (no failed request, no 4xx/5xx),
     one of them reached through the archive name without its slash (301);
  2. revisiting them is answered from validators: 304s for the sub-resources;
  3. a long WAV in an <audio> element seeks near its end with a 206.

    tests/browser/chromium_python_docs.py [build folder, default build-bench]
Exits non-zero when a check fails.
"""
import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import wave

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOCS = "/usr/share/doc/python3.11/html"
PAGES = ["python-docs", "python-docs/library/index.html", "python-docs/tutorial/classes.html",
         "python-docs/library/os.html", "python-docs/reference/datamodel.html"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DevTools:
    """A WebSocket client just large enough for the DevTools protocol."""

    def __init__(self, url):
        host, rest = url[len("ws://"):].split("/", 1)
        name, port = host.split(":")
        self.sock = socket.create_connection((name, int(port)))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /%s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n" % (rest, host, key)).encode())
        reply = b""
        while b"\r\n\r\n" not in reply:
            reply += self.sock.recv(1)
        if b" 101 " not in reply.split(b"\r\n")[0]:
            raise RuntimeError("no WebSocket: %r" % reply)
        self.next_id = 0
        self.events = []

    def _send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        head = bytes([0x81])
        if len(data) < 126:
            head += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("DevTools closed the connection")
            data += chunk
        return data

    def _receive(self):
        message = b""
        while True:
            first, second = self._exactly(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._exactly(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._exactly(8))[0]
            payload = self._exactly(length)
            message += payload
            if first & 0x80:
                return json.loads(message)

    def call(self, method, **params):
        self.next_id += 1
        self._send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = self._receive()
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            self.events.append(message)

    def wait_for(self, method, timeout=30):
        end = time.monotonic() + timeout
        self.sock.settimeout(1)
        try:
            while time.monotonic() < end:
                for i, event in enumerate(self.events):
                    if event.get("method") == method:
                        return self.events.pop(i)
                try:
                    self.events.append(self._receive())
                except socket.timeout:
                    pass
        finally:
            self.sock.settimeout(None)
        raise RuntimeError("no %s within %d s" % (method, timeout))

    def drain(self, quiet=1.0):
        """Collects events until none has arrived for `quiet` seconds."""
        self.sock.settimeout(quiet)
        try:
            while True:
                self.events.append(self._receive())
        except socket.timeout:
            pass
        finally:
            self.sock.settimeout(None)
        events, self.events = self.events, []
        return events


def requests_of(events):
    """Per request: its URL, what the wire said (status, request headers), failure."""
    seen = {}
    for event in events:
        method, params = event.get("method"), event.get("params", {})
        entry = seen.setdefault(params.get("requestId"), {})
        if method == "Network.requestWillBeSent":
            entry.setdefault("url", params["request"]["url"])
            if "redirectResponse" in params:  # the same request id follows the redirect
                entry.setdefault("redirects", []).append(params["redirectResponse"]["status"])
        elif method == "Network.requestWillBeSentExtraInfo":
            entry["sent"] = params.get("headers", {})
        elif method == "Network.responseReceivedExtraInfo":
            if params["statusCode"] not in (301, 302, 307, 308):
                entry["status"] = params["statusCode"]
                entry["headers"] = params.get("headers", {})
        elif method == "Network.responseReceived":
            entry.setdefault("status", params["response"]["status"])
            entry["cached"] = params["response"].get("fromDiskCache", False)
        elif method == "Network.loadingFailed":
            entry["failed"] = params.get("errorText", "failed")
    # The browser asks for /favicon.ico on its own; the pages do not link it.
    return [entry for key, entry in seen.items()
            if key and "url" in entry and not entry["url"].endswith("/favicon.ico")]


def make_fixtures(work):
    docs = os.path.join(work, "python-docs.zip")
    subprocess.run(["zip", "-qr", docs, "."], cwd=DOCS, check=True)
    media = os.path.join(work, "media-src")
    os.makedirs(media)
    with wave.open(os.path.join(media, "clip.wav"), "wb") as clip:  # 60 s, 5.3 MB
        clip.setnchannels(1)
        clip.setsampwidth(2)
        clip.setframerate(44100)
        tone = b"".join(struct.pack("<h", int(8000 * ((i // 50) % 2 * 2 - 1))) for i in range(44100))
        clip.writeframes(tone * 60)
    with open(os.path.join(media, "index.htm"), "w") as page:
        page.write('<!DOCTYPE html><title>media</title><audio src="clip.wav" preload="metadata"></audio>')
    subprocess.run(["zip", "-q0", os.path.join(work, "media.zip"), "index.htm", "clip.wav"],
                   cwd=media, check=True)
    return docs, os.path.join(work, "media.zip")


def start_program(build, work, port, archives, full_path=False):
    program_dir = os.path.join(work, "program")
    shutil.copytree(os.path.join(build, "bin"), program_dir)
    browsed = os.path.join(work, "browsed.txt")
    recorder = os.path.join(work, "browser.sh")
    with open(recorder, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> %s\n' % browsed)
    os.chmod(recorder, 0o755)
    # Root's runs read their settings from the config folder, a user's copy
    # of the program from beside it.
    config = os.path.join(work, "config")
    os.makedirs(config, exist_ok=True)
    settings_folder = config if os.geteuid() == 0 else program_dir
    with open(os.path.join(settings_folder, "volnix.ini"), "w") as f:
        f.write("[MainConfig]\r\nPortNo=%d\r\nBrowserPath=%s\r\nFullPathUrl=%d\r\nShowFormAtStart=0\r\n"
                % (port, recorder, full_path))
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime,
               XDG_CONFIG_HOME=config)
    process = subprocess.Popen([os.path.join(program_dir, "volnix")] + archives, cwd=work, env=env,
                               stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "volnix.err"), "w"))
    for _ in range(200):
        if os.path.exists(browsed) and len(open(browsed).read().splitlines()) >= len(archives):
            return process, open(browsed).read().splitlines()
        time.sleep(0.1)
    process.terminate()
    raise RuntimeError("the program started no browser: " + open(os.path.join(work, "volnix.err")).read())


def start_chromium(work, flags=()):
    port = free_port()
    chromium = subprocess.Popen(
        ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + os.path.join(work, "chromium"),
         "--remote-debugging-port=%d" % port] + list(flags) + ["about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port))
            pages = [t for t in targets if t["type"] == "page"]
            if pages:
                return chromium, DevTools(pages[0]["webSocketDebuggerUrl"])
        except OSError:
            pass
        time.sleep(0.2)
    chromium.terminate()
    raise RuntimeError("chromium did not come up")


def visit(tools, url):
    tools.drain(0.1)
    result = tools.call("Page.navigate", url=url)
    if result.get("errorText"):
        raise RuntimeError("%s: %s" % (url, result["errorText"]))
    tools.wait_for("Page.loadEventFired")
    return requests_of(tools.drain(1.5))


def stop(chromium, program, work):
    """Ends the browser and the program of a run and removes its folder."""
    for process in (chromium, program):
        if process:
            process.terminate()
            process.wait()
    shutil.rmtree(work, ignore_errors=True)


def report(failures):
    """Prints the verdict of a run; its exit status."""
    print("\n" + ("all checks passed" if not failures else "FAILED:\n  " + "\n  ".join(failures)))
    return 1 if failures else 0


def main():
    build = os.path.join(REPO, sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    work = tempfile.mkdtemp(prefix="volnix-chromium.")
    failures = []
    program = chromium = None
    try:
        docs, media = make_fixtures(work)
        port = free_port()
        program, browsed = start_program(build, work, port, [docs, media])
        print("program started the browser at: " + ", ".join(browsed))
        chromium, tools = start_chromium(work)
        tools.call("Network.enable")
        tools.call("Page.enable")
        base = "http://localhost:%d/" % port

        print("\n1. first visit")
        first_total = 0
        for page in PAGES:
            requests = visit(tools, base + page)
            statuses = sorted([r.get("status", 0) for r in requests] +
                              [s for r in requests for s in r.get("redirects", [])])
            bad = [r for r in requests if "failed" in r or r.get("status", 0) >= 400]
            first_total += len(requests)
            print("   %-40s %3d requests, statuses %s" % (page, len(requests), dict(
                (s, statuses.count(s)) for s in sorted(set(statuses)))))
            for r in bad:
                failures.append("first visit %s: %s %s" % (page, r["url"], r.get("failed", r.get("status"))))
            if page == "python-docs" and 301 not in statuses:
                failures.append("/python-docs was not redirected with 301")

        print("\n2. revisit")
        revalidated = 0
        for page in PAGES:
            requests = visit(tools, base + page)
            statuses = [r.get("status", 0) for r in requests]
            revalidated += statuses.count(304)
            conditional = sum(1 for r in requests if any(
                k.lower() in ("if-none-match", "if-modified-since") for k in r.get("sent", {})))
            print("   %-40s %3d requests, %d conditional, statuses %s" % (
                page, len(requests), conditional,
                dict((s, statuses.count(s)) for s in sorted(set(statuses)))))
            for r in requests:
                if "failed" in r or r.get("status", 0) >= 400:
                    failures.append("revisit %s: %s %s" % (page, r["url"], r.get("failed", r.get("status"))))
                elif r.get("status") == 200 and r.get("sent") and r["url"].endswith((".css", ".js", ".png")):
                    failures.append("revisit downloaded again: " + r["url"])
        if revalidated == 0:
            failures.append("no 304 on the revisit")

        print("\n3. media seek")
        loaded = visit(tools, base + "media/index.htm")
        seek = tools.call("Runtime.evaluate", awaitPromise=True, returnByValue=True, expression="""
            new Promise((done, fail) => {
              const a = document.querySelector('audio');
              const go = () => { a.addEventListener('seeked', () => done(a.currentTime), {once: true});
                                 a.currentTime = 55; };
              a.addEventListener('error', () => fail('media error ' + (a.error && a.error.code)));
              if (a.readyState >= 1) go(); else a.addEventListener('loadedmetadata', go, {once: true});
              setTimeout(() => fail('no seek within 20 s'), 20000);
            })""")
        media_requests = [r for r in loaded + requests_of(tools.drain(1.5))
                          if r["url"].endswith("clip.wav")]
        if "exceptionDetails" in seek:
            failures.append("seek failed: %s" % seek["exceptionDetails"])
        else:
            print("   seeked to %.1f s" % seek["result"]["value"])
        partial = [r for r in media_requests if r.get("status") == 206]
        for r in media_requests:
            sent = {k.lower(): v for k, v in r.get("sent", {}).items()}
            print("   clip.wav: Range %-22s%s -> %s %s" % (
                sent.get("range", "-"), " (conditional)" if "if-none-match" in sent or "if-range" in sent else "",
                r.get("status"),
                r.get("headers", {}).get("Content-Range", r.get("headers", {}).get("content-range", ""))))
        if not any(not (r.get("headers", {}).get("Content-Range", "") or
                        r.get("headers", {}).get("content-range", "")).startswith("bytes 0-")
                   for r in partial):
            failures.append("no 206 answer for a range past the start of the clip")
    finally:
        stop(chromium, program, work)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
