#!/usr/bin/env python3
"""What one request costs the running program, against peers in the same run.

    request_cost_bench.py [BUILD_FOLDER] [REQUESTS] [SECONDS]

The Python documentation (Debian python3.11-doc) zipped, served by
`volnix docs.zip` from BUILD_FOLDER (default build-bench, a Release build):

1. System calls per request: `strace -C -f` attached to the running program
   over REQUESTS (default 100) cold requests (entries not unpacked yet), then
   over the same requests warm, with short and with full-path URLs: every
   call of the process, and the request handler's own (the calls made, on
   any thread, between reading the request and sending the response header;
   the connection's accept, peer check and close cost the same for any
   request).
2. Requests/s for a page of about 20 KB, warm, with wrk (Connection: close),
   against nginx serving the unpacked tree (median of 5 alternating runs of
   SECONDS, default 5, each), once the archive's search index is complete.
3. The median time of a cold request in a large archive, the HTML of Debian
   rust-doc zipped (about 33,000 entries), against the same figure for the
   Python documentation (about 1,000 entries). Skipped without rust-doc.
"""
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

from startpage_bench import (Volnix, fetch, fetch_when_up, free_port, make_archives, stop, timed,
                             wait_until_indexed)

RUST_DOCS = "/usr/share/doc/rust-doc/html"


class Served:
    """The program serving one archive; base is the URL prefix of its entries."""

    def __init__(self, volnix, archive, full_path):
        self.port = free_port()
        self.process = volnix.start(archive, self.port, full_path=full_path)
        deadline = time.monotonic() + 300
        url = volnix.start_page_url(deadline)
        fetch_when_up(url, deadline)
        parts = url.split("/", 4)
        self.base = "/".join(parts[:4]) + "/"
        self.root = "http://127.0.0.1:%d/" % self.port

    def url(self, name):
        return self.base + urllib.parse.quote(name, safe="/")

    def close(self):
        stop(self.process)


def handler_calls(trace):
    """The calls made between reading a request (the recvfrom that returns
    its first line) and sending its response header, on whichever thread
    makes them (the network thread hands the request to a worker): the
    request's own cost, without the accept, peer check and close every
    connection pays. Valid as the bench sends one request at a time."""
    total = 0
    inside = False
    for line in trace.splitlines():
        match = re.match(r"\d+\s+(?:<\.\.\. )?([a-z_0-9]+)[( ]", line)
        if not match:
            continue
        call = match.group(1)
        # A read's data shows where it returns, perhaps on its "resumed" line.
        if call == "recvfrom" and '"GET ' in line:
            inside = True
        elif " resumed>" in line:  # continues a call already counted
            continue
        elif inside and call in ("sendto", "sendmsg", "writev") and '"HTTP/1.1 ' in line:
            inside = False
        elif inside:
            total += 1
    return total


def count_calls(pid, action):
    """The system calls of every thread of pid while action runs, and those
    of the request handlers alone."""
    with tempfile.NamedTemporaryFile(suffix=".strace") as out:
        tracer = subprocess.Popen(["strace", "-C", "-f", "-p", str(pid), "-o", out.name],
                                  stderr=subprocess.PIPE, text=True)
        # "Process N attached with M threads": from here on it counts.
        while "attached" not in (line := tracer.stderr.readline()):
            if not line:
                raise RuntimeError("strace ended before it attached")
        action()
        tracer.send_signal(signal.SIGINT)
        tracer.wait()
        output = open(out.name).read()
    total = re.search(r"^-+.*\n\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(\d+\s+)?total", output, re.M)
    if not total:
        raise RuntimeError("no strace summary:\n" + output[-2000:])
    summary = output[output.rindex("% time"):]
    return int(total.group(1)), handler_calls(output), summary


def system_calls(volnix, archive, pages, full_path):
    """Per request, cold then warm: (all calls, handler calls, summary)."""
    served = Served(volnix, archive, full_path)
    try:
        wait_until_indexed(served.root)  # the indexer's calls are not the requests'
        fetch_all = lambda: [fetch(served.url(n)) for n in pages]
        cold = count_calls(served.process.pid, fetch_all)
        warm = count_calls(served.process.pid, fetch_all)
        return [(c[0] / len(pages), c[1] / len(pages), c[2]) for c in (cold, warm)]
    finally:
        served.close()


def cpu_seconds(pid):
    """CPU time (user + system) of pid and of its child processes that are
    still running (nginx's worker)."""
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(entry) == pid or int(fields[1]) == pid:
            total += int(fields[11]) + int(fields[12])
    return total / tick


def wrk_rate(url, seconds, pid):
    """Requests/s, and CPU seconds the server spent per 1,000 requests: the
    rate depends on what else the machine runs, the CPU per request much less."""
    before = cpu_seconds(pid)
    out = subprocess.run(["wrk", "-t1", "-c8", "-d%ds" % seconds, "-H", "Connection: close", url],
                         check=True, capture_output=True, text=True).stdout
    spent = cpu_seconds(pid) - before
    if "Non-2xx" in out:
        raise RuntimeError(out)
    requests = int(re.search(r"^\s*(\d+) requests in", out, re.M).group(1))
    rate = float(re.search(r"^Requests/sec:\s+([\d.]+)", out, re.M).group(1))
    return rate, spent * 1000 / requests


