#!/usr/bin/env python3
"""The program's memory against its budget, through the running program:

- rust: the Rust documentation (Debian rust-doc) as one solid 7z, 100 random
  pages, then idle;
- six formats: the Python documentation (Debian python3.11-doc) as solid 7z,
  tar.gz, tar.xz, tar.bz2, cab and a zip, all open in one instance, 100
  random pages over them, then idle;
- many: a tar.xz of 300,000 empty entries: the time to open it (to its start
  page's address) and what its listing adds to RSS, against `bsdtar -tf` of
  the same archive (time and peak RSS) and the decoding of its headers alone
  (`xz -dc`); goals: open <= 0.5 s, <= 64 MB added.

For each: RSS of the program serving nothing, after the archives were listed
(start-up + listings, and for solid archives what their listing decoded and
kept), right after browsing, its peak (VmHWM) over the whole run, and IDLE
seconds after the search indexes were complete (the indexer decodes as
requests do); the goals are peak <= budget + 64 MiB and idle <= start-up +
listings + 32 MiB. Each run is made three times, as the program sets the allocator up
(one arena), with MALLOC_ARENA_MAX=2 and with 16 (glibc's default on two
cores), so that the arena limit is measured in the same run; each indexes its
archives afresh (an index cache of its own).

    cd bench && python3 memory_bench.py ../build-rel [IDLE_SECONDS] [REQUESTS] [many]

With "many" last, only the 300,000-entry run.
"""
import os
import random
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.parse

from solid_browse_bench import make_archives
from startpage_bench import Volnix, fetch, fetch_when_up, free_port, stop, wait_until_indexed

RUST = "/usr/share/doc/rust-doc/html"
MIB = 1024 * 1024


def status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return 0


