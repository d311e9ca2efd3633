#!/usr/bin/env python3
"""Extracting one entry near the end of a 2,000-file archive, per format: our
archiver library (driven by archiver-run, one process per extraction, as
bsdtar is) against `bsdtar -xf ARCHIVE ENTRY` in the same run. ARJ, which
libarchive does not read, is compared with `arj e`; GZA/BZA have no peer.

    archivers_bench.py BUILD_BIN_FOLDER [RUNS]

Prints the median times and the ratio ours/peer (below 1.0: we are faster),
and the same ratio net of each side's process start-up (its median time for
a command that loads everything and fails at once), which is what the library
itself costs against libarchive's own tool.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, '..', 'tests', 'fixtures')
COUNT = 2000
ENTRY = 'd19/f1990.txt'


def make_tree(root):
    for i in range(COUNT):
        folder = os.path.join(root, f'd{i // 100:02d}')
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f'f{i:04d}.txt'), 'w') as f:
            f.write(''.join(f'file {i} line {k} {i * k % 977}\n' for k in range(60)))


def sh(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_archives(tree, out):
    names = os.path.join(out, 'names.txt')
    with open(names, 'w') as f:
        for i in range(COUNT):
            f.write(f'd{i // 100:02d}/f{i:04d}.txt\n')
    a = lambda name: os.path.join(out, name)
    sh(f'zip -q -X {a("b.zip")} -@ < {names}', tree)
    sh(f'tar -cf {a("b.tar")} -T {names}', tree)
    sh(f'gzip -c {a("b.tar")} > {a("b.tgz")}', tree)
    sh(f'bzip2 -c {a("b.tar")} > {a("b.tar.bz2")}', tree)
    sh(f'xz -c {a("b.tar")} > {a("b.tar.xz")}', tree)
    sh(f'7zz a -bso0 -bsp0 {a("b.7z")} @{names}', tree)
    sh(f'jlha a {a("b.lzh")} $(cat {names})', tree)
    sh(f'gcab -cz {a("b.cab")} $(cat {names})', tree)
    sh(f'arj a -r -y {a("b.arj")} "*"', tree)
    sh(f'python3 {os.path.join(FIXTURES, "archivers", "rar4.py")} {a("b.rar")} . $(cat {names})', tree)
    sh(f'python3 {os.path.join(FIXTURES, "write_bga.py")} {a("b.gza")} .', tree)
    sh(f'python3 {os.path.join(FIXTURES, "write_bga.py")} {a("b.bza")} .', tree)


def q(text):
    return '"' + text + '"'


# archive, library, prefix, our command line (archive, folder, entry), peer
FORMATS = [
    ('b.zip', 'unzip32.dll', 'UnZip', lambda a, d, e: f'-x -o --i  {q(a)} {q(d + "/")} {q(e)} ', 'bsdtar'),
    ('b.lzh', 'unlha32.dll', 'Unlha', lambda a, d, e: f'x -+ -c1 -n1 -jse1 -jso1  {q(a)} {q(d + "/")} {q(e)} ', 'bsdtar'),
    ('b.cab', 'cab32.dll', 'Cab', lambda a, d, e: f'-x -o -i  {q(a)} {q(d + "/")} {q(e)} ', 'bsdtar'),
    ('b.tar', 'tar32.dll', 'Tar', lambda a, d, e: f'x --display-dialog=0  -f {q(a)} -o {q(d + "/")} {q(e)} ', 'bsdtar'),
    ('b.tgz', 'tar32.dll', 'Tar', lambda a, d, e: f'x --display-dialog=0 -z  -f {q(a)} -o {q(d + "/")} {q(e)} ', 'bsdtar'),
    ('b.tar.bz2', 'tar32.dll', 'Tar', lambda a, d, e: f'x --display-dialog=0 -B  -f {q(a)} -o {q(d + "/")} {q(e)} ', 'bsdtar'),
    ('b.tar.xz', 'tar32.dll', 'Tar', lambda a, d, e: f'x --display-dialog=0  -f {q(a)} -o {q(d + "/")} {q(e)} ', 'bsdtar'),
    ('b.rar', 'unrar32.dll', 'Unrar', lambda a, d, e: f'-x  {q(a)} {q(d + "/")} {q(e.replace("/", chr(92)))} ', 'bsdtar'),
    ('b.7z', '7-zip32.dll', 'SevenZip', lambda a, d, e: f'x -aoa -ms=off -hide {q("-o" + d + "/")}  {q(a)} {q(e)} ', 'bsdtar'),
    ('b.arj', 'unarj32j.dll', 'Unarj', lambda a, d, e: f'x -+ -c1 -n1 -jse1 -jso1  {q(a)} {q(d + "/")} {q(e)} ', 'arj'),
    ('b.gza', 'bga32.dll', 'Bga', lambda a, d, e: f'x -o -i -j  {q(a)} {q(d + "/")} {q(e.replace("/", chr(92)))} ', None),
    ('b.bza', 'bga32.dll', 'Bga', lambda a, d, e: f'x -o -i -j  {q(a)} {q(d + "/")} {q(e.replace("/", chr(92)))} ', None),
]


def started(argv, cwd):
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def timed(argv, cwd, check_file):
    if os.path.exists(check_file):
        os.remove(check_file)
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if not os.path.isfile(check_file):
        raise RuntimeError(f'{argv[0]} did not extract {check_file}')
    return elapsed


def main():
    bin_folder = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    runner = os.path.join(bin_folder, 'archiver-run')
    work = tempfile.mkdtemp(prefix='volnix-archivers-bench-')
    try:
        tree = os.path.join(work, 'tree')
        os.makedirs(tree)
        make_tree(tree)
        make_archives(tree, work)
        empty = os.path.join(work, 'empty')
        open(empty, 'w').close()
        ours_start, bsdtar_start, arj_start = [], [], []
        for _ in range(runs):
            ours_start.append(started([runner, 'unzip32.dll', 'UnZip', 'x', 'not-a-verb'], work))
            bsdtar_start.append(started(['bsdtar', '-xf', empty], work))
            arj_start.append(started(['arj', 'x', '-y', empty], work))
        base = {'ours': statistics.median(ours_start) * 1000, 'bsdtar': statistics.median(bsdtar_start) * 1000,
                'arj': statistics.median(arj_start) * 1000}
        print(f'one entry ({ENTRY}) of {COUNT} files; median of {runs} runs each, alternating')
        print('process start-up: ' + ', '.join(f'{k} {v:.2f} ms' for k, v in base.items()))
        print(f'{"format":10} {"ours ms":>9} {"peer":>7} {"peer ms":>9} {"ratio":>7} {"net ratio":>10}')
        for archive, library, prefix, command, peer in FORMATS:
            path = os.path.join(work, archive)
            ours_dir = os.path.join(work, 'ours')
            peer_dir = os.path.join(work, 'peer')
            os.makedirs(ours_dir, exist_ok=True)
            os.makedirs(peer_dir, exist_ok=True)
            ours, theirs = [], []
            for _ in range(runs):
                ours.append(timed([runner, library, prefix, 'x', command(path, ours_dir, ENTRY)], work,
                                  os.path.join(ours_dir, ENTRY)))
                if peer == 'bsdtar':
                    theirs.append(timed(['bsdtar', '-xf', path, '-C', peer_dir, ENTRY], work,
                                        os.path.join(peer_dir, ENTRY)))
                elif peer == 'arj':
                    theirs.append(timed(['arj', 'x', '-y', path, ENTRY], peer_dir,
                                        os.path.join(peer_dir, ENTRY)))
            o = statistics.median(ours) * 1000
            if theirs:
                t = statistics.median(theirs) * 1000
                net = (o - base['ours']) / max(t - base[peer], 1e-6)
                print(f'{archive:10} {o:9.2f} {peer:>7} {t:9.2f} {o / t:7.2f} {net:10.2f}')
            else:
                print(f'{archive:10} {o:9.2f} {"-":>7} {"-":>9} {"-":>7} {"-":>10}')
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
