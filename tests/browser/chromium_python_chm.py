#!/usr/bin/env python3
"""Headless Chromium over the Python documentation compiled into a help file.

Compiles /usr/share/doc/python3.11/html (Debian python3.11-doc) with chmcmd
(python_chm.py), starts the built program on it and on the help-file fixture,
and drives Chromium through the DevTools protocol (chromium_python_docs.py).

Checks:
  1. the program starts the browser at the help file's default topic;
  2. five pages load with every sub-resource (no failed request, no 4xx/5xx);
  3. every body the browser was sent is byte-identical to its source file;
  4. the fixture's contents page lists its chapters; with --screenshot FILE
     the page is photographed into FILE;
  5. the links fixture's ms-its: and mk:@MSITStore: links, clicked, open the
     pages they name, and its image named by ms-its: loads.

    tests/browser/chromium_python_chm.py [build folder, default build-bench]
        [--chm HELP_FILE (compiled before, skips the minute of compiling)]
        [--screenshot FILE]
Exits non-zero when a check fails.
"""
import argparse
import base64
import os
import shutil
import sys
import tempfile
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_python_docs import REPO, DOCS, free_port, start_chromium, start_program, visit, report, stop  # noqa: E402
from python_chm import DEFAULT_TOPIC, make_python_chm  # noqa: E402

PAGES = ["python/" + DEFAULT_TOPIC, "python/library/index.html", "python/tutorial/classes.html",
         "python/library/os.html", "python/reference/datamodel.html"]
FIXTURE = os.path.join(REPO, "tests", "fixtures", "books", "help.chm")
LINKS = os.path.join(REPO, "tests", "fixtures", "books", "links.chm")
# Link of links.chm's start page, and where clicking it leads.
CLICKS = [("its", "/links/sub/target.html#part"), ("mk", "/links/sub/target.html"),
          ("bare", "/links/sub/target.html"), ("nofile", "/links/sub/target.html")]


def follow_help_links(tools, base):
    """Clicks the help links of the links fixture in turn; the failures."""
    def evaluate(expression):
        return tools.call("Runtime.evaluate", returnByValue=True,
                          expression=expression)["result"].get("value")

    def click(link):
        tools.drain(0.1)
        evaluate("document.getElementById('%s').click()" % link)
        tools.wait_for("Page.loadEventFired")
        return evaluate("location.pathname + location.hash")

    failures = []
    for link, target in CLICKS:
        visit(tools, base + "links/start.html")
        if not evaluate("document.getElementById('logo').naturalWidth > 0"):
            failures.append("the image named by ms-its: did not load")
        reached = click(link)
        print("   clicked %-7s -> %s" % (link, reached))
        if reached != target:
            failures.append("link %s led to %s, not %s" % (link, reached, target))
    reached = click("back")
    print("   clicked %-7s -> %s" % ("back", reached))
    if reached != "/links/start.html":
        failures.append("the link back led to " + reached)
    return failures
CHAPTERS = ["Introduction", "Chapter 1", "Section one", "Chapter 2", "Deep page", "日本語"]


def main():
    options = argparse.ArgumentParser()
    options.add_argument("build", nargs="?", default="build-bench")
    options.add_argument("--chm")
    options.add_argument("--screenshot")
    args = options.parse_args()
    build = os.path.join(REPO, args.build)
    work = tempfile.mkdtemp(prefix="volnix-chromium-chm.")
    failures = []
    program = chromium = None
    try:
        chm = os.path.join(work, "python.chm")
        if args.chm:
            shutil.copy(args.chm, chm)
        else:
            shutil.move(make_python_chm(work)[0], chm)
        port = free_port()
        program, browsed = start_program(build, work, port, [chm, FIXTURE, LINKS])
        base = "http://localhost:%d/" % port
        print("program started the browser at: " + ", ".join(browsed))
        if browsed[0] != base + "python/" + DEFAULT_TOPIC:
            failures.append("the browser was not started at the default topic: " + browsed[0])
        chromium, tools = start_chromium(work)
        tools.call("Network.enable")
        tools.call("Page.enable")

        compared = 0
        for page in PAGES:
            requests = visit(tools, base + page)
            statuses = sorted(r.get("status", 0) for r in requests)
            print("   %-40s %3d requests, statuses %s" % (
                page, len(requests), dict((s, statuses.count(s)) for s in sorted(set(statuses)))))
            for r in requests:
                if "failed" in r or r.get("status", 0) >= 400:
                    failures.append("%s: %s %s" % (page, r["url"], r.get("failed", r.get("status"))))
                    continue
                if not r["url"].startswith(base + "python/"):
                    continue
                path = urllib.parse.unquote(urllib.parse.urlsplit(r["url"]).path[len("/python/"):])
                with urllib.request.urlopen(r["url"]) as reply, open(os.path.join(DOCS, path), "rb") as f:
                    if reply.read() != f.read():
                        failures.append("body differs from its source: " + path)
                compared += 1
        print("   %d bodies compared with their sources" % compared)
        if compared < len(PAGES):
            failures.append("too few bodies compared: %d" % compared)

        failures += follow_help_links(tools, base)

        visit(tools, base + "help/")
        text = tools.call("Runtime.evaluate", returnByValue=True,
                          expression="[...document.querySelectorAll('li')].map(l => "
                                     "l.querySelector('a,span').textContent)")["result"]["value"]
        print("   contents page of help.chm: " + ", ".join(text))
        if text != CHAPTERS:
            failures.append("the contents page lists %r" % text)
        if args.screenshot:
            tools.call("Emulation.setDeviceMetricsOverride", width=640, height=420, deviceScaleFactor=1,
                       mobile=False)
            shot = tools.call("Page.captureScreenshot", format="png")
            with open(args.screenshot, "wb") as f:
                f.write(base64.b64decode(shot["data"]))
            print("   screenshot: " + args.screenshot)
    finally:
        stop(chromium, program, work)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
