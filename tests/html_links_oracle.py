#!/usr/bin/env python3
"""Holds the standards mode's links against readers that are not this code:
Debian's python3-html5lib (the HTML standard's tokenizer, driven by its tree
builder) finds the a, area and base tags, and Debian's nodejs resolves them
by the WHATWG URL Standard (new URL(value, base).href). Generated pages put
the places where readers go wrong (quotes, references, comments and their
odd endings, raw text, script's escapes, foreign content, select, bases,
odd addresses) next to each other; each is read whole and in pieces of
many sizes, so that every rule meets a piece's end.

    html_links_oracle.py PROBE [TALVERON]
        (exit 77: html5lib or node is missing, skipped)

With TALVERON_PAGES_DIR, its .html pages (real ones) are read too, against
their file: URLs. With TALVERON, wget crawls a local site of such pages (and
a style sheet and a script, which the mode passes over) into a compressed
WARC file, and `talveron -z --html --tsv` of it must give the oracle's
edges, each under its page's WARC-Target-URI.
"""
import json
import os
import pathlib
import random
import gzip
import shutil
import subprocess
import sys
import tempfile

try:
    import html5lib
    from html5lib import _tokenizer, constants
    from html5lib.treebuilders import base as treebase
except ImportError:
    print("skipped: python3-html5lib is not installed (scripts/install-deps.sh installs it)")
    sys.exit(77)
if not shutil.which("node"):
    print("skipped: node is not installed (scripts/install-deps.sh installs nodejs)")
    sys.exit(77)

START_TAG = constants.tokenTypes["StartTag"]
SVG, MATHML = constants.namespaces["svg"], constants.namespaces["mathml"]

HTML = constants.namespaces["html"]

# The tokens of the tags that matter, and which of them the tree builder
# inserted as elements of the document: not inside a template, whose
# contents are not in the document (html5lib 1.1 reads a template as any
# other element). Each kept by its id, and held so that no other token
# takes that id.
inserted = {}
for name in ("insertElementNormal", "insertElementTable"):
    original = getattr(treebase.TreeBuilder, name)

    def hooked(self, token, _original=original):
        if not any(node.name == "template" and node.namespace == HTML for node in self.openElements):
            inserted[id(token)] = token
        return _original(self, token)
    setattr(treebase.TreeBuilder, name, hooked)

# Where html5lib 1.1 reads as the standard did before and --html follows
# the standard of today, the oracle is brought to today's rules:
#
# - A select is read in the "in body" insertion mode (its own modes were
#   removed in 2025, when browsers took up the select that holds any
#   content): inside it, style, title, plaintext, svg and the others switch
#   the tokenizer as anywhere else, and a select in scope is closed by
#   another select's start tag.
Phases = html5lib.html5parser.getPhases(False)


def start_select(self, token):
    if self.tree.elementInScope("select"):
        while self.tree.openElements.pop().name != "select":
            pass
    else:
        self.tree.reconstructActiveFormattingElements()
        self.tree.insertElement(token)
    self.parser.framesetOK = False


Phases["inBody"].startTagSelect = start_select
Phases["inBody"].__dict__["startTagHandler"]["select"] = start_select
reset_insertion_mode = html5lib.html5parser.HTMLParser.resetInsertionMode


def reset_without_select(self):
    # The stack as if no select were open: none changes the mode. (Nor do
    # foreign elements, which html5lib would take for a select or colgroup
    # by their names.)
    elements = self.tree.openElements
    selects = [(k, node) for k, node in enumerate(elements) if node.name == "select" or node.namespace != HTML]
    for k, _ in reversed(selects):
        del elements[k]
    try:
        reset_insertion_mode(self)
    finally:
        for k, node in selects:
            elements.insert(k, node)


html5lib.html5parser.HTMLParser.resetInsertionMode = reset_without_select

# - In foreign content the end tags of p and br leave it, as the start tags
#   that break out do (since 2019).
foreign_end = Phases["inForeignContent"].processEndTag


def foreign_end_tag(self, token):
    if token["name"] not in ("p", "br"):
        return foreign_end(self, token)
    elements = self.tree.openElements
    while (elements[-1].namespace != HTML and not self.parser.isHTMLIntegrationPoint(elements[-1]) and
           not self.parser.isMathMLTextIntegrationPoint(elements[-1])):
        elements.pop()
    return self.parser.phase.processEndTag(token)


Phases["inForeignContent"].processEndTag = foreign_end_tag

