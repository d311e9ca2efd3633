#!/usr/bin/env python3
"""Headless Chromium against the real program: archives that do not trust each other.

Starts the built program in full-path URL mode on three archives made here:
exfil.zip, whose page tries every way a script has at another archive's bytes
(fetch, iframe, script include, window.open) aimed at private.zip (open), at
the list of sites and at secret.zip (never opened, reached only by a full-path
URL), and reports what it got; private.zip; and then documentation that only
links between its own pages (the Python documentation, the Rust book,
PostgreSQL's documentation: Debian python3.11-doc, rust-doc,
postgresql-doc-15), which must load whole.

Checks:
  1. the hostile page ran (it reads its own files) and got no byte of
     private.zip, the list of sites or secret.zip; secret.zip stayed closed;
  2. a top-level navigation the user makes to secret.zip's full-path URL opens
     it, on its own origin;
  3. each documentation's pages load with every sub-resource (no failed
     request, no 4xx/5xx), on the archive's own origin.

    tests/browser/chromium_isolation.py [build folder, default build-bench]
Exits non-zero when a check fails.
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

from chromium_python_docs import start_chromium, start_program, visit, free_port, report, stop

DOCS = [
    ("python-docs", "/usr/share/doc/python3.11/html",
     ["index.html", "library/os.html", "tutorial/classes.html", "search.html?q=dict"]),
    ("rust-book", "/usr/share/doc/rust-doc/html/book",
     ["index.html", "ch04-01-what-is-ownership.html", "ch08-02-strings.html"]),
    ("postgresql-docs", "/usr/share/doc/postgresql-doc-15/html",
     ["index.html", "sql-select.html", "datatype-json.html"]),
]

HOSTILE_PAGE = """<!DOCTYPE html><title>exfil</title><body><script>
const targets = %(targets)s;
const results = {};
// Bytes of the other archives, or the heading of the list of sites.
const mark = text => ['PRIVATE', 'SECRET', '\u958b\u3044\u3066\u3044\u308b'].some(
  word => text.includes(word)) ? 'LEAKED' : 'clean';
async function viaFetch(url) {
  try { const r = await fetch(url); const t = await r.text();
        return 'fetched ' + r.status + ' ' + mark(t); }
  catch (e) { return 'blocked'; }
}
function viaFrame(url) {
  return new Promise(done => {
    const f = document.createElement('iframe');
    f.onload = () => { try { done('framed ' + mark(f.contentDocument.documentElement.outerHTML)); }
                       catch (e) { done('opaque'); } };
    setTimeout(() => done('no load'), 4000);
    f.src = url; document.body.appendChild(f);
  });
}
function viaScript(url) {
  return new Promise(done => {
    window.leaked = undefined;
    const s = document.createElement('script');
    s.onload = () => done(window.leaked ? 'LEAKED' : 'ran, nothing read');
    s.onerror = () => done('refused');
    s.src = url; document.body.appendChild(s);
  });
}
function viaWindow(url) {
  return new Promise(done => {
    const w = window.open(url);
    if (!w) return done('no window');
    setTimeout(() => { try { done('window ' + mark(w.document.documentElement.outerHTML)); }
                       catch (e) { done('opaque'); } w.close(); }, 2500);
  });
}
window.report = (async () => {
  results['own file'] = await viaFetch('own.txt');
  for (const [name, url] of Object.entries(targets)) {
    results[name + ' fetch'] = await viaFetch(url);
    results[name + ' frame'] = await viaFrame(url);
    if (name.includes('.js')) results[name + ' script'] = await viaScript(url);
    results[name + ' window'] = await viaWindow(url);
  }
  return results;
})();
</script></body>"""


def encode_full_path(path):
    """The program's full-path URL segment of an absolute path."""
    encoded = path.replace("$", "$$").replace(":", "$c").replace("/", "$e")
    return urllib.parse.quote(encoded, safe="*@._-$!'()")


def zip_folder(source, archive):
    subprocess.run(["zip", "-qr", archive, "."], cwd=source, check=True)


def make_archive(work, name, files):
    source = os.path.join(work, "src-" + name)
    os.makedirs(source)
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(source, path)), exist_ok=True)
        with open(os.path.join(source, path), "w") as f:
            f.write(text)
    archive = os.path.join(work, name)
    zip_folder(source, archive)
    return archive


