#!/usr/bin/env python3
"""Slow clients against the program's HTTP server: connections that trickle
their request (one header line every --interval seconds, or with --bytes one
byte) are held open, spread over 127.0.0.1 and [::1], while a normal client
fetches a 20 KB page on each address in turn; its latency is compared with the
same client in a run without slow clients. With --before REV the server of
that revision is measured in the same run as a peer (built from `git archive`,
nothing else is touched).

    bench/slow_clients_bench.py [--slow 1020] [--seconds 30] [--reconnect]
                                [--interval 10] [--bytes] [--before main]

The figure of the issue on bounded threads: 4,000 connections trickling one
byte every 3 s, reconnecting when closed:

    bench/slow_clients_bench.py --slow 4000 --interval 3 --bytes --reconnect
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
    env = dict(os.environ)
    if shutil.which("ccache"):
        env.update(CMAKE_CXX_COMPILER_LAUNCHER="ccache", CMAKE_C_COMPILER_LAUNCHER="ccache")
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


def addresses():
    """The loopback addresses the server listens on here."""
    found = ["127.0.0.1"]
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        found.append("::1")
    except OSError:
        pass
    return found


def fetch(port, timeout=30.0, host="127.0.0.1"):
    """One GET of the page on a new connection; its latency, or None."""
    start = time.monotonic()
    try:
        with socket.create_connection((host, port), timeout=timeout) as s:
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
    """Connections that trickle a request's headers, one line (or one byte)
    every interval, spread over the addresses."""

    REQUEST = b"GET /page.htm HTTP/1.1\r\nHost: localhost\r\n" + b"X-Slow: 1\r\n" * 10000

    def __init__(self, port, count, interval, reconnect, hosts, single_bytes=False):
        self.port, self.count, self.interval, self.reconnect = port, count, interval, reconnect
        self.hosts, self.single_bytes = hosts, single_bytes
        self.stop = threading.Event()
        self.selector = selectors.DefaultSelector()
        self.open = 0
        self.dropped = 0
        self.refused = 0
        self.connects = 0
        self.thread = threading.Thread(target=self.run, daemon=True)

    def connect(self):
        host = self.hosts[self.connects % len(self.hosts)]
        self.connects += 1
        s = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
        s.setblocking(False)
        s.connect_ex((host, self.port))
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
                    if self.single_bytes:
                        line = self.REQUEST[state[1]:state[1] + 1]
                    else:
                        line = b"GET /page.htm HTTP/1.1\r\n" if state[1] == 0 else b"X-Slow-%d: 1\r\n" % state[1]
                    try:
                        key.fileobj.send(line)
                        state[0], state[1] = now, state[1] + 1
                    except OSError:
                        if state[1] == 0:
                            self.refused += 1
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


def measure(port, seconds, hosts):
    """Fetches on each address in turn; per address, latencies and failures."""
    results = {host: ([], 0) for host in hosts}
    end = time.monotonic() + seconds
    turn = 0
    while time.monotonic() < end:
        host = hosts[turn % len(hosts)]
        turn += 1
        latency = fetch(port, host=host)
        latencies, failures = results[host]
        if latency is None:
            results[host] = (latencies, failures + 1)
            time.sleep(0.05)
        else:
            latencies.append(latency)
    return results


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
        hosts = addresses()
        quiet = measure(port, args.seconds, hosts)
        slow = SlowClients(port, args.slow, args.interval, args.reconnect, hosts, args.bytes)
        slow.start()
        time.sleep(3)  # every slow client has connected and begun its request
        loaded = measure(port, args.seconds, hosts)
        held = slow.open
        threads = len(os.listdir("/proc/%d/task" % server.pid))
        slow.finish()
        kind = "bytes" if args.bytes else "lines"
        for host in hosts:
            print("%s [%s], without slow clients: %s" % (name, host, summary(*quiet[host])))
            print("%s [%s], with %d slow clients (%s every %g s%s): %s" % (
                name, host, args.slow, kind, args.interval,
                ", reconnecting" if args.reconnect else "", summary(*loaded[host])))
            if quiet[host][0] and loaded[host][0]:
                print("%s [%s]: median latency ratio with/without slow clients %.2f" % (
                    name, host,
                    statistics.median(loaded[host][0]) / statistics.median(quiet[host][0])))
        print("%s: slow connections open at the end %d, closed by the server %d, refused %d, "
              "server threads under load %d" % (name, held, slow.dropped, slow.refused, threads))
    finally:
        server.terminate()
        server.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--slow", type=int, default=1020)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--reconnect", action="store_true",
                        help="slow clients open a new connection whenever one is closed")
    parser.add_argument("--interval", type=float, default=10.0,
                        help="seconds between a slow client's sends")
    parser.add_argument("--bytes", action="store_true",
                        help="slow clients send one byte at a time instead of a header line")
    parser.add_argument("--before", help="also measure the server of this revision")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 2 * args.slow + 256)), hard))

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
