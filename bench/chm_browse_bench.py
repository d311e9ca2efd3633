#!/usr/bin/env python3
"""Reading a help file through the running program: the Python documentation
(Debian python3.11-doc) compiled into a help file by chmcmd, served by
`volnix python.chm` over HTTP, against one whole `extract_chmLib` (Debian
libchm-bin) of the same file in the same run.

    chm_browse_bench.py [BUILD_FOLDER] [REQUESTS] [SEED] [HELP_FILE]

Prints the time to the start page (the listing, the contents and the
default topic), REQUESTS (default 100) pages in a random order, cold (their
total and the median page), and their totals over the whole extraction. A given HELP_FILE is used as it is
instead of compiling one (about a minute).
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))
from python_chm import make_python_chm  # noqa: E402
from startpage_bench import Volnix, volnix_round  # noqa: E402


def whole_extraction(chm, work):
    folder = tempfile.mkdtemp(dir=work)
    start = time.perf_counter()
    subprocess.run(["extract_chmLib", chm, folder], check=True, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    shutil.rmtree(folder)
    return elapsed * 1000


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    requests = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    with tempfile.TemporaryDirectory(prefix="volnix-chm-browse-") as work:
        if len(sys.argv) > 4:
            chm = sys.argv[4]
            source = "/usr/share/doc/python3.11/html"
        else:
            chm, source = make_python_chm(work)
        pages = sorted(os.path.relpath(os.path.join(folder, name), source)
                       for folder, _, names in os.walk(source) for name in names
                       if name.endswith(".html"))
        cold = rng.sample(pages, requests)
        unpack = whole_extraction(chm, work)
        startup, times, _ = volnix_round(Volnix(build, work), chm, cold)
        total = sum(times) * 1000
        print(f"{os.path.basename(chm)}: {os.path.getsize(chm) / 1e6:.1f} MB, {len(pages)} pages; "
              f"{requests} cold pages in a random order")
        # The median page, steadier than the total on a busy machine.
        median = statistics.median(times) * 1000
        print(f'{"extract_chmLib ms":>18} {"start ms":>9} {"pages ms":>9} {"median page ms":>15} '
              f'{"pages/extract":>14} {"(start+pages)/extract":>22}')
        print(f"{unpack:18.1f} {startup * 1000:9.1f} {total:9.1f} {median:15.2f} "
              f"{total / unpack:14.2f} {(startup * 1000 + total) / unpack:22.2f}")


if __name__ == "__main__":
    main()