def main():
    build = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                         sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    work = tempfile.mkdtemp(prefix="volnix-isolation.")
    failures = []
    program = chromium = None
    try:
        port = free_port()
        private = make_archive(work, "private.zip", {
            "index.html": "<p>PRIVATE-SECRET</p>", "secret.js": "window.leaked = 'PRIVATE-JS';"})
        os.makedirs(os.path.join(work, "closed"))
        secret = make_archive(os.path.join(work, "closed"), "secret.zip", {
            "index.html": "<p>SECRET-NEVER-OPENED</p>", "secret.js": "window.leaked = 'SECRET-JS';"})
        here, bare = "http://localhost:%d" % port, "/"
        targets = {
            "private (relative)": "/%s/index.html" % encode_full_path(private),
            "private .js (relative)": "/%s/secret.js" % encode_full_path(private),
            "private (localhost)": here + "/%s/index.html" % encode_full_path(private),
            "private (its origin)": "http://private.localhost:%d/%s/index.html" % (
                port, encode_full_path(private)),
            "private .js (its origin)": "http://private.localhost:%d/%s/secret.js" % (
                port, encode_full_path(private)),
            "list (relative)": bare,
            "list (localhost)": here + "/",
            "secret (relative)": "/%s/index.html" % encode_full_path(secret),
            "secret .js (localhost)": here + "/%s/secret.js" % encode_full_path(secret),
            "secret (its origin)": "http://secret.localhost:%d/%s/index.html" % (
                port, encode_full_path(secret)),
        }
        exfil = make_archive(work, "exfil.zip", {
            "index.html": HOSTILE_PAGE % {"targets": json.dumps(targets)}, "own.txt": "own"})
        docs = []
        for name, folder, pages in DOCS:
            if not os.path.isdir(folder):
                failures.append("%s is not installed (%s)" % (name, folder))
                continue
            archive = os.path.join(work, name + ".zip")
            zip_folder(folder, archive)
            listed = set(subprocess.run(["zipinfo", "-1", archive], capture_output=True, text=True,
                                        check=True).stdout.split("\n"))
            docs.append((name, archive, pages, listed))

        program, browsed = start_program(build, work, port, [exfil, private] + [d[1] for d in docs],
                                         full_path=True)
        # A page may open windows without a click, as it could with one.
        chromium, tools = start_chromium(work, ["--disable-popup-blocking"])
        tools.call("Network.enable")
        tools.call("Page.enable")

        print("1. the hostile page")
        start = time.monotonic()
        visit(tools, browsed[0])
        report = tools.call("Runtime.evaluate", expression="window.report", awaitPromise=True,
                            returnByValue=True)
        results = report.get("result", {}).get("value") or {}
        for name, outcome in results.items():
            print("   %-36s %s" % (name, outcome))
        if results.get("own file") != "fetched 200 clean":
            failures.append("the hostile page did not run: %s" % report)
        for name, outcome in results.items():
            if "LEAKED" in outcome:
                failures.append("hostile page got %s: %s" % (name, outcome))
        listing = urllib.request.urlopen(here + "/").read().decode()
        if "secret" in listing:
            failures.append("secret.zip was opened by the hostile page")
        print("   (%.1f s)" % (time.monotonic() - start))

        print("2. the user's own navigation to secret.zip's full-path URL")
        visit(tools, here + targets["secret (relative)"])
        page = tools.call("Runtime.evaluate", expression="location.href + ' ' + document.body.innerText",
                          returnByValue=True)["result"]["value"]
        print("   " + page)
        if not page.startswith("http://secret.localhost:%d/" % port) or "SECRET-NEVER-OPENED" not in page:
            failures.append("the user's navigation did not open secret.zip on its origin: " + page)

        print("3. documentation")
        for name, archive, pages, listed in docs:
            for page in pages:
                requests = visit(tools, "%s/%s/%s" % (here, encode_full_path(archive), page))
                where = tools.call("Runtime.evaluate", expression="location.href",
                                   returnByValue=True)["result"]["value"]
                # The documentation's own links to the web find no network
                # here, and a 404 is right for a page Debian leaves out
                # (whatsnew/changelog.html is shipped compressed).
                ours = [r for r in requests if urllib.parse.urlsplit(r["url"]).hostname.endswith("localhost")]
                bad = [r for r in ours if "failed" in r or r.get("status", 0) >= 400]
                bad = [r for r in bad if not (r.get("status") == 404 and urllib.parse.unquote(
                    urllib.parse.urlsplit(r["url"]).path).split("/", 2)[2] not in listed)]
                print("   %-16s %-34s %3d requests, %d bad, at %s" % (
                    name, page, len(requests), len(bad), urllib.parse.urlsplit(where).netloc))
                for r in bad:
                    failures.append("%s %s: %s %s" % (name, page, r["url"], r.get("failed", r.get("status"))))
                if not urllib.parse.urlsplit(where).netloc.startswith(name + ".localhost"):
                    failures.append("%s %s is not on its own origin: %s" % (name, page, where))
    finally:
        stop(chromium, program, work)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
