#!/usr/bin/env python3
"""Browsing solid archives through the running program: the Python
documentation (Debian python3.11-doc) as zip, 7z, tar.gz, tar.bz2 and cab
(the suffixes the program opens), served by `volnix ARCHIVE` over HTTP,
against one whole `bsdtar -xf` of the same archive in the same run.

    program_browse_bench.py [BUILD_FOLDER] [REQUESTS] [SEED]

For each format: the time to the start page (the listing and the first
page); REQUESTS (default 100) pages in a random order, cold, and their total
over one whole unpack, without and with the start; the median
latency of a page right after the one before it in the archive (20 pairs in
archive order, a fresh start), against the same figure for zip.
"""
import os
import random
import statistics
import sys
import tempfile

from solid_browse_bench import make_archives, whole_unpack
from startpage_bench import Volnix, volnix_round


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    requests = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    with tempfile.TemporaryDirectory(prefix="volnix-program-browse-") as work:
        names = make_archives(work)
        # What the program opens; .tar.xz waits for its suffix to be known.
        archives = [os.path.join(work, n) for n in ("p.zip", "p.7z", "p.tar.gz", "p.tar.bz2", "p.cab")]
        html = [n for n in names if n.endswith(".html") and n != "index.html"]
        cold = rng.sample(html, requests)
        starts = sorted(rng.sample(range(len(names) - 1), 20))
        pairs = [n for k in starts for n in (names[k], names[k + 1])]
        volnix = Volnix(build, work)
        print(f"{len(names)} files; {requests} cold pages in a random order")
        print(f'{"format":13} {"unpack ms":>10} {"start ms":>9} {"pages ms":>9} {"pages/unpack":>13} '
              f'{"(start+pages)/unpack":>21} {"adjacent ms":>12} {"adj/zip":>8}')
        zip_adjacent = None
        for archive in archives:
            unpack = whole_unpack(archive, work)
            # The warm half of each round is not reported.
            startup, times, _ = volnix_round(volnix, archive, cold)
            _, pair_times, _ = volnix_round(volnix, archive, pairs)
            adjacent = statistics.median(pair_times[1::2]) * 1000
            zip_adjacent = zip_adjacent or adjacent
            total = sum(times) * 1000
            print(f"{os.path.basename(archive):13} {unpack:10.1f} {startup * 1000:9.1f} {total:9.1f} "
                  f"{total / unpack:13.2f} {(startup * 1000 + total) / unpack:21.2f} {adjacent:12.2f} "
                  f"{adjacent / zip_adjacent:8.2f}")


if __name__ == "__main__":
    main()