def hand_over(volnix, archive, env):
    """Opens one more archive in the running instance; its start page's URL."""
    if os.path.exists(volnix.record):
        os.remove(volnix.record)
    subprocess.run([os.path.join(volnix.folder, "volnix"), archive], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return volnix.start_page_url(time.monotonic() + 300)


def run(volnix, archives, pages, requests, idle, arenas, rng):
    port = free_port()
    # Root's runs read their settings from the config folder, a user's copy
    # of the program from beside it.
    config = os.path.join(volnix.runtime, "config")
    os.makedirs(config, exist_ok=True)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=volnix.runtime,
               XDG_CONFIG_HOME=config, XDG_CACHE_HOME=tempfile.mkdtemp(dir=volnix.runtime))
    if arenas:
        env["MALLOC_ARENA_MAX"] = str(arenas)
    settings_folder = config if os.geteuid() == 0 else volnix.folder
    with open(os.path.join(settings_folder, "volnix.ini"), "w") as f:
        f.write("[MainConfig]\nPortNo=%d\nBrowserPath=%s\nFullPathUrl=0\n"
                "ShowFormAtStart=0\nShowFormHasParam=0\nInformIndexNotFound=0\n" % (port, volnix.browser))
    process = subprocess.Popen([os.path.join(volnix.folder, "volnix")], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        fetch_when_up("http://127.0.0.1:%d/" % port, time.monotonic() + 60)
        time.sleep(1)
        start = status(process.pid, "VmRSS")
        prefixes = []
        open_times = []
        for archive in archives:
            begin = time.perf_counter()
            url = hand_over(volnix, archive, env)
            open_times.append(time.perf_counter() - begin)
            base = url.split("/", 3)
            prefixes.append("/".join(base[:3]) + "/" + base[3].split("/", 1)[0] + "/")
        listed = status(process.pid, "VmRSS")
        for _ in range(requests if pages else 0):
            k = rng.randrange(len(archives))
            fetch(prefixes[k] + urllib.parse.quote(rng.choice(pages[k]), safe="/"))
        busy = status(process.pid, "VmRSS")
        indexed = wait_until_indexed("http://127.0.0.1:%d/" % port) if pages else 0
        time.sleep(idle if pages else 0)
        rest = status(process.pid, "VmRSS")
        peak = status(process.pid, "VmHWM")
        return start, listed, busy, peak, rest, open_times, indexed
    finally:
        stop(process)


def report(name, budget, figures):
    start, listed, busy, peak, rest, open_times, indexed = figures
    print("%-22s start %5.0f  listed %5.0f  busy %5.0f  peak %5.0f  idle %5.0f MiB;"
          " open %s s; indexed %.0f s after browsing" %
          (name, start / MIB, listed / MIB, busy / MIB, peak / MIB, rest / MIB,
           ", ".join("%.2f" % t for t in open_times), indexed))
    # Listing a solid archive decodes it and keeps what fits of its entries,
    # so "listed" may hold decoded entries too: idleness is measured against
    # start-up, listings included.
    print("%-22s peak - budget %+5.0f MiB (goal <= +64), idle - start-up %+5.0f MiB"
          " (listings included; goal <= listings + 32), after listing %+5.0f MiB" %
          ("", (peak - budget) / MIB, (rest - start) / MIB, (listed - start) / MIB))


def html_of(names):
    return [n for n in names if n.endswith(".html")]


def make_many(path, count=300000):
    with tarfile.open(path, "w:xz", format=tarfile.GNU_FORMAT) as t:
        t.addfile(tarfile.TarInfo("index.html"))
        for i in range(count - 1):
            info = tarfile.TarInfo("docs/d%03d/page%06d.html" % (i // 1000, i))
            info.mtime = 1700000000
            t.addfile(info)


def peer_run(command, work):
    """Seconds and peak RSS (bytes) of one run of a command, by GNU time."""
    figures = os.path.join(work, "time.txt")
    subprocess.run(["/usr/bin/time", "-o", figures, "-f", "%e %M", "sh", "-c", command],
                   check=True, stdout=subprocess.DEVNULL)
    with open(figures) as f:
        seconds, kib = f.read().split()[-2:]
    return float(seconds), int(kib) * 1024


def report_many(label, figures, peers):
    start, listed, _, _, _, open_times, _ = figures
    added = listed - start
    opened = min(open_times)
    (bsdtar_s, bsdtar_peak), (xz_s, _) = peers
    print("%-22s open %.2f s (goal <= 0.50), RSS added %.0f MB (goal <= 64);"
          " bsdtar -tf %.2f s, peak %.0f MB; xz -dc %.2f s" %
          (label, opened, added / 1e6, bsdtar_s, bsdtar_peak / 1e6, xz_s))
    print("%-22s open / bsdtar %.2f, open / xz -dc %.1f, RSS added / bsdtar peak %.2f" %
          ("", opened / bsdtar_s, opened / xz_s, added / bsdtar_peak if bsdtar_peak else 0))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "../build-rel"
    idle = float(sys.argv[2]) if len(sys.argv) > 2 else 120
    requests = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    only_many = len(sys.argv) > 4 and sys.argv[4] == "many"
    budget = int(os.environ.get("VOLNIX_MEMORY_BUDGET_MIB", "256")) * MIB
    with tempfile.TemporaryDirectory(prefix="volnix-memory-") as work:
        volnix = Volnix(build, work)
        runs = []
        if only_many:
            pass
        elif os.path.isdir(RUST):
            rust = os.path.join(work, "rust.7z")
            subprocess.run("7zz a -bso0 -bsp0 %s ." % rust, shell=True, cwd=RUST, check=True)
            names = [os.path.relpath(os.path.join(d, f), RUST)
                     for d, _, files in os.walk(RUST) for f in files]
            runs.append(("rust 7z", [rust], [html_of(names)]))
        else:
            print("no %s: install rust-doc for the rust run" % RUST)
        if not only_many:
            names = make_archives(work)
            six = [os.path.join(work, n)
                   for n in ("p.7z", "p.tar.gz", "p.tar.xz", "p.tar.bz2", "p.cab", "p.zip")]
            runs.append(("six formats", six, [html_of(names)] * len(six)))
        many = os.path.join(work, "many.tar.xz")
        make_many(many)
        runs.append(("300,000 entries", [many], None))
        peers = [peer_run("bsdtar -tf %s" % many, work), peer_run("xz -dc %s | wc -c" % many, work)]
        for name, archives, pages in runs:
            for arenas in (None, 2, 16):
                label = "%s%s" % (name, "" if arenas is None else ", %d arenas" % arenas)
                figures = run(volnix, archives, pages, requests, idle, arenas, random.Random(1))
                report(label, budget, figures)
                if pages is None:
                    report_many(label, figures, peers)


if __name__ == "__main__":
    main()
