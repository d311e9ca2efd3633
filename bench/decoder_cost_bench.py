#!/usr/bin/env python3
"""What one open decoder really holds, against what the memory budget counts
it at, for each solid format over the Python documentation (Debian
python3.11-doc): the archives of solid_browse_bench.py, an xz -9 tar (64 MiB
dictionary), a 7z -mx9 (64 MiB) and, when Debian rust-doc is installed, the
Rust documentation as one 7z (a header of 33,000 entries).

Each decoder is measured alone (bench/DecoderCostRun.cpp): the bytes
allocated and the resident set its opening and a read of the archive's last
file added. Counted / allocated >= 1 means the budget is not overrun.

    python3 bench/decoder_cost_bench.py <build>   (a -DVOLNIX_BENCH=ON build)
"""
import os
import subprocess
import sys
import tempfile

from solid_browse_bench import SOURCE, make_archives, sh

RUST = "/usr/share/doc/rust-doc/html"


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "../build-rel"
    runner = os.path.join(build, "bin", "decoder-cost")
    with tempfile.TemporaryDirectory(prefix="volnix-decoders-") as work:
        make_archives(work)
        names = os.path.join(work, "names.txt")
        sh(f"xz -9 -T1 -c {work}/p.tar > {work}/p9.tar.xz", work)
        sh(f"zstd -q -19 --long=27 -c {work}/p.tar > {work}/p.tar.zst", work)
        sh(f"7zz a -bso0 -bsp0 -mx9 {work}/p9.7z @{names}", SOURCE)
        archives = ["p.7z", "p9.7z", "p.tar.gz", "p.tar.xz", "p9.tar.xz", "p.tar.bz2",
                    "p.tar.zst", "p.cab", "p.zip"]
        if os.path.isdir(RUST):
            sh(f"7zz a -bso0 -bsp0 {work}/rust.7z .", RUST)
            archives.append("rust.7z")
        out = subprocess.run([runner] + [os.path.join(work, a) for a in archives],
                             check=True, capture_output=True, text=True).stdout
        print(out, end="")
        for line in out.splitlines()[1:]:
            name, counted, allocated, resident = line.split()[:4]
            print("%-28s counted / allocated %5.2f, counted / resident %5.2f"
                  % (name, float(counted) / max(float(allocated), 0.1),
                     float(counted) / max(float(resident), 0.1)))


if __name__ == "__main__":
    main()