# - A template (which html5lib 1.1 reads as any other element) is special
#   and bounds the scopes (but a table's: in html5lib a table's contents
#   do not go into a template of their own), and its end tag closes it and
#   all opened inside.
template = (HTML, "template")
html5lib.html5parser.specialElements = constants.specialElements | {template}
for variant in (None, "button", "list"):
    names, invert = treebase.listElementsMap[variant]
    treebase.listElementsMap[variant] = (frozenset(names | {template}), invert)


def end_template(self, token):
    elements = self.tree.openElements
    if any(node.name == "template" and node.namespace == HTML for node in elements):
        while not (elements[-1].name == "template" and elements[-1].namespace == HTML):
            elements.pop()
        elements.pop()
        self.parser.resetInsertionMode()


Phases["inBody"].__dict__["endTagHandler"]["template"] = end_template
# - Any other end tag closes an HTML element of its name (html5lib 1.1
#   takes one of any namespace).


def end_other(self, token):
    for node in self.tree.openElements[::-1]:
        if node.name == token["name"] and node.namespace == HTML:
            self.tree.generateImpliedEndTags(exclude=token["name"])
            while self.tree.openElements.pop() != node:
                pass
            return
        if node.nameTuple in html5lib.html5parser.specialElements:
            return


Phases["inBody"].endTagOther = end_other
Phases["inBody"].__dict__["endTagHandler"].default = end_other

found = []


tokens = _tokenizer.HTMLTokenizer.__iter__


def recording(self):
    held = None
    for token in tokens(self):
        if held is not None:
            found.append(held)  # the tree builder is done with it
        held = token if token["type"] == START_TAG and token["name"] in ("a", "area", "base") else None
        yield token
    if held is not None:
        found.append(held)


_tokenizer.HTMLTokenizer.__iter__ = recording


def value_of(data, name, prefix=None):
    if isinstance(data, list):
        data = dict(reversed(data))
    for key, value in data.items():
        if key == name and prefix is None:
            return value
        if prefix and isinstance(key, tuple) and key[0] == prefix and key[1] == name:
            return value
    return None


def events(page):
    """The links and the first base of a page, in order: (kind, value)."""
    found.clear()
    inserted.clear()
    kept = []
    html5lib.HTMLParser().parse(page.decode("utf-8", "replace"), scripting=True)
    base_seen = False
    for token in found:
        ns = token.get("namespace")
        data = token["data"]
        if token["name"] == "a":
            value = value_of(data, "href")
            if value is None and ns == SVG:
                value = value_of(data, "href", "xlink")
            if value is not None:
                kept.append(("link", value))
        elif token["name"] == "area" and ns is None:
            value = value_of(data, "href")
            if value is not None:
                kept.append(("link", value))
        elif token["name"] == "base" and ns is None and id(token) in inserted and not base_seen:
            value = value_of(data, "href")
            if value is not None:
                base_seen = True
                kept.append(("base", value))
    return kept


RESOLVE = r"""
const [keywords, pages] = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = pages.map(([doc, events]) => {
  let address = null;
  try { address = doc ? new URL(doc) : null; } catch (e) {}
  let base = address;
  const records = [];
  for (const [kind, value] of events) {
    let url = null;
    try { url = new URL(value, (kind === 'base' ? address : base) || undefined); } catch (e) {}
    if (kind === 'base') { if (url) base = url; continue; }
    if (url && (url.protocol === 'http:' || url.protocol === 'https:') && !keywords.some((k) => url.href.includes(k)))
      records.push(url.href);
  }
  return records;
});
process.stdout.write(JSON.stringify(out));
"""


def oracle(pages, keywords=""):
    """The records of each page; none in which a keyword of the line (by
    spaces) occurs."""
    given = [keywords.split(), [[address, events(page)] for address, page in pages]]
    done = subprocess.run(["node", "-e", RESOLVE], input=json.dumps(given).encode(), stdout=subprocess.PIPE,
                          check=True)
    return json.loads(done.stdout)


def ours(probe, pages, block, keywords=""):
    given = b"".join(address.encode() + b"\n" + str(len(page)).encode() + b"\n" + page for address, page in pages)
    done = subprocess.run([probe, "links", str(block)] + ([keywords] if keywords else []), input=given,
                          stdout=subprocess.PIPE, check=True)
    got = done.stdout.decode("utf-8", "replace").split("\x01\n")[:-1]
    return [text.splitlines() for text in got]


