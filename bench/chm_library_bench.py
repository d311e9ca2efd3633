#!/usr/bin/env python3
"""Pages of a help file through chm32.dll alone, one extract command each as
the program gives them, against one whole `extract_chmLib` (Debian
libchm-bin) of the same file in the same run. Each folder's library runs in
a process of its own (the libraries share their core by name), so that two
builds compare side by side.

    chm_library_bench.py HELP_FILE BIN_FOLDER [BIN_FOLDER ...]

HELP_FILE is the Python documentation compiled by tests/browser/python_chm.py;
100 of its pages are taken in a random order (seed 1). Prints, per folder, the
total and the median page, and the total over the whole extraction.
"""
import ctypes
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

DOCS = "/usr/share/doc/python3.11/html"


def pages_through(folder, chm, sample):
    """Milliseconds per page through the library in folder, in this process."""
    run = ctypes.CDLL(os.path.join(folder, "chm32.dll")).Chm
    run.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32]
    output = ctypes.create_string_buffer(1024)
    destination = tempfile.mkdtemp()
    try:
        times = []
        for page in sample:
            command = 'x -o "%s" "%s/" "%s" ' % (chm, destination, page)
            start = time.perf_counter()
            if run(None, command.encode(), output, len(output)) != 0:
                sys.exit("%s: %s" % (page, output.value.decode(errors="replace")))
            times.append((time.perf_counter() - start) * 1000)
        return times
    finally:
        shutil.rmtree(destination)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--pages":
        sample = sys.argv[3].split("\n")
        print(" ".join("%.3f" % t for t in pages_through(sys.argv[2], os.environ["CHM"], sample)))
        return
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    chm = os.path.abspath(sys.argv[1])
    pages = sorted(os.path.relpath(os.path.join(folder, name), DOCS)
                   for folder, _, names in os.walk(DOCS) for name in names if name.endswith(".html"))
    sample = random.Random(1).sample(pages, 100)
    with tempfile.TemporaryDirectory() as whole:
        start = time.perf_counter()
        subprocess.run(["extract_chmLib", chm, whole], check=True, stdout=subprocess.DEVNULL)
        unpack = (time.perf_counter() - start) * 1000
    print(f'{"library":40} {"pages ms":>9} {"median page ms":>15} {"pages/extract":>14}')
    for folder in sys.argv[2:]:
        out = subprocess.run([sys.executable, __file__, "--pages", os.path.abspath(folder),
                              "\n".join(sample)], env=dict(os.environ, CHM=chm), check=True,
                             capture_output=True, text=True).stdout
        times = [float(t) for t in out.split()]
        print(f"{folder:40} {sum(times):9.1f} {statistics.median(times):15.2f} "
              f"{sum(times) / unpack:14.2f}")
    print(f"extract_chmLib, whole file: {unpack:.1f} ms")


if __name__ == "__main__":
    main()
