#!/usr/bin/env python3
"""Time from starting `volnix docs.zip` to the start page received, against
unpacking the whole archive with bsdtar and serving it with
`python3 -m http.server`, in the same run; then the median time of a cold
request (entry not yet unpacked) and of a warm one.

The documentation set is the Debian package python3.11-doc, zipped, packed
with jlha and 7-zipped here. Usage:
    bench/startpage_bench.py [build folder] [rounds] [kinds]
(build folder default: build; rounds default: 3; kinds: a comma-separated
choice of zip, lzh and 7z, default all three)."""

import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

DOCS = "/usr/share/doc/python3.11/html"
SAMPLE = 40  # entries per cold/warm measurement


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(url, timeout=30):
    with urllib.request.urlopen(url, timeout=timeout) as response:
        return response.read()


def fetch_when_up(url, deadline):
    while True:
        try:
            return fetch(url)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.002)


def wait_until_indexed(root, limit=1800):
    """Seconds until every open archive's search index is complete (the
    root page says so): the indexer decodes too, so idleness starts then."""
    begin = time.monotonic()
    while time.monotonic() - begin < limit:
        page = fetch(root).decode("utf-8", "replace")
        if "索引を作成中" not in page and "索引の作成を待っています" not in page:
            return time.monotonic() - begin
        time.sleep(1)
    raise RuntimeError("indexing did not end within %d s" % limit)


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def make_archives(work, kinds):
    tree = os.path.join(work, "tree")
    shutil.copytree(DOCS, tree, symlinks=False)  # the package links a few scripts
    names = []
    for folder, _, files in os.walk(tree):
        names += [os.path.relpath(os.path.join(folder, f), tree) for f in files]
    makers = {
        "zip": lambda path: ["zip", "-qr", path, "."],
        # jlha given "." would store "./" prefixes; the plain names are what
        # an LZH of a documentation set holds.
        "lzh": lambda path: ["jlha", "a", path] + sorted(names),
        "7z": lambda path: ["7zz", "a", "-bd", "-y", path, "."],
    }
    archives = {}
    for kind in kinds:
        path = os.path.join(work, "docs." + kind)
        subprocess.run(makers[kind](path), cwd=tree, check=True, stdout=subprocess.DEVNULL)
        archives[kind] = path
    return tree, sorted(names), archives


class Volnix:
    """The program copied with its archiver libraries into a folder of its own,
    so that its settings file, instance lock and working folder are private."""

    def __init__(self, build, work):
        self.folder = os.path.join(work, "prog")
        os.makedirs(self.folder)
        binary = os.path.join(build, "bin")
        for name in os.listdir(binary):
            if name == "volnix" or name.endswith((".dll", ".so")):
                shutil.copy2(os.path.join(binary, name), self.folder)
        self.runtime = os.path.join(work, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.record = os.path.join(work, "browser.log")
        self.browser = os.path.join(work, "browser.sh")
        with open(self.browser, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.record)
        os.chmod(self.browser, 0o755)

    def start(self, archive, port, full_path=True):
        # Root's runs read their settings from the config folder, a user's
        # copy of the program from beside it.
        config = os.path.join(self.runtime, "config")
        os.makedirs(config, exist_ok=True)
        settings_folder = config if os.geteuid() == 0 else self.folder
        with open(os.path.join(settings_folder, "volnix.ini"), "w") as f:
            f.write("[MainConfig]\nPortNo=%d\nBrowserPath=%s\nFullPathUrl=%d\n"
                    "ShowFormAtStart=0\nShowFormHasParam=0\nInformIndexNotFound=0\n" % (
                        port, self.browser, int(full_path)))
        if os.path.exists(self.record):
            os.remove(self.record)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=self.runtime,
                   XDG_CONFIG_HOME=config)
        # In its own folder, where its error log stays.
        return subprocess.Popen([os.path.join(self.folder, "volnix"), archive], env=env,
                                cwd=self.folder, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def start_page_url(self, deadline):
        while time.monotonic() < deadline:
            if os.path.exists(self.record):
                with open(self.record) as f:
                    url = f.readline().strip()
                if url:
                    return url
            time.sleep(0.001)
        raise TimeoutError("the browser was never started")


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def volnix_round(volnix, archive, sample):
    """Start-up to start page, then cold and warm request times."""
    port = free_port()
    start = time.perf_counter()
    process = volnix.start(archive, port)
    try:
        deadline = time.monotonic() + 120
        url = volnix.start_page_url(deadline)
        fetch_when_up(url, deadline)
        startup = time.perf_counter() - start
        base = url.split("/", 3)
        prefix = "/".join(base[:3]) + "/" + base[3].split("/", 1)[0] + "/"
        quote = lambda name: urllib.parse.quote(name, safe="/")
        cold = [timed(lambda: fetch(prefix + quote(n))) for n in sample]
        warm = [timed(lambda: fetch(prefix + quote(n))) for n in sample]
        return startup, cold, warm
    finally:
        stop(process)


def peer_round(archive, work, sample):
    """bsdtar unpacks the whole archive, python's http.server serves it."""
    port = free_port()
    target = tempfile.mkdtemp(dir=work)
    start = time.perf_counter()
    subprocess.run(["bsdtar", "-xf", archive, "-C", target], check=True)
    server = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                               "--directory", target, str(port)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        fetch_when_up("http://127.0.0.1:%d/index.html" % port, time.monotonic() + 120)
        startup = time.perf_counter() - start
        base = "http://127.0.0.1:%d/" % port
        requests = [timed(lambda: fetch(base + urllib.parse.quote(n))) for n in sample]
        return startup, requests
    finally:
        stop(server)
        shutil.rmtree(target)


def ms(seconds):
    return "%8.1f ms" % (seconds * 1000)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    kinds = sys.argv[3].split(",") if len(sys.argv) > 3 else ["zip", "lzh", "7z"]
    if not os.path.isdir(DOCS):
        sys.exit("python3.11-doc is not installed (tools/install-deps.sh)")
    with tempfile.TemporaryDirectory(prefix="volnix-bench-") as work:
        tree, names, archives = make_archives(work, kinds)
        html = [n for n in names if n.endswith(".html") and n != "index.html"]
        volnix = Volnix(build, work)
        print("documentation set: %d files, %.1f MB" % (
            len(names), sum(os.path.getsize(os.path.join(tree, n)) for n in names) / 1e6))
        for kind, archive in archives.items():
            print("\n%s (%.1f MB), %d rounds, %d requests per median" % (
                os.path.basename(archive), os.path.getsize(archive) / 1e6, rounds, SAMPLE))
            v_start, v_cold, v_warm, p_start, p_req = [], [], [], [], []
            for r in range(rounds):
                sample = random.Random(r).sample(html, SAMPLE)
                startup, cold, warm = volnix_round(volnix, archive, sample)
                v_start.append(startup)
                v_cold += cold
                v_warm += warm
                startup, requests = peer_round(archive, work, sample)
                p_start.append(startup)
                p_req += requests
            vs, ps = statistics.median(v_start), statistics.median(p_start)
            print("  start to start page  volnix %s   bsdtar+http.server %s   ratio %.2fx" % (
                ms(vs), ms(ps), ps / vs))
            vc, vw, pr = statistics.median(v_cold), statistics.median(v_warm), statistics.median(p_req)
            print("  request median       volnix cold %s   warm %s   http.server %s" % (
                ms(vc), ms(vw), ms(pr)))
            print("  cold/warm %.1fx   warm vs http.server %.2fx" % (vc / vw, pr / vw))


if __name__ == "__main__":
    main()