VALUES = ["page.html", "../up/x.html?y=1#frag", "//cdn.example.com/a", "/abs/path", "?q=1", "#top", "",
          " http://Example.COM:80/a/./b/../c ", "https://xn--mnchen-3ya.de/", "http://münchen.de/ä?ö#ü",
          "mailto:x@y.example", "javascript:void(0)", "data:text/html,x", "file:///etc/passwd",
          "http://[::1]:8080/", "http://0x7f.1/", "http://1.2.3.4.5/", "&amp;", "a&amp;b", "a&ampb", "a&amp=b",
          "&notit;", "&notin;", "x&#x26;y", "&#38;", "&#128;", "&#0;", "\t/tab\nnew\r\nline", "http://a b/",
          "http://%zz/", "ftp://x.example/", "HTTP://EXAMPLE.COM", "a\0b", "é", "\xff\xfe", "%", "http:",
          "http:foo", "\\\\server\\share", "https://user:pass@host.example:443/p", "http://host.example:0080",
          "http://日本.jp/", "HTTPS://ＥＸＡＭＰＬＥ。com/", "http://exa mple/", "?", "#", "./", "..",
          "http://example.com/a'b\"c<d>e", "&lt;&gt;&quot;", "&AMP;&Amp;", "&#x1F600;", "&#xD800;",
          "http://example.com/%2e%2E/x", "wss://h.example/", "foo:bar", "http://[1:2::3]:80/"]


def value(rng):
    return "".join(rng.choice(VALUES) for _ in range(rng.choice((1, 1, 1, 2))))


def anchor(rng):
    v = value(rng)
    quote = rng.choice(['"', "'", ""])
    if quote == "" and any(c in v for c in " \t\n\r>\f") or quote and quote in v:
        quote = '"' if '"' not in v else "'"
        if quote in v:
            v = v.replace(quote, "")
    href = rng.choice(["href", "HREF", "Href"]) + rng.choice(["=", " = ", "\n=\t"]) + quote + v + quote
    tag = rng.choice(["a", "A", "area", "AREA", "a", "abbr"])
    before = rng.choice(["", " class=x", " title='>'", ' data-x="a href=no"', " href='first'", "/", " =x",
                         " name"])
    after = rng.choice(["", " href=second", " target=_blank", "/", " / ", "\n"])
    return f"<{tag}{before} {href}{after}>"


PIECES = [
    "<!-- <a href=\"c1\"> -->", "<!--> <a href=\"after-abrupt\">", "<!---> <a href=after2>",
    "<!-- x --!> <a href=\"after-bang\">", "<!-- x --!-> <a href=in> -->", "<!-- <!-- n --> <a href=nested>",
    "<!DOCTYPE html>", "<!doctype html PUBLIC \"a>b\" <a href=dt>", "<?xml <a href=\"bogus\"> ?>",
    "</ <a href=\"x\">", "<!x <a href=y>", "</3>", "<!>", "<!-", "<!DOCTYP <a href=z>",
    "<script> \"<a href='s'>\" </script>", "<script><!-- <script> </script> <a href=dbl> --></script>",
    "<script><!-- </script> <a href=esc>", "<script><!--<a href=e2>--></script>",
    "<script></scriptx><a href=in></script >", "<SCRIPT type=x><a href=s2></Script\t>",
    "<style><a href=st></style>", "<title><a href=t></title>", "<textarea><a href=ta></TEXTAREA >",
    "<xmp><a href=xm></xmp>", "<iframe><a href=if></iframe>", "<noembed><a href=ne></noembed>",
    "<noframes><a href=nf></noframes>", "<noscript><a href=ns></noscript>", "<title></titlex></title >",
    "<svg><a xlink:href=\"sv\"></a><a href=\"sv2\" xlink:href=\"no\"></a></svg>", "<math><a href=\"m\"></a></math>",
    "<svg><style><a href=\"svst\"></style></svg>", "<svg><foreignObject><style><a href=fo></style></foreignObject></svg>",
    "<svg><![CDATA[ <a href=\"cd\"> ]]></svg>", "<![CDATA[ <a href=\"html-cdata\"> ]]>",
    "<svg><p><style><a href=bo></style>", "<math><mi><style><a href=mi></style></mi></math>",
    "<math><annotation-xml encoding=\"TEXT/html\"><style><a href=ax></style></annotation-xml></math>",
    "<math><annotation-xml><style><a href=ax2></style></annotation-xml></math>",
    "<svg><title><textarea><a href=t2></textarea></title></svg>", "<svg/><style><a href=self></style>",
    "<svg><script><a href=svs></script></svg>", "<math><font color=red><title><a href=fb></title>",
    "<select><style><a href=sel></style></select>", "<select><textarea><a href=x></textarea>",
    "<select><option><a href=o></select>", "<select><script><a href=ss></script></select>",
    "<base href=\"http://other.example/dir/\">", "<base target=x>", "<base href=\"\">",
    "<svg><base href=http://svg.example/></svg>", "<BASE HREF='sub/'>",
    "<template><base href=\"http://template.example/\"></template>", "<base href=\"http://[::1/\">",
    "<base href=\"http://a b/\">", "<b><svg></b><script>\"<a href=sc>\"</script>",
    "<svg><style><foreignObject><style><a href=rt></style><a href=after-rt></style>",
    "<svg><foreignObject><div><![CDATA[ > <a href=fcd> ]]></div></foreignObject></svg>",
    "<math><mi><mglyph><style><a href=mg></style></mi></math>", "<math><mtext><malignmark><a href=ma>",
    "<math><mo><mglyph/><style><a href=mo></style></mo></math>", "<select><title><a href=st></title>",
    "<select><plaintext>", "<select><svg><style><a href=ss2></style></svg></select>",
    "<script><!-- -<a href=d1> --><a href=d2></script>", "<script><!--- <a href=d3> ---></script>",
    "<script><!-- <script>--></script><a href=d4> -- </script>", "<script><!--<script>-</script>--><a href=d5>",
    "x < y", "&amp; <3 <", "<p class=\"x\">", "</p>", "<div>", "</div>", "text\r\n", "\0", "é\xff",
]

