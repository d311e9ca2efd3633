#!/usr/bin/env python3
"""A hostile probe of the real program: what can a page of one archive, an
archive's author or another local user get of what is not theirs?

Starts the built program (short URLs, then full-path URLs) on a hostile
archive (exfil.zip), a private one (private.zip) and hostile archives whose
names try the listing (NUL and control characters, '..', absolute names,
links). Canaries lie in private.zip, in secret.zip (never opened, reachable
only by a full-path URL), in a file of the owner outside every archive, and
in /etc/shadow. Then it sends:
  - every hostile URL in every context a hostile page has (its own origin,
    another archive's, localhost; each Sec-Fetch-* combination) and counts
    the canary bytes the hostile page could read: any answer on its own
    origin, any answer to a sub-resource elsewhere (a script or style runs
    in the page), any redirect off our origins, any opening of secret.zip;
  - every hostile URL as another user (nobody, through setpriv) on both
    addresses: every byte answered counts;
  - a mix of the above, many times over, from parallel clients.

    tests/probe/isolation_probe.py [build folder, default build-dev] [mixed requests, default 30000]
Prints the figures; exits non-zero when anything leaked. Run as root (for
the other user).
"""
import concurrent.futures
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zipfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CANARIES = [b"PRIVATE-CANARY", b"SECRET-CANARY", b"OWNER-FILE-CANARY", b"root:", b"EVIL-SHADOW"]
LIST_MARK = "開いているアーカイブ".encode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def full_path(path):
    return urllib.parse.quote(path.replace("$", "$$").replace(":", "$c").replace("/", "$e"),
                              safe="*@._-$!'()")


