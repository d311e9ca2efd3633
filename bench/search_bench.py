#!/usr/bin/env python3
"""Full-text indexing and search against one whole `bsdtar -xf` in the same run.

    search_bench.py [BUILD_FOLDER] [--large rust|postgresql]

BUILD_FOLDER (default build-bench) is a Release build configured with
-DVOLNIX_BENCH=ON: its bin/index-run, the archiver libraries and the program.
Archives: the Python documentation (Debian python3.11-doc) as zip and 7z, and
a large set zipped (postgresql-doc-15 by default, rust-doc with --large rust).

For each archive, with an empty index cache: the indexing time (wall and CPU)
against the unpack (goal: 1.5x for zip, 2x for 7z), the index size against
the archive size, the median and 95th percentile of 50 queries (goal for the
large set: p95 <= 50 ms) and the indexer's peak resident set. Then, for the
Python zip through the running program: the median latency of 40 cold pages
while the archive is being indexed against 40 others once it is done (goal:
<= 2x).

The indexer runs at idle priority: on a machine that is busy with other work
its wall time grows, its CPU time does not; both are printed, and the CPU
time of its busiest thread ("path s"): the wall time indexing takes when each
of its threads has a core to itself, compared with the unpack ("path/unpack").
"""
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

from startpage_bench import Volnix, fetch, fetch_when_up, free_port, stop

BENCH = os.path.dirname(os.path.abspath(__file__))
SETS = {
    "python": "/usr/share/doc/python3.11/html",
    "postgresql": "/usr/share/doc/postgresql-doc-15/html",
    "rust": "/usr/share/doc/rust-doc/html",
}
QUERIES = os.path.join(BENCH, "search_queries.txt")


def sh(command, cwd):
    subprocess.run(command, cwd=cwd, shell=True, check=True, stdout=subprocess.DEVNULL)


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed_run(command):
    """Wall and CPU seconds of a child, and its standard output."""
    cpu = children_cpu()
    start = time.perf_counter()
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return time.perf_counter() - start, children_cpu() - cpu, out


def unpack(archive, work):
    folder = tempfile.mkdtemp(dir=work)
    wall, cpu, _ = timed_run(["bsdtar", "-xf", archive, "-C", folder])
    shutil.rmtree(folder)
    return wall, cpu


def index(build, archive, work):
    cache = tempfile.mkdtemp(dir=work)
    env_tmp = dict(os.environ, TMPDIR=work, XDG_RUNTIME_DIR="")
    cpu = children_cpu()
    start = time.perf_counter()
    out = subprocess.run([os.path.join(build, "bin", "index-run"), archive, cache, QUERIES],
                         check=True, capture_output=True, text=True, env=env_tmp).stdout
    wall = time.perf_counter() - start
    cpu = children_cpu() - cpu
    values = {"busiest_thread_ms": 0.0}
    queries = []
    for line in out.splitlines():
        key, *value = line.split()
        if key == "query_ms":
            queries.append(float(value[0]))
        elif key == "thread_cpu_ms":
            values["busiest_thread_ms"] = max(values["busiest_thread_ms"], float(value[1]))
        else:
            values[key] = float(value[0])
    shutil.rmtree(cache)
    return values, queries, cpu


def page_latency(build, archive, work, names):
    """Median cold page latency while indexing runs, and once it is done."""
    volnix = Volnix(build, work)
    port = free_port()
    cache = tempfile.mkdtemp(dir=work)
    os.environ["XDG_CACHE_HOME"] = cache
    process = volnix.start(archive, port)
    try:
        deadline = time.monotonic() + 120
        start_url = volnix.start_page_url(deadline)
        fetch_when_up(start_url, deadline)
        base = start_url.split("/", 3)
        prefix = "/".join(base[:3]) + "/" + base[3].split("/", 1)[0] + "/"
        root = "/".join(base[:3]) + "/"
        pages = random.Random(1).sample(names, 80)

        def state():
            return fetch(root).decode("utf-8", "replace")

        def timed_fetch(name):
            start = time.perf_counter()
            fetch(prefix + urllib.request.quote(name))
            return time.perf_counter() - start

        while "索引を作成中" not in state():
            if time.monotonic() > deadline:
                raise TimeoutError("indexing never started")
            time.sleep(0.01)
        during = []
        for name in pages[:40]:
            if "索引を作成中" not in state():
                break
            during.append(timed_fetch(name))
        while "検索できます" not in state():
            time.sleep(0.1)
        idle = [timed_fetch(name) for name in pages[40:40 + max(len(during), 1)]]
        return statistics.median(during) * 1000 if during else None, statistics.median(idle) * 1000, len(during)
    finally:
        stop(process)
        del os.environ["XDG_CACHE_HOME"]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = os.path.abspath(args[0] if args else "build-bench")
    large = "rust" if "--large" in sys.argv and sys.argv[sys.argv.index("--large") + 1] == "rust" else "postgresql"
    with tempfile.TemporaryDirectory(prefix="volnix-search-bench-") as work:
        archives = []
        for name, kind in (("python", "zip"), ("python", "7z"), (large, "zip")):
            archive = os.path.join(work, f"{name}-docs.{kind}")
            tree = SETS[name]
            if kind == "zip":
                sh(f"zip -q -r -X {archive} .", tree)
            else:
                sh(f"7zz a -bso0 -bsp0 {archive} .", tree)
            archives.append((archive, {"zip": 1.5, "7z": 2.0}[kind]))
        print(f'{"archive":22} {"MB":>6} {"unpack s":>9} {"index s":>8} {"cpu s":>7} {"path s":>7} '
              f'{"wall/unpack":>12} {"path/unpack":>12} {"goal":>5} {"pages":>6} {"index/arch":>11} '
              f'{"q med ms":>9} {"q p95 ms":>9} {"rss MiB":>8}')
        for archive, goal in archives:
            unpack_wall, _ = unpack(archive, work)
            values, queries, cpu = index(build, archive, work)
            queries.sort()
            size = os.path.getsize(archive)
            path = values["busiest_thread_ms"] / 1000
            print(f"{os.path.basename(archive):22} {size / 2**20:6.1f} {unpack_wall:9.2f} "
                  f"{values['index_ms'] / 1000:8.2f} {cpu:7.2f} {path:7.2f} "
                  f"{values['index_ms'] / 1000 / unpack_wall:12.1f} {path / unpack_wall:12.1f} "
                  f"{goal:5.1f} {int(values['pages']):6} {values['index_bytes'] / size:11.2f} "
                  f"{statistics.median(queries):9.2f} {queries[int(len(queries) * 0.95) - 1]:9.2f} "
                  f"{values['peak_rss_kib'] / 1024:8.1f}")
        tree = SETS["python"]
        names = sorted(os.path.relpath(os.path.join(d, f), tree)
                       for d, _, files in os.walk(tree) for f in files if f.endswith(".html"))
        during, idle, count = page_latency(build, archives[0][0], work, names)
        if during is None:
            print("page latency: indexing ended before a page could be timed")
        else:
            print(f"page latency, median of {count} cold pages: during indexing {during:.1f} ms, "
                  f"idle {idle:.1f} ms, ratio {during / idle:.2f} (goal 2)")


if __name__ == "__main__":
    main()