# Pieces of which nested pages are made: elements opened and closed in
# every order around and inside SVG and MathML, with the text that tells
# which way the tokenizer reads (raw text, CDATA, links).
NESTING = [
    "<b>", "</b>", "<i>", "</i>", "<div>", "</div>", "<p>", "</p>", "<span>", "</span>", "<a href=n1>", "</a>",
    "<li>", "</li>", "<ul>", "</ul>", "<table>", "</table>", "<tr>", "<td>", "</td>", "</tr>", "<h1>", "</h2>",
    "<template>", "</template>", "<select>", "</select>", "<option>", "<button>", "</button>", "<form>", "</form>",
    "<br>", "</br>", "</x>", "<x>", "<svg>", "</svg>", "<math>", "</math>", "<g>", "</g>", "<foreignObject>",
    "</foreignObject>", "<desc>", "</desc>", "<svg><title>", "</title>", "<mi>", "</mi>", "<mtext>", "<mglyph>",
    "<malignmark>", "<annotation-xml encoding=text/html>", "<annotation-xml>", "</annotation-xml>", "<font size=2>",
    "<style><a href=n-st></style>", "<script>'<a href=n-sc>'</script>", "<xmp><a href=n-xmp></xmp>",
    "<![CDATA[ > <a href=n-cd> ]]>", "<a href=n2>", "<area href=n3>", "<svg><a xlink:href=n4></a>",
    "<base href=http://nested.example/>", "<textarea><a href=n-ta></textarea>", "<noframes><a href=n-nf></noframes>",
]


NESTED = int(os.environ.get("TALVERON_NESTED_PAGES", "1500"))


def nested(rng):
    return "".join(rng.choice(NESTING) for _ in range(rng.randrange(1, 30))).encode()


def page(rng):
    parts = []
    for _ in range(rng.randrange(1, 40)):
        roll = rng.random()
        parts.append(anchor(rng) if roll < 0.45 else rng.choice(PIECES))
        if rng.random() < 0.3:
            parts.append(rng.choice([" ", "\n", "\r\n", "words ", "\t"]))
    if rng.random() < 0.02:
        parts.append("<plaintext><a href=pt>")
    return "".join(parts).encode("utf-8", "surrogateescape").replace("\xff".encode(), b"\xff")


def warc_records(path):
    """The HTML responses of a WARC file: (WARC-Target-URI, body)."""
    data = gzip.open(path).read()
    at = 0
    while at < len(data):
        end = data.index(b"\r\n\r\n", at)
        fields = dict(line.split(b": ", 1) for line in data[at:end].split(b"\r\n")[1:])
        length = int(fields[b"Content-Length"])
        block = data[end + 4:end + 4 + length]
        at = end + 4 + length + 4
        if fields[b"WARC-Type"] != b"response":
            continue
        head, _, body = block.partition(b"\r\n\r\n")
        kind = [line.split(b":", 1)[1].strip() for line in head.split(b"\r\n") if line.lower().startswith(b"content-type:")]
        if kind and kind[0].split(b";")[0].strip().lower() not in (b"text/html", b"application/xhtml+xml"):
            continue
        yield fields[b"WARC-Target-URI"].decode().strip("<>"), body


