#!/usr/bin/env python3
"""Headless Chromium on the search page over the Python documentation.

Zips /usr/share/doc/python3.11/html (Debian python3.11-doc), starts the built
program on it with an empty index cache, waits until the root page says the
archive is searchable (as long as indexing moves on), then in Chromium:
searches for a query, checks that the results are there with marked
snippets, opens the first results and
checks that each is the page its result names (its title), and that typing
in the search box brings title suggestions. Saves a screenshot of the
results to docs/search-page.png.

    tests/browser/chromium_search.py [build folder, default build-bench]
Exits non-zero when a check fails.
"""
import base64
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

from chromium_python_docs import DOCS, REPO, free_port, start_chromium, start_program, visit, report, stop

QUERY = "list comprehension"


def evaluate(tools, expression):
    result = tools.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
    if "exceptionDetails" in result:
        raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
    return result["result"]["value"]


def wait_until_indexed(base):
    """Polls the list of archives until it says the archive is searchable;
    fails only when indexing stops moving (it runs at idle priority, so a
    busy machine slows it down without stopping it)."""
    start = last_move = time.monotonic()
    last = None
    while True:
        page = urllib.request.urlopen(base).read().decode()
        if "検索できます" in page:
            print("indexed in %.0f s" % (time.monotonic() - start))
            return
        done = re.search(r"索引を作成中: (\d+) / (\d+)", page)
        progress = done.groups() if done else None
        if progress != last:
            if done:
                print("indexing: %s / %s pages after %.0f s" % (*progress, time.monotonic() - start),
                      flush=True)
            last, last_move = progress, time.monotonic()
        elif time.monotonic() - last_move > 600:
            raise RuntimeError("indexing made no progress for 10 minutes: %s" % (progress,))
        time.sleep(2)


def main():
    build = os.path.join(REPO, sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    work = tempfile.mkdtemp(prefix="volnix-chromium-search.")
    failures = []
    program = chromium = None
    try:
        docs = os.path.join(work, "python-docs.zip")
        subprocess.run(["zip", "-qr", docs, "."], cwd=DOCS, check=True)
        os.environ["XDG_CACHE_HOME"] = os.path.join(work, "cache")
        port = free_port()
        program, _ = start_program(build, work, port, [docs])
        base = "http://localhost:%d/" % port
        wait_until_indexed(base)

        chromium, tools = start_chromium(work)
        tools.call("Network.enable")
        tools.call("Page.enable")
        tools.call("Emulation.setDeviceMetricsOverride", width=1100, height=1000, deviceScaleFactor=1,
                   mobile=False)
        search = base + "?q=" + urllib.parse.quote(QUERY)
        requests = visit(tools, search)
        if any(r.get("status", 0) != 200 for r in requests):
            failures.append("search page: %s" % [(r["url"], r.get("status")) for r in requests])
        hits = evaluate(tools, "Array.from(document.querySelectorAll('.hit > a')).map(a => "
                               "({href: a.href, title: a.textContent, "
                               "marks: a.parentElement.querySelectorAll('mark').length}))")
        print("%d results for %r on the first page" % (len(hits), QUERY))
        for hit in hits[:5]:
            print("   %-50s %s" % (hit["title"][:50], hit["href"]))
        if len(hits) < 5:
            failures.append("fewer than 5 results")
        if not any(hit["marks"] for hit in hits):
            failures.append("no snippet marks a matched word")
        shot = tools.call("Page.captureScreenshot", format="png")
        target = os.path.join(REPO, "docs", "search-page.png")
        with open(target, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        print("screenshot: " + os.path.relpath(target, REPO))

        for hit in hits[:3]:
            opened = visit(tools, hit["href"])
            page = [r for r in opened if r["url"].split("#")[0] == hit["href"].split("#")[0] or
                    r.get("redirects")]
            title = evaluate(tools, "document.title")
            ok = title.startswith(hit["title"]) or hit["title"] in title
            print("   opened %-60s title %r %s" % (hit["href"], title[:60], "ok" if ok else "WRONG"))
            if not ok:
                failures.append("%s opened a page titled %r, not %r" % (hit["href"], title, hit["title"]))
            if any(r.get("status", 0) >= 400 or "failed" in r for r in page):
                failures.append("%s: %s" % (hit["href"], page))

        visit(tools, base)
        suggested = evaluate(tools, """
            new Promise(done => {
              const box = document.getElementById('q');
              box.value = 'tutor';
              box.dispatchEvent(new Event('input'));
              setTimeout(() => done(document.querySelectorAll('#suggestions li').length), 2000);
            })""")
        print("suggestions for 'tutor': %d" % suggested)
        if suggested == 0:
            failures.append("no title suggestions")
    finally:
        stop(chromium, program, work)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