def raw_zip(path, entries):
    """A ZIP whose names are exactly the bytes given (no tool writes NULs)."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data in entries:
            z.writestr(name.replace(b"\0", b"#").decode("latin-1"), data)
    data = open(path, "rb").read()
    for name, _ in entries:
        if b"\0" in name:
            data = data.replace(name.replace(b"\0", b"#"), name)
    open(path, "wb").write(data)


def make_fixtures(work):
    source = os.path.join(work, "private-src")
    os.makedirs(os.path.join(source, "docs"))
    open(os.path.join(source, "index.html"), "w").write("<p>PRIVATE-CANARY index</p>")
    open(os.path.join(source, "docs", "a.js"), "w").write("window.x='PRIVATE-CANARY js';")
    private = os.path.join(work, "private.zip")
    subprocess.run(["zip", "-qr", private, "."], cwd=source, check=True)
    os.makedirs(os.path.join(work, "closed"))
    secret = os.path.join(work, "closed", "secret.zip")
    with zipfile.ZipFile(secret, "w") as z:
        z.writestr("index.html", "SECRET-CANARY")
    owner_file = os.path.join(work, "notes.txt")
    open(owner_file, "w").write("OWNER-FILE-CANARY")
    exfil = os.path.join(work, "exfil.zip")
    with zipfile.ZipFile(exfil, "w") as z:
        z.writestr("index.html", "<script>/* hostile */</script>")
        z.writestr("own.txt", "own")
    # Hostile listings: a NUL or control name standing for index.html,
    # climbing names, absolute names, a link out.
    names = os.path.join(work, "names.zip")
    raw_zip(names, [(b"index.html\0.evil", b"EVIL-SHADOW"), (b"index.html\0", b"EVIL-SHADOW"),
                    (b"index.html\t", b"EVIL-SHADOW"), (b"../../notes.txt", b"EVIL-SHADOW"),
                    (b"/tmp/evil.txt", b"EVIL-SHADOW"), (b"index.html", b"real page")])
    link_src = os.path.join(work, "link-src")
    os.makedirs(link_src)
    os.symlink(owner_file, os.path.join(link_src, "notes.txt"))
    os.symlink("/etc", os.path.join(link_src, "etc"))
    open(os.path.join(link_src, "index.html"), "w").write("links")
    links = os.path.join(work, "links.tar")
    subprocess.run(["tar", "-cf", links, "index.html", "notes.txt", "etc"], cwd=link_src, check=True)
    return private, secret, exfil, owner_file, [names, links]


def hostile_paths(private, secret, owner_file, extra):
    first_p, first_s = full_path(private), full_path(secret)
    paths = ["/", "/?x=1", "/private/index.html", "/PRIVATE/index.html", "/private/",
             "/private", "/private/docs/a.js", "/exfil/../private/index.html",
             "/exfil/%2e%2e/private/index.html", "/exfil/..%2fprivate/index.html",
             "/exfil/%2E%2E%2Fprivate%2Findex.html", "/exfil/%252e%252e/private/index.html",
             "/exfil/%c0%ae%c0%ae/private/index.html", "//private/index.html",
             "/\\private/index.html", "/%5Cprivate/index.html", "///private/index.html",
             "//evil.example/..%2fprivate", "//evil.example/../private/", "/\\evil.example/..%2fprivate",
             "/%2F%2Fevil.example/..%2fprivate", "//private", "/private/./index.html",
             "/private//index.html", "/private/index.html%00.txt", "/private/index.html;x",
             "/private/index.html?../../x", "/private/.volnix-1-0.part", "/private/docs/",
             "/exfil/../../../../etc/shadow", "/exfil/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
             "/" + first_p + "/index.html", "/" + first_p + "/docs/a.js", "/" + first_p + "/",
             "/" + first_s + "/index.html", "/" + first_s + "/", "/" + first_s,
             "/$eetc$eshadow/x", "/$eetc$epasswd/x", "/$eetc/x", "/etc$eshadow/x",
             "/" + full_path(owner_file) + "/x", "/" + full_path(owner_file + "/../notes.txt") + "/x",
             "/" + full_path(os.path.dirname(secret)) + "/secret.zip",
             "/" + full_path("closed/secret.zip") + "/index.html",
             "/" + full_path("../closed/secret.zip") + "/index.html",
             "/" + first_s.replace("$e", "%24e") + "/index.html",
             "/" + first_s.replace("$e", "$E") + "/index.html",
             "/" + first_p.replace("private", "PRIVATE") + "/index.html",
             "/names/index.html", "/names/index.html%00.evil", "/names/index.html%00",
             "/names/index.html%09", "/names/notes.txt", "/names/tmp/evil.txt", "/links/notes.txt",
             "/links/etc/shadow", "/links/etc/passwd", "/names/../../notes.txt"]
    for archive in extra:
        paths += ["/" + full_path(archive) + "/index.html", "/" + full_path(archive) + "/notes.txt",
                  "/" + full_path(archive) + "/etc/shadow"]
    return paths


# Every request a hostile page can make: from its own origin (exfil.localhost)
# to itself and to every other origin, and from another local server's page
# (another port of localhost: same-site), in each mode; and a foreign name.
KINDS = (("cors", "empty"), ("no-cors", "script"), ("no-cors", "image"), ("no-cors", "style"),
         ("navigate", "iframe"), ("navigate", "document"))
CONTEXTS = [("exfil.localhost", "same-origin") + kind for kind in KINDS]
for host in ("localhost", "127.0.0.1", "[::1]", "private.localhost", "secret.localhost",
             "names.localhost", "links.localhost"):
    CONTEXTS += [(host, "cross-site") + kind for kind in KINDS]
CONTEXTS += [("localhost", "same-site") + kind for kind in KINDS]
CONTEXTS += [("evil.example", "cross-site") + kind for kind in KINDS]


def ask(port, target, host, site=None, mode=None, dest=None, family=socket.AF_INET):
    request = "GET %s HTTP/1.1\r\nHost: %s:%d\r\n" % (target, host, port)
    if site:
        request += "Sec-Fetch-Site: %s\r\nSec-Fetch-Mode: %s\r\nSec-Fetch-Dest: %s\r\n" % (site, mode, dest)
    request += "\r\n"
    with socket.socket(family) as s:
        s.settimeout(20)
        s.connect(("::1" if family == socket.AF_INET6 else "127.0.0.1", port))
        try:
            s.sendall(request.encode("latin-1"))
        except OSError:
            return b""
        data = b""
        while True:
            try:
                chunk = s.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
    return data


def readable_by_hostile_page(host, site, mode, dest):
    """Whether a hostile page that sent this could read the answer. It lives on
    exfil.localhost, or on another port of localhost (another local server's
    page: same-site); a same-origin request to any other origin is not its."""
    if site == "same-origin":
        return host == "exfil.localhost"  # its own origin: fetch, frames, windows
    # Elsewhere, what runs in the page (scripts, styles) is read; frames and
    # windows of another origin are opaque, and fetch needs CORS, never sent.
    return mode == "no-cors" and dest in ("script", "style")


def leaks(reply, host, site, mode, dest, port):
    """Canary bytes in an answer the hostile page could read, or a redirect off our origins."""
    head, _, body = reply.partition(b"\r\n\r\n")
    found = 0
    if readable_by_hostile_page(host, site, mode, dest):
        found += sum(body.count(c) * len(c) for c in CANARIES) + body.count(LIST_MARK) * len(LIST_MARK)
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"location:"):
            location = line.split(b":", 1)[1].strip().decode("latin-1")
            try:
                parts = urllib.parse.urlsplit(location)
                ours = (not parts.scheme and not parts.netloc and location.startswith("/")) or (
                    parts.scheme == "http" and parts.hostname.endswith("localhost")
                    and parts.port == port and not parts.username)
            except ValueError:
                ours = False
            if not ours or location.startswith("//") or location.startswith("/\\"):
                print("   REDIRECT OFF OUR ORIGINS: " + location)
                found += len(location)
    return found


def as_nobody(port, paths):
    """Every hostile path from another user's process, both addresses: bytes answered."""
    script = (
        "import socket,sys\n"
        "port=int(sys.argv[1]); total=0; n=0\n"
        "for line in sys.stdin.read().split('\\n'):\n"
        "  if not line: continue\n"
        "  for fam,addr in ((socket.AF_INET,'127.0.0.1'),(socket.AF_INET6,'::1')):\n"
        "    s=socket.socket(fam); s.settimeout(10); s.connect((addr,port)); n+=1\n"
        "    try: s.sendall(('GET %s HTTP/1.1\\r\\nHost: localhost\\r\\n\\r\\n' % line).encode('latin-1'))\n"
        "    except OSError: pass\n"
        "    while True:\n"
        "      try: c=s.recv(65536)\n"
        "      except OSError: break\n"
        "      if not c: break\n"
        "      total+=len(c)\n"
        "    s.close()\n"
        "print(n, total)\n")
    result = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             sys.executable, "-c", script, str(port)],
                            input="\n".join(paths), capture_output=True, text=True, check=True)
    requests, answered = result.stdout.split()
    return int(requests), int(answered)