def wget_warc(site, work, paths, options=()):
    """Serves the folder `site` on 127.0.0.1 and has wget crawl the `paths`
    under it (with its `options`) into WORK/crawl.warc.gz, which it returns."""
    server = subprocess.Popen([sys.executable, "-c", "import http.server, socketserver\n"
                               "s = socketserver.TCPServer(('127.0.0.1', 0), http.server.SimpleHTTPRequestHandler)\n"
                               "print(s.server_address[1], flush=True)\ns.serve_forever()"],
                              cwd=site, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        port = server.stdout.readline().decode().strip()
        subprocess.run(["wget", "-q", "--no-proxy", *options, "--warc-file=" + work + "/crawl", "-P", work + "/mirror"] +
                       [f"http://127.0.0.1:{port}/{path}" for path in paths], check=False)
    finally:
        server.kill()
        server.wait()
    return work + "/crawl.warc.gz"


def crawl(talveron, pages):
    """wget's WARC of a local site of `pages`, and talveron's edges of it
    against the oracle's."""
    if not shutil.which("wget"):
        print("crawl skipped: wget is not installed")
        return 0
    with tempfile.TemporaryDirectory() as work:
        site = pathlib.Path(work, "site")
        site.mkdir()
        names = []
        for k, (_, text) in enumerate(pages):
            names.append(f"p{k}.html")
            site.joinpath(names[-1]).write_bytes(text)
        site.joinpath("style.css").write_text("a { } /* <a href='http://css.example/'> */")
        site.joinpath("app.js").write_text("'<a href=\"http://js.example/\">'")
        names += ["style.css", "app.js"]
        archive = wget_warc(site, work, names)
        records = list(warc_records(archive))
        want = oracle(records)
        edges = [f"{uri}\t{link}" for (uri, _), links in zip(records, want) for link in links]
        done = subprocess.run([talveron, "-z", "--html", "--tsv", "--stats", archive], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        got = done.stdout.decode("utf-8", "replace").splitlines()
        legacy = subprocess.run([talveron, "-z", "--https", "--tsv", archive], stdout=subprocess.PIPE).stdout
        print(f"wget's WARC: {len(records)} HTML pages; --html {len(got)} edges, the oracle {len(edges)}; "
              f"--https {len(legacy.splitlines())}")
        if done.returncode != 0 or got != edges or b"(text/css)" not in done.stderr:
            print(f"talveron -z --html --tsv: exit {done.returncode}: {done.stderr.decode()[-400:]}")
            for k, (a, b) in enumerate(zip(got + [None] * len(edges), edges + [None] * len(got))):
                if a != b:
                    print(f"  edge {k}: ours {a!r}, oracle {b!r}")
                    break
            return 1
    return 0


def main():
    probe = sys.argv[1]
    rng = random.Random(20261208)
    addresses = ["http://example.com/dir/page.html", "https://Example.org:443/a/b/?q#f", "file:///tmp/x.html",
                 "", "http://xn--nxasmq6b.example/"]
    pages = [(rng.choice(addresses), page(rng)) for _ in range(1500)]
    pages += [(addresses[0], nested(rng)) for _ in range(NESTED)]
    real = os.environ.get("TALVERON_PAGES_DIR")
    if real:
        for path in sorted(pathlib.Path(real).glob("*.html")):
            pages.append((path.resolve().as_uri(), path.read_bytes()))
    want = oracle(pages)
    wrong = 0
    for block in (1, 2, 7, 64, 4096, 131072):
        got = ours(probe, pages, block)
        for (address, text), mine, theirs in zip(pages, got, want):
            if mine != theirs:
                wrong += 1
                if wrong <= 5:
                    print(f"pieces of {block}: page {text[:300]!r} at {address!r}")
                    for a, b in zip(mine + [None] * len(theirs), theirs + [None] * len(mine)):
                        if a != b:
                            print(f"  ours {a!r}, oracle {b!r}")
                            break
        if len(got) != len(pages):
            print(f"pieces of {block}: {len(got)} pages back of {len(pages)}")
            wrong += 1
    # Keywords are looked for in the resolved address, not in the value as
    # written: each of these occurs in only one of the two forms.
    keywords = "amp /./ :80 example.com/dir %EF xn--"
    for (address, text), mine, theirs in zip(pages, ours(probe, pages, 4096, keywords), oracle(pages, keywords)):
        if mine != theirs:
            wrong += 1
            if wrong <= 5:
                print(f"keywords {keywords!r}: page {text[:300]!r} at {address!r}: ours {mine}, oracle {theirs}")
    links = sum(len(w) for w in want)
    print(f"{len(pages)} pages, {links} links, {wrong} pages read otherwise than html5lib and node read them")
    if len(sys.argv) > 2:
        wrong += crawl(sys.argv[2], pages[:300] + pages[1500:])
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