def nginx(root, work):
    folder = os.path.join(work, "nginx")
    os.makedirs(os.path.join(folder, "tmp"), exist_ok=True)
    port = free_port()
    user = "user %s;" % os.environ.get("USER", "root") if os.getuid() == 0 else ""
    with open(os.path.join(folder, "nginx.conf"), "w") as f:
        f.write("""%s worker_processes 1; pid %s/nginx.pid; error_log %s/error.log;
events { worker_connections 1024; }
http { access_log off; sendfile on; keepalive_timeout 0;
  client_body_temp_path %s/tmp; proxy_temp_path %s/tmp; fastcgi_temp_path %s/tmp;
  uwsgi_temp_path %s/tmp; scgi_temp_path %s/tmp;
  types { text/html html; }
  server { listen 127.0.0.1:%d; root %s; } }
""" % ((user,) + (folder,) * 7 + (port, root)))
    process = subprocess.Popen(["nginx", "-p", folder, "-c", os.path.join(folder, "nginx.conf"),
                                "-g", "daemon off;"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    return process, port


def page_near(tree, names, size):
    html = [n for n in names if n.endswith(".html")]
    return min(html, key=lambda n: abs(os.path.getsize(os.path.join(tree, n)) - size))


def throughput(volnix, archive, tree, names, seconds, work):
    page = page_near(tree, names, 20 * 1024)
    served = Served(volnix, archive, False)
    server, port = nginx(tree, work)
    try:
        theirs_url = "http://127.0.0.1:%d/%s" % (port, urllib.parse.quote(page))
        fetch_when_up(theirs_url, time.monotonic() + 30)
        fetch(served.url(page))  # unpacked: warm from here on
        wait_until_indexed(served.root)
        ours, theirs = [], []
        for _ in range(5):
            ours.append(wrk_rate(served.url(page), seconds, served.process.pid))
            theirs.append(wrk_rate(theirs_url, seconds, server.pid))
        median = lambda runs, i: statistics.median(run[i] for run in runs)
        return (page, os.path.getsize(os.path.join(tree, page)), median(ours, 0),
                median(theirs, 0), median(ours, 1), median(theirs, 1))
    finally:
        served.close()
        stop(server)


def zip_tree(tree, path):
    subprocess.run(["zip", "-qr", path, "."], cwd=tree, check=True)
    names = []
    for folder, _, files in os.walk(tree):
        names += [os.path.relpath(os.path.join(folder, f), tree) for f in files]
    return sorted(names)


def cold_median(volnix, archive, pages):
    served = Served(volnix, archive, False)
    try:
        return statistics.median(timed(lambda: fetch(served.url(n))) for n in pages)
    finally:
        served.close()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    requests = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    for tool in ("strace", "wrk", "nginx", "zip"):
        if not shutil.which(tool):
            sys.exit("%s is missing (tools/install-deps.sh test)" % tool)
    rng = random.Random(1)
    with tempfile.TemporaryDirectory(prefix="volnix-request-cost-") as work:
        tree, names, archives = make_archives(work, ["zip"])
        archive = archives["zip"]
        html = [n for n in names if n.endswith(".html") and n != "index.html"]
        volnix = Volnix(build, work)
        print("%s: %d entries" % (os.path.basename(archive), len(names)))

        print("\nsystem calls per request, %d requests (strace -C -f): the whole program, and "
              "its request handler alone (from reading the request to sending the header)"
              % requests)
        for full_path in (False, True):
            pages = rng.sample(html, requests)
            cold, warm = system_calls(volnix, archive, pages, full_path)
            label = "full-path URLs" if full_path else "short URLs"
            print("  %-15s cold %6.1f (handler %5.1f)   warm %6.1f (handler %5.1f)" % (
                label, cold[0], cold[1], warm[0], warm[1]))
            if os.environ.get("VOLNIX_BENCH_VERBOSE"):
                print(cold[2], warm[2])

        page, size, ours, theirs, our_cpu, their_cpu = throughput(volnix, archive, tree, names,
                                                                  seconds, work)
        print("\nwarm %s (%d bytes), wrk -c8, Connection: close, median of 5 x %d s" % (
            page, size, seconds))
        print("  volnix %8.0f/s   nginx %8.0f/s   ratio %.2fx" % (ours, theirs, ours / theirs))
        print("  CPU per 1,000 requests: volnix %.3f s   nginx %.3f s   nginx/volnix %.2fx" % (
            our_cpu, their_cpu, their_cpu / our_cpu))

        if not os.path.isdir(RUST_DOCS):
            print("\nrust-doc is not installed: no large-archive figure")
            return
        rust_archive = os.path.join(work, "rust.zip")
        rust_names = zip_tree(RUST_DOCS, rust_archive)
        rust_html = [n for n in rust_names if n.endswith(".html")]
        sample = 40
        small = cold_median(volnix, archive, rng.sample(html, sample))
        large = cold_median(volnix, rust_archive, rng.sample(rust_html, sample))
        print("\ncold request, median of %d" % sample)
        print("  %d entries %7.2f ms   %d entries %7.2f ms   ratio %.2fx" % (
            len(names), small * 1000, len(rust_names), large * 1000, large / small))


if __name__ == "__main__":
    main()
