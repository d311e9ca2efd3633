#!/usr/bin/env python3
"""Slow clients against the program's HTTP server: connections that send one
header line every 10 s are held open while a normal client fetches a 20 KB
page; its latency is compared with the same client in a run without slow
clients. With --before REV the server of that revision is measured in the same
run as a peer (built from `git archive`, nothing else is touched).

    bench/slow_clients_bench.py [--slow 1020] [--seconds 30] [--reconnect]
                                [--before main]
"""
import argparse
import os
import resource
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(source, build_dir):
    env = dict(os.environ, CMAKE_CXX_COMPILER_LAUNCHER="ccache", CMAKE_C_COMPILER_LAUNCHER="ccache")
    subprocess.run(["cmake", "-S", source, "-B", build_dir, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DVOLNIX_BENCH=ON", "-DBUILD_TESTING=OFF",
                    "-DCMAKE_C_COMPILER=clang-14", "-DCMAKE_CXX_COMPILER=clang++-14"],
                   check=True, stdout=subprocess.DEVNULL, env=env)
    subprocess.run(["cmake", "--build", build_dir, "-j2", "--target", "volnix_http_serve"],
                   check=True, stdout=subprocess.DEVNULL, env=env)
    return os.path.join(build_dir, "bin", "volnix_http_serve")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(port, timeout=30.0):
    """One GET of the page on a new connection; its latency, or None."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(b"GET /page.htm HTTP/1.1\r\nHost: localhost\r\n\r\n")
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        if not data.startswith(b"HTTP/1.1 200") or len(data) < 20 * 1024:
            return None
        return time.monotonic() - start
    except OSError:
        return None


class SlowClients:
    """Connections that trickle a request's headers, one line every interval."""

    def __init__(self, port, count, interval, reconnect):
        self.port, self.count, self.interval, self.reconnect = port, count, interval, reconnect
        self.stop = threading.Event()
        self.selector = selectors.DefaultSelector()
        self.open = 0
        self.dropped = 0
        self.thread = threading.Thread(target=self.run, daemon=True)

    def connect(self):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", self.port))
        self.selector.register(s, selectors.EVENT_READ, [time.monotonic(), 0])
        self.open += 1

    def run(self):
        for _ in range(self.count):
            self.connect()
        while not self.stop.is_set():
            now = time.monotonic()
            for key in list(self.selector.get_map().values()):
                state = key.data
                if now - state[0] >= (0.5 if state[1] == 0 else self.interval):
                    line = b"GET /page.htm HTTP/1.1\r\n" if state[1] == 0 else b"X-Slow-%d: 1\r\n" % state[1]
                    try:
                        key.fileobj.send(line)
                        state[0], state[1] = now, state[1] + 1
                    except OSError:
                        self.close(key.fileobj)
            for key, _ in self.selector.select(timeout=0.2):
                try:
                    if key.fileobj.recv(4096):
                        continue
                except OSError:
                    pass
                self.close(key.fileobj)

    def close(self, s):
        self.selector.unregister(s)
        s.close()
        self.open -= 1
        self.dropped += 1
        if self.reconnect and not self.stop.is_set():
            self.connect()

    def start(self):
        self.thread.start()

    def finish(self):
        self.stop.set()
        self.thread.join()
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()


def measure(port, seconds):
    latencies, failures = [], 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        latency = fetch(port)
        if latency is None:
            failures += 1
            time.sleep(0.05)
        else:
            latencies.append(latency)
    return latencies, failures


def summary(latencies, failures):
    if not latencies:
        return "no page served, %d failures" % failures
    ordered = sorted(latencies)
    p95 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.95))]
    return "%5d pages, median %7.2f ms, p95 %8.2f ms, max %8.2f ms, %d failures" % (
        len(latencies), statistics.median(ordered) * 1e3, p95 * 1e3, ordered[-1] * 1e3, failures)


def bench(name, program, root, args):
    port = free_port()
    server = subprocess.Popen([program, root, str(port)], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, cwd=os.path.dirname(root))
    try:
        for _ in range(100):
            if fetch(port, 1.0) is not None:
                break
            time.sleep(0.1)
        quiet = measure(port, args.seconds)
        slow = SlowClients(port, args.slow, 10.0, args.reconnect)
        slow.start()
        time.sleep(3)  # every slow client has connected and begun its request
        loaded = measure(port, args.seconds)
        held = slow.open
        slow.finish()
        print("%s, without slow clients: %s" % (name, summary(*quiet)))
        print("%s, with %d slow clients%s: %s" % (
            name, args.slow, " (reconnecting)" if args.reconnect else "", summary(*loaded)))
        print("%s: slow connections still open at the end %d, closed by the server %d" % (
            name, held, slow.dropped))
        if quiet[0] and loaded[0]:
            print("%s: median latency ratio with/without slow clients %.2f" % (
                name, statistics.median(loaded[0]) / statistics.median(quiet[0])))
    finally:
        server.terminate()
        server.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--slow", type=int, default=1020)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--reconnect", action="store_true",
                        help="slow clients open a new connection whenever one is closed")
    parser.add_argument("--before", help="also measure the server of this revision")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, args.slow + 256)), hard))

    work = tempfile.mkdtemp(prefix="volnix-slow-bench.")
    try:
        root = os.path.join(work, "root")
        os.makedirs(root, mode=0o700)
        with open(os.path.join(root, "page.htm"), "wb") as f:
            f.write(os.urandom(20 * 1024))
        servers = [("current", build(REPO, os.path.join(REPO, "build-bench")))]
        if args.before:
            source = os.path.join(work, "before")
            os.makedirs(source)
            subprocess.run("git -C %s archive %s | tar -x -C %s" % (REPO, args.before, source),
                           shell=True, check=True)
            servers.append((args.before, build(source, os.path.join(work, "before-build"))))
        for name, program in servers:
            bench(name, program, root, args)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
