#!/usr/bin/env python3
"""Compiles the Python documentation (Debian python3.11-doc) into a help file
with chmcmd (Debian fp-utils): a project listing every file, a contents file
made from the documentation's own table of contents (contents.html), and a
default topic that is not the index page, so that opening at it shows the
file's own choice.

    tests/browser/python_chm.py OUTPUT_FOLDER   prints the help file's path
"""
import html.parser
import os
import shutil
import subprocess
import sys

DOCS = "/usr/share/doc/python3.11/html"
DEFAULT_TOPIC = "tutorial/index.html"


class TocReader(html.parser.HTMLParser):
    """The nested lists of links of the toctree in contents.html, as a sitemap."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
        self.wrapper = False  # inside the toctree's wrapper
        self.depth = 0        # toctree lists open
        self.link = None     # href of the link being read
        self.text = ""

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "div" and "toctree-wrapper" in (attrs.get("class") or ""):
            self.wrapper = True
        elif tag == "ul" and self.wrapper:
            self.depth += 1
            self.out.append("<UL>")
        elif tag == "a" and self.depth and "href" in attrs:
            self.link, self.text = attrs["href"], ""

    def handle_data(self, data):
        if self.link is not None:
            self.text += data

    def handle_endtag(self, tag):
        if tag == "a" and self.link is not None:
            name = " ".join(self.text.split()).replace('"', "&quot;")
            self.out.append('<LI><OBJECT type="text/sitemap"><param name="Name" value="%s">'
                            '<param name="Local" value="%s"></OBJECT>' % (name, self.link))
            self.link = None
        elif tag == "ul" and self.depth:
            self.depth -= 1
            self.wrapper = self.depth > 0
            self.out.append("</UL>")


def make_python_chm(work):
    source = os.path.join(work, "python-chm-src")
    shutil.rmtree(source, ignore_errors=True)
    shutil.copytree(DOCS, source, symlinks=False)
    reader = TocReader()
    with open(os.path.join(DOCS, "contents.html"), encoding="utf-8") as page:
        reader.feed(page.read())
    with open(os.path.join(source, "python.hhc"), "w", encoding="utf-8") as hhc:
        hhc.write("<HTML><BODY>\n<UL>\n%s\n</UL>\n</BODY></HTML>\n" % "\n".join(reader.out))
    files = sorted(os.path.relpath(os.path.join(folder, name), source)
                   for folder, _, names in os.walk(source) for name in names
                   if not name.endswith((".hhp", ".hhc")))
    with open(os.path.join(source, "python.hhp"), "w", encoding="utf-8") as hhp:
        hhp.write("[OPTIONS]\r\nCompiled file=python.chm\r\nContents file=python.hhc\r\n"
                  "Default topic=%s\r\nLanguage=0x409 English\r\nTitle=Python 3.11 documentation\r\n"
                  "\r\n[FILES]\r\n%s\r\n" % (DEFAULT_TOPIC, "\r\n".join(files)))
    subprocess.run(["chmcmd", "--no-html-scan", "python.hhp"], cwd=source, check=True,
                   stdout=subprocess.DEVNULL)
    chm = os.path.join(work, "python.chm")
    shutil.move(os.path.join(source, "python.chm"), chm)
    return chm, source


if __name__ == "__main__":
    print(make_python_chm(sys.argv[1])[0])