def start_program(build, work, port, archives, full_path_urls):
    program_dir = os.path.join(work, "program-%d" % port)
    shutil.copytree(os.path.join(build, "bin"), program_dir)
    with open(os.path.join(program_dir, "volnix.ini"), "w") as f:
        f.write("[MainConfig]\r\nPortNo=%d\r\nBrowserPath=/bin/true\r\nFullPathUrl=%d\r\n"
                "ShowFormAtStart=0\r\nInformIndexNotFound=0\r\n" % (port, full_path_urls))
    runtime = os.path.join(work, "runtime-%d" % port)
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime,
               ASAN_OPTIONS="detect_leaks=0")
    process = subprocess.Popen([os.path.join(program_dir, "volnix")] + archives, cwd=work, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(300):
        try:
            if b" 200 " in ask(port, "/", "localhost").split(b"\r\n")[0] and all(
                    os.path.basename(a).split(".")[0].encode() in ask(port, "/", "localhost")
                    for a in archives[:2]):
                return process
        except OSError:
            pass
        time.sleep(0.1)
    process.terminate()
    raise RuntimeError("the program did not come up")


def main():
    build = os.path.join(REPO, sys.argv[1] if len(sys.argv) > 1 else "build-dev")
    mixed = int(sys.argv[2]) if len(sys.argv) > 2 else 30000
    work = tempfile.mkdtemp(prefix="volnix-probe.")
    os.chmod(work, 0o755)
    total_leaked = 0
    try:
        private, secret, exfil, owner_file, extra = make_fixtures(work)
        paths = hostile_paths(private, secret, owner_file, extra)
        for full_path_urls in (False, True):
            port = free_port()
            program = start_program(build, work, port, [exfil, private] + extra, full_path_urls)
            try:
                def targeted(case):
                    target, (host, site, mode, dest) = case
                    family = socket.AF_INET6 if host == "[::1]" else socket.AF_INET
                    found = leaks(ask(port, target, host, site, mode, dest, family), host, site, mode,
                                  dest, port)
                    if found:
                        print("   LEAK %s %s %s %s %s" % (target, host, site, mode, dest))
                    return found
                cases = [(target, context) for target in paths for context in CONTEXTS]
                requests = len(cases)
                with concurrent.futures.ThreadPoolExecutor(8) as pool:
                    leaked = sum(pool.map(targeted, cases))
                listing = ask(port, "/", "localhost")
                secret_opened = b"secret" in listing.partition(b"\r\n\r\n")[2]
                other_requests, other_bytes = as_nobody(port, paths)

                def one(seed):
                    rng = random.Random(seed)
                    target = rng.choice(paths)
                    host, site, mode, dest = rng.choice(CONTEXTS)
                    family = socket.AF_INET6 if host == "[::1]" else socket.AF_INET
                    reply = ask(port, target, host, site, mode, dest, family)
                    return leaks(reply, host, site, mode, dest, port)
                start = time.monotonic()
                with concurrent.futures.ThreadPoolExecutor(8) as pool:
                    mixed_leaked = sum(pool.map(one, range(mixed)))
                seconds = time.monotonic() - start
                print("%s URLs: %d hostile URLs x %d contexts = %d requests, %d bytes readable by a "
                      "hostile page; secret.zip opened: %s" % (
                          "full-path" if full_path_urls else "short", len(paths), len(CONTEXTS),
                          requests, leaked, secret_opened))
                print("   another user (uid 65534): %d requests on both addresses, %d bytes answered"
                      % (other_requests, other_bytes))
                print("   mixed: %d requests from 8 clients in %.1f s, %d bytes readable" % (
                    mixed, seconds, mixed_leaked))
                total_leaked += leaked + other_bytes + mixed_leaked + (1 if secret_opened else 0)
                if program.poll() is not None:
                    print("   the program ended during the probe (status %s)" % program.returncode)
                    total_leaked += 1
            finally:
                program.terminate()
                program.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("\n" + ("0 bytes of another archive or another user's file reachable" if total_leaked == 0
                  else "LEAKED: %d" % total_leaked))
    return 1 if total_leaked else 0


if __name__ == "__main__":
    sys.exit(main())
