#!/usr/bin/env python3
"""Browsing a solid archive as a reader does: the Python documentation
(Debian python3.11-doc) packed as zip, 7z, tar.gz, tar.xz, tar.bz2 and cab,
driven through our archiver libraries in one process per archive (as the
program holds them), against one whole `bsdtar -xf` of the same archive in
the same run.

    solid_browse_bench.py BUILD_BIN_FOLDER [REQUESTS] [SEED]

For each format it prints:
- cold: listing plus REQUESTS (default 100) entries in a random order,
  each extracted on its own, and that total over one whole unpack;
- adjacent: the median latency of a page right after the one before it in
  the archive (20 pairs at random places taken in archive order, one fresh
  process), against the same figure for zip;
- the peak resident set of the cold run against the decoded-entry budget
  (VOLNIX_MEMORY_BUDGET_MIB, 256 MiB unless set).
Goals: cold at most 2x one whole unpack; adjacent within 1.5x of zip.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = '/usr/share/doc/python3.11/html'


def q(text):
    return '"' + text + '"'


# archive, library, prefix, command template (archive, folder) with {} for the entry
FORMATS = [
    ('p.zip', 'unzip32.dll', 'UnZip', lambda a, d: f'-x -o --i  {q(a)} {q(d + "/")} "{{}}" '),
    ('p.7z', '7-zip32.dll', 'SevenZip', lambda a, d: f'x -aoa -ms=off -hide {q("-o" + d + "/")}  {q(a)} "{{}}" '),
    ('p.tar.gz', 'tar32.dll', 'Tar', lambda a, d: f'x --display-dialog=0 -z  -f {q(a)} -o {q(d + "/")} "{{}}" '),
    ('p.tar.xz', 'tar32.dll', 'Tar', lambda a, d: f'x --display-dialog=0  -f {q(a)} -o {q(d + "/")} "{{}}" '),
    ('p.tar.bz2', 'tar32.dll', 'Tar', lambda a, d: f'x --display-dialog=0 -B  -f {q(a)} -o {q(d + "/")} "{{}}" '),
    ('p.cab', 'cab32.dll', 'Cab', lambda a, d: f'-x -o -i  {q(a)} {q(d + "/")} "{{}}" '),
]


def sh(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, shell=True, check=True, stdout=subprocess.DEVNULL)


def make_archives(out):
    """The archives in out; answers the names of the files, sorted."""
    names = sorted(os.path.relpath(os.path.join(d, f), SOURCE)
                   for d, _, files in os.walk(SOURCE) for f in files)
    names_file = os.path.join(out, 'names.txt')
    with open(names_file, 'w') as f:
        f.write(''.join(n + '\n' for n in names))
    a = lambda name: os.path.join(out, name)
    sh(f'zip -q -X {a("p.zip")} -@ < {names_file}', SOURCE)
    sh(f'7zz a -bso0 -bsp0 {a("p.7z")} @{names_file}', SOURCE)
    sh(f'tar -cf {a("p.tar")} -T {names_file}', SOURCE)
    sh(f'gzip -c {a("p.tar")} > {a("p.tar.gz")}', out)
    sh(f'xz -T1 -c {a("p.tar")} > {a("p.tar.xz")}', out)
    sh(f'bzip2 -c {a("p.tar")} > {a("p.tar.bz2")}', out)
    sh(f'gcab -cz {a("p.cab")} $(cat {names_file})', SOURCE)
    return names


def whole_unpack(archive, work):
    folder = tempfile.mkdtemp(dir=work)
    start = time.perf_counter()
    subprocess.run(['bsdtar', '-xf', archive, '-C', folder], check=True)
    elapsed = time.perf_counter() - start
    shutil.rmtree(folder)
    return elapsed * 1000


def browse(runner, library, prefix, archive, template, names, work):
    folder = tempfile.mkdtemp(dir=work)
    names_file = os.path.join(work, 'requests.txt')
    with open(names_file, 'w') as f:
        f.write(''.join(n + '\n' for n in names))
    out = subprocess.run([runner, library, prefix, 'b', archive, template(archive, folder), names_file],
                         check=True, capture_output=True, text=True).stdout.split('\n')
    for name in names:
        if not os.path.isfile(os.path.join(folder, name)):
            raise RuntimeError(f'{library} did not extract {name}')
    shutil.rmtree(folder)
    listing = [float(l.split()[1]) for l in out if l.startswith('list ')][0]
    gets = [float(l.split()[1]) for l in out if l.startswith('get ')]
    rss = [int(l.split()[1]) for l in out if l.startswith('peak-rss-kib ')][0]
    return listing, gets, rss


def main():
    runner = os.path.join(os.path.abspath(sys.argv[1]), 'archiver-run')
    requests = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    budget = int(os.environ.get('VOLNIX_MEMORY_BUDGET_MIB', '256'))
    work = tempfile.mkdtemp(prefix='volnix-browse-bench-')
    try:
        names = make_archives(work)
        size = sum(os.path.getsize(os.path.join(SOURCE, n)) for n in names)
        print(f'{len(names)} files, {size / 1e6:.1f} MB; {requests} cold requests in a random order; '
              f'budget {budget} MiB')
        cold = rng.sample(names, requests)
        # In archive order, so that each second page is a decoder's continuation, never
        # an entry passed over (and kept) on the way to an earlier request.
        starts = sorted(rng.sample(range(len(names) - 1), 20))
        adjacent_names = [n for k in starts for n in (names[k], names[k + 1])]
        print(f'{"format":10} {"unpack ms":>10} {"cold ms":>9} {"cold/unpack":>12} '
              f'{"adjacent ms":>12} {"adj/zip":>8} {"peak RSS MiB":>13}')
        zip_adjacent = None
        for archive, library, prefix, template in FORMATS:
            path = os.path.join(work, archive)
            unpack = whole_unpack(path, work)
            listing, gets, rss = browse(runner, library, prefix, path, template, cold, work)
            total = listing + sum(gets)
            _, pairs, _ = browse(runner, library, prefix, path, template, adjacent_names, work)
            adjacent = statistics.median(pairs[1::2])
            if zip_adjacent is None:
                zip_adjacent = adjacent
            print(f'{archive:10} {unpack:10.1f} {total:9.1f} {total / unpack:12.2f} '
                  f'{adjacent:12.2f} {adjacent / zip_adjacent:8.2f} {rss / 1024:13.1f}')
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
