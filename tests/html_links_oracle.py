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

Then the records' fields (html_probe fields): every kind of link, with
the value as written, the element and attribute, rel, an a's text (the
character tokens html5lib's tokenizer gives while the a is on its tree
builder's stack of open elements) and the tag's offset, as JSON lines that
Python's json module reads, and as a sink of fields has them; each address
once, without fragments; HTTP redirect headers. The address of a refresh
is taken out by this file's own reading of the HTML standard's shared
declarative refresh steps (refresh_address): no implementation of them
apart from browsers' is at hand.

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
import re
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
# The a start tags whose text is kept (by the token's id), the elements
# the tree builder made of them, and the parser at work.
anchor_tokens, anchor_elements = {}, {}
parser = None
# The elements that the tree builder opened again (active formatting
# elements reconstructed), which the reduced stack does not: an a opened
# above one of them may be closed with it, so its text is not compared.
clones = set()
reconstruct = treebase.TreeBuilder.reconstructActiveFormattingElements


def reconstructing(self):
    before = len(self.openElements)
    reconstruct(self)
    clones.update(id(node) for node in self.openElements[before:])


treebase.TreeBuilder.reconstructActiveFormattingElements = reconstructing


class Anything:
    """A text not compared."""
    def __eq__(self, other):
        return True

    def __ne__(self, other):
        return False

    def __repr__(self):
        return "(any)"
for name in ("insertElementNormal", "insertElementTable"):
    original = getattr(treebase.TreeBuilder, name)

    def hooked(self, token, _original=original):
        if not any(node.name == "template" and node.namespace == HTML for node in self.openElements):
            inserted[id(token)] = token
        element = _original(self, token)
        if id(token) in anchor_tokens:
            anchor_elements[id(element)] = (element, anchor_tokens[id(token)])
            if any(id(node) in clones or (node.name in ("table", "template") and node.namespace == HTML)
                   for node in self.openElements):
                # Its text is not compared: the tree builder opened it above
                # an element opened again, or in a table's or a template's
                # insertion modes, which the reduced stack does not keep.
                anchor_tokens[id(token)].append(None)
        return element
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
        self.tree.clearActiveFormattingElements()
        self.parser.resetInsertionMode()


# ... and puts a marker among the active formatting elements.
start_other = Phases["inBody"].startTagOther


def start_template(self, token):
    start_other(self, token)
    self.tree.activeFormattingElements.append(treebase.Marker)


Phases["inBody"].__dict__["startTagHandler"]["template"] = start_template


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


CHARACTERS = (constants.tokenTypes["Characters"], constants.tokenTypes["SpaceCharacters"])
LINK_ELEMENTS = {
    # The start tag's name: the element as records name it, its attributes
    # that link (in the order records give them), and the kind of link.
    "frame": ("frame", ["src"], "frame"), "iframe": ("iframe", ["src"], "frame"), "link": ("link", ["href"], "link"),
    "form": ("form", ["action"], "form"), "img": ("img", ["src"], "resource"), "image": ("img", ["src"], "resource"),
    "script": ("script", ["src"], "resource"), "source": ("source", ["src"], "resource"),
    "embed": ("embed", ["src"], "resource"), "audio": ("audio", ["src"], "resource"),
    "video": ("video", ["src", "poster"], "resource"), "track": ("track", ["src"], "resource"),
    "input": ("input", ["src"], "resource"), "object": ("object", ["data"], "resource"),
    "meta": ("meta", ["content"], "redirect"),
}
TRACKED = {"a", "area", "base"}


def recording(self):
    held = None
    for token in tokens(self):
        if held is not None:
            found.append(held)  # the tree builder is done with it
        held = token if token["type"] == START_TAG and token["name"] in TRACKED else None
        if held is not None and token["name"] == "a":
            anchor_tokens[id(token)] = []
        if token["type"] in CHARACTERS and anchor_elements:
            for node in parser.tree.openElements:
                if id(node) in anchor_elements:
                    anchor_elements[id(node)][1].append(token["data"])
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


def parse(page, tracked=("a", "area", "base")):
    global parser
    found.clear()
    inserted.clear()
    anchor_tokens.clear()
    anchor_elements.clear()
    clones.clear()
    TRACKED.clear()
    TRACKED.update(tracked)
    parser = html5lib.HTMLParser()
    parser.parse(page.decode("utf-8", "replace"), scripting=True)


def events(page):
    """The links and the first base of a page, in order: (kind, value)."""
    parse(page)
    kept = []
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


def refresh_address(content):
    """The address part of a refresh's content by the shared declarative
    refresh steps; None when they refuse it or it names none."""
    space, n = " \t\n\f\r", len(content)
    at = 0

    def skip(at):
        while at < n and content[at] in space:
            at += 1
        return at
    at = skip(at)
    digits = at
    while at < n and content[at] in "0123456789":
        at += 1
    if at == digits and (at == n or content[at] != "."):
        return None
    while at < n and content[at] in "0123456789.":
        at += 1
    if at < n:
        if content[at] not in ";," + space:
            return None
        at = skip(at)
        if at < n and content[at] in ";,":
            at += 1
        at = skip(at)
    if at == n:
        return None
    whole = content[at:]
    if content[at] in "uU":
        if content[at + 1:at + 2] not in ("r", "R") or content[at + 2:at + 3] not in ("l", "L"):
            return whole
        at = skip(at + 3)
        if content[at:at + 1] != "=":
            return whole
        at = skip(at + 1)
    quote = content[at] if at < n and content[at] in "'\"" else ""
    rest = content[at + len(quote):]
    return rest.split(quote)[0] if quote else rest


def text_of(parts):
    """An a's text: its character tokens, 0s dropped, white space runs one
    space, none at the ends, cut to at most 1024 bytes at a character."""
    if None in parts:
        return Anything()
    text = re.sub("[\t\n\f\r ]+", " ", "".join(parts).replace("\x00", "")).strip(" ")
    data = text.encode()
    if len(data) <= 1024:
        return text
    cut = 1024
    while data[cut] & 0xC0 == 0x80:
        cut -= 1
    return data[:cut].decode()


def field_events(page, headers=()):
    """A page's links of every kind and its first base, in order: ("base",
    value) or ("link", value, fields, tag name) with the fields but url."""
    parse(page, {"a", "area", "base"} | set(LINK_ELEMENTS))
    kept = []
    for name, value in headers:
        address = value if name == "location" else refresh_address(value)
        if address is not None:
            kept.append(("header", address, {"href": address, "element": "http", "attribute": name, "text": None,
                                             "rel": None}, None))
    base_seen = False
    for token in found:
        ns, data, name = token.get("namespace"), token["data"], token["name"]
        rel = value_of(data, "rel")

        def link(value, element, attribute, text=None):
            kept.append(("link", value, {"href": value, "element": element, "attribute": attribute, "text": text,
                                         "rel": rel}, name))
        if name == "a":
            text = text_of(anchor_tokens[id(token)])
            value = value_of(data, "href")
            if value is not None:
                link(value, "a", "href", text)
            elif ns == SVG and value_of(data, "href", "xlink") is not None:
                link(value_of(data, "href", "xlink"), "a", "xlink:href", text)
        elif ns is not None:
            continue
        elif name == "area" and value_of(data, "href") is not None:
            link(value_of(data, "href"), "area", "href")
        elif name == "base":
            if id(token) in inserted and not base_seen and value_of(data, "href") is not None:
                base_seen = True
                kept.append(("base", value_of(data, "href"), None, name))
        elif name == "meta":
            equiv, content = value_of(data, "http-equiv"), value_of(data, "content")
            if equiv is not None and equiv.encode().lower() == b"refresh" and content is not None:
                address = refresh_address(content)
                if address is not None:
                    link(address, "meta", "content")
        elif name in LINK_ELEMENTS:
            element, attributes, _ = LINK_ELEMENTS[name]
            if name == "input" and (value_of(data, "type") or "").encode().lower() != b"image":
                continue
            for attribute in attributes:
                if value_of(data, attribute) is not None:
                    link(value_of(data, attribute), element, attribute)
    return kept


RESOLVE_EACH = r"""
const pages = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = pages.map(([doc, events]) => {
  let address = null;
  try { address = doc ? new URL(doc) : null; } catch (e) {}
  let base = address;
  return events.map(([kind, value]) => {
    let url = null;
    try { url = new URL(value, (kind === 'link' ? base : address) || undefined); } catch (e) {}
    if (kind === 'base') { if (url) base = url; return null; }
    return url && (url.protocol === 'http:' || url.protocol === 'https:') ? url.href : null;
  });
});
process.stdout.write(JSON.stringify(out));
"""


def oracle_fields(pages, options, keywords=""):
    """Each page's records as dicts of their fields (the offset apart: the
    tag's name instead), as html5lib and node read them."""
    read = [field_events(text, headers) for _, text, headers in pages]
    done = subprocess.run(["node", "-e", RESOLVE_EACH], input=json.dumps(
        [[address, [[kind, value] for kind, value, _, _ in events]] for (address, _, _), events in zip(pages, read)]).encode(),
        stdout=subprocess.PIPE, check=True)
    out = []
    kinds = {"a", "area"} | ({"frame", "link", "form", "resource", "redirect"} if "all" in options else set())
    for events, urls in zip(read, json.loads(done.stdout)):
        records, seen = [], set()
        for (kind, _, fields, name), url in zip(events, urls):
            if kind == "base" or url is None or any(k in url for k in keywords.split()):
                continue
            element = fields["element"]
            if (LINK_ELEMENTS[name][2] if name in LINK_ELEMENTS else "redirect" if kind == "header" else element) not in kinds:
                continue
            if "nofragment" in options:
                url = url.split("#")[0]
            if "unique" in options:
                if url in seen:
                    continue
                seen.add(url)
            records.append(dict(fields, url=url, name=name))
        out.append(records)
    return out


KEYS = ["url", "href", "element", "attribute", "text", "rel", "offset"]


def ours_fields(probe, pages, block, options, keywords=""):
    """The probe's records of each page, as JSON lines read by Python's
    json module; with a sink of fields, (its lines, the records' lines)."""
    given = b"".join(address.encode() + b"\n" + b"".join(f"{name.title()}: {value}\n".encode() for name, value in headers) +
                     str(len(text)).encode() + b"\n" + text for address, text, headers in pages)
    done = subprocess.run([probe, "fields", str(block), options] + ([keywords] if keywords else []), input=given,
                          stdout=subprocess.PIPE, check=True)
    pieces = done.stdout.split(b"\x01\n")[:-1]
    if "sink" in options or "stop=" in options:
        return [([json.loads(line, object_pairs_hook=list) for line in links.splitlines()], records.decode().splitlines())
                for links, records in (piece.split(b"\x02\n") for piece in pieces)]
    if "json" not in options:
        return [piece.decode().splitlines() for piece in pieces]
    return [[json.loads(line, object_pairs_hook=list) for line in piece.splitlines()] for piece in pieces]


def differs(record, want, text):
    """What is wrong with one of our records (keys in order, as a list of
    pairs) against the oracle's, or None."""
    if record is None or want is None:
        return f"ours {record}, oracle {want}"
    if [key for key, _ in record] != KEYS:
        return f"keys {[key for key, _ in record]}"
    mine = dict(record)
    for key in KEYS[:-1]:
        if mine[key] != want[key]:
            return f"{key}: ours {mine[key]!r}, oracle {want[key]!r}"
    # The offset: -1 for a header, else the '<' of a start tag of the name.
    offset, name = mine["offset"], want["name"]
    if name is None:
        return None if offset == -1 else f"offset {offset} of a header"
    at = text[offset:offset + len(name) + 2].lower() if offset >= 0 else b""
    if not (at[:1] == b"<" and at[1:len(name) + 1] == name.encode() and at[len(name) + 1:] in (b"", b" ", b"\t", b"\n", b"\r", b"\f", b"/", b">")):
        return f"offset {offset}: {text[offset:offset + 20]!r} is no <{name}"
    return None


def check_fields(probe, pages, block, options, keywords="", shown=[0]):
    """The pages' records by `options` against the oracle's: the number of
    pages read otherwise."""
    want = oracle_fields(pages, options, keywords)
    got = ours_fields(probe, pages, block, options, keywords)
    wrong = 0 if len(got) == len(pages) else 1
    for (address, text, _), mine, theirs in zip(pages, got, want):
        problem = None
        if "sink" in options or "stop=" in options:
            links, records = mine
            stop = int(re.search("stop=([0-9]+)", options).group(1)) if "stop=" in options else 0
            if stop and len(theirs) >= stop:
                # The sink's Kth record stops the search: it has them up to
                # there, the records before it are written.
                theirs = theirs[:stop]
                if records != [r["url"] for r in theirs[:stop - 1]]:
                    problem = f"stopped at {stop}: records {records}"
            elif records != [r["url"] for r in theirs]:
                problem = f"records {records} beside the fields"
            mine = links
        if problem is None and "json" not in options and "sink" not in options and "stop=" not in options:
            problem = None if mine == [r["url"] for r in theirs] else f"ours {mine}, oracle {[r['url'] for r in theirs]}"
        elif problem is None:
            for a, b in zip(mine + [None] * len(theirs), theirs + [None] * len(mine)):
                if a is None and b is None:
                    break
                problem = differs(a, b, text)
                if problem:
                    break
        if problem:
            wrong += 1
            shown[0] += 1
            if shown[0] <= 8:
                print(f"{options} in pieces of {block}: page {text[:400]!r} at {address!r}: {problem}")
    return wrong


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
    "words ", " &amp; ", "<img src=n-img>", "<iframe src=n-if></iframe>", "<!-- c -->", "<link href=n-ln>",
]


# Pieces of the other links, and of an a's text.
REFRESHES = ["5; url=r1.html", "0;URL='r2.html'", "0", "0;", "0; url=", ".5;url=dot.html", "5.5.5, comma.html",
             "5 space.html", "5x;url=no.html", "  3 ;  URL = 'q.html' rest", "1;url=\"dq.html", "1;u=x.html",
             "1;urx.html", "1; URLs.html", "1;url=  spaced  ", ";url=no2.html", "-1;url=no3.html", "1\turl=t.html",
             "1;'quoted.html'", "1;\"dq2\" tail", "1 ; url = http://other.example/r", "1;url=&amp;amp.html", "",
             "2;url=#frag", "1,,two.html", "1;url=javascript:x"]
LINK_PIECES = [
    "<iframe src=\"frame.html\"><a href=in-iframe></iframe>", "<IFRAME SRC=f2.html rel=x>", "<frame src=fr.html>",
    "<img src=\"i.png\" alt=x>", "<image src=im.png>", "<img src=>", "<img srcset=\"a 1x\" src=\"#f\">",
    "<script src=\"s.js\"><a href=in-script></script>", "<video src=v.mp4 poster=p.jpg><source src=s.webm>"
    "<track src=t.vtt></video>", "<video poster=only.jpg>", "<audio src=a.ogg></audio>", "<embed src=e.swf>",
    "<object data=o.swf></object>", "<input type=image src=b.png>", "<input type=IMAGE src=b2.png>",
    "<input src=nope.png>", "<input type=text src=no2.png>", "<input type=\"image \" src=no3.png>",
    "<link rel=stylesheet href=st.css>", "<link rel=\"alternate\n icon\" href=\"/fav.ico\">", "<link href=nor.css>",
    "<form action=\"/post?x=1&amp;y=2\"></form>", "<form action=>", "<FORM ACTION=f2 rel=r>",
    "<meta http-equiv=refreshx content=\"0;url=no\">", "<meta name=refresh content=\"0;url=no2\">",
    "<meta content=\"1; url=r3\" HTTP-EQUIV=REFRESH>", "<meta http-equiv=refresh>",
    "<svg><iframe src=svgif></iframe><img src=svgimg><image href=svgimage></svg>", "<math><mi><img src=mi.png></mi></math>",
    "<svg><foreignObject><iframe src=fo.html></iframe></foreignObject></svg>", "<a href=x rel=\"nofollow ugc\">",
    "<area href=ar rel=x>", "<a href=rel rel=\"&amp;x&notit;\" rel=second>", "<a href='#only-frag'>f</a>",
    "<a href=page.html#one>1</a><a href=page.html#two>2</a><a href=page.html>3</a>",
]
TEXT_PIECES = [
    "<a href=t1>Hello &amp; <b>bold</b>  world</a>", "<a href=t2>  spaced\n\ttext \r\n </a>",
    "<a href=t3>x<!-- comment -->y</a>", "<a href=t4>a<script>var s=\"<b>&amp;\";</script>b</a>",
    "<p><a href=t5>closed by p</p>after", "<a href=t6>unclosed", "<a href=t7>&notit; &#x41;&#0;&#128; &amp</a>",
    "<a href=t8>one<a href=t9>two</a>", "<a href=t10><div>block</div>tail</a>", "<a href=t11><div>in</a>out</div>",
    "<a href=t12><title>&lt;t&gt;</title><textarea>ta &amp;</textarea><style>s&amp;</style></a>",
    "<svg><a href=sv>svg <b>text</b><![CDATA[ c]d]]x]]]> ]]></a></svg>", "<a href=t13>é\xff\x00z</a>",
    "<a href=t14><img src=in-a.png>img <iframe src=if-in-a></iframe>in a</a>", "<b><a href=t15>x<div>y</b>z</a>",
    "<a href=t16>" + "long text é " * 120 + "</a>", "<a href=t17>x<table><tr><td>cell</td></tr></table>y</a>",
    "<a href=t18>&lt;/a&gt; <script><!-- <script> </a> --></script> after</a>", "<a href=t19>lt < and <3 </ x</a>",
    "<svg><a xlink:href=t20>svg<a href=t21/>self</a></svg>", "<a href=t22><button>b</a>c</button>d",
    "<li><a href=t23>item<li>next", "<a href=t24><noscript>ns &amp;</noscript><xmp>x&amp;</xmp></a>",
    "<a href=t25>&#x1F600;&#xD800;&NotANamedRef; &amp;&AMP&lt</a>", "<a href=t26>", "</a>", "text ", "\r\n",
    "<a href=t27>a<select><option>o</select>b</a>", "<a href=t28><plaintext>rest &amp;",
    "<a href=t29>x<table><tfoot><tr><td>f<a href=t30>g</tfoot>h<tbody><tr><td>b</td></tbody></table>y</a>",
    "<table><thead><tr><td><a href=t31>h</thead>after</table>z",
]
# A table's parts closed by their end tags from inside foreign content:
# what follows is HTML again (a style's raw text), or still SVG.
SECTION_PAGES = [f"<table><{name}><tr><td><svg></{name}><style><a href=st-{name}></style></table>"
                 f"<a href=after-{name}>t</a><table><{name}><tr><td><svg></{other}><style><a href=in-{name}></style>"
                 for name, other in (("tbody", "thead"), ("thead", "tfoot"), ("tfoot", "tbody"), ("tr", "td"),
                                     ("td", "th"), ("caption", "col"))]


def field_page(rng):
    parts = []
    for _ in range(rng.randrange(1, 30)):
        roll = rng.random()
        if roll < 0.3:
            parts.append(rng.choice(TEXT_PIECES))
        elif roll < 0.55:
            parts.append(rng.choice(LINK_PIECES))
        elif roll < 0.65:
            parts.append(f"<meta http-equiv=refresh content=\"{rng.choice(REFRESHES)}\">")
        elif roll < 0.8:
            parts.append(anchor(rng))
        else:
            parts.append(rng.choice(PIECES).replace("<plaintext>", ""))
    text = "".join(parts).encode("utf-8", "surrogateescape").replace("\xff".encode(), b"\xff")
    headers = []
    if rng.random() < 0.2:
        headers.append(("location", rng.choice(["/moved", "http://other.example/x#f", "", "rel?q", "http://a b/"])))
    if rng.random() < 0.2:
        headers.append(("refresh", rng.choice(REFRESHES[:12])))
    return text, headers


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
    # The records' fields, of every kind of link.
    fielded = [(rng.choice(addresses), *field_page(rng)) for _ in range(800)]
    fielded += [(addresses[0], text, []) for _, text in pages[1500:1500 + NESTED // 2]]
    fielded += [(address, text, []) for address, text in pages[:300]]
    fielded += [(addresses[0], text.encode(), []) for text in SECTION_PAGES]
    fields_wrong = 0
    for options, blocks in (("json,all", (1, 7, 64, 131072)), ("json", (4096,)), ("all", (3,)),
                            ("json,all,unique,nofragment", (64,)), ("sink,all", (5,)), ("stop=3,all,unique", (4096,)),
                            ("stop=1,json,all", (4096,))):
        for block in blocks:
            fields_wrong += check_fields(probe, fielded, block, options)
    fields_wrong += check_fields(probe, fielded, 4096, "json,all", "amp /./ :80 example.com/dir %EF xn-- frag")
    # The queue behind an open a is bounded (link_search.h): with 256
    # records behind it, the a's record goes out with the text it has.
    bound = b"<a href=q>first" + b"".join(b"<img src=i%d> w" % k for k in range(1, 301)) + b" last</a>"
    got = ours_fields(probe, [(addresses[0], bound, [])], 4096, "json,all")[0]
    want = oracle_fields([(addresses[0], bound, [])], "json,all")[0]
    want[0]["text"] = "first" + " w" * 255
    fields_wrong += sum(differs(a, b, bound) is not None for a, b in zip(got, want)) + (len(got) != len(want))
    # ... and with 256 KiB behind it: long links, far fewer than 256 records.
    long_src = b"p" * 4000
    bound = b"<a href=q>first" + b"".join(b"<img src=%s%d> w" % (long_src, k) for k in range(1, 101)) + b"</a>"
    got = [dict(record) for record in ours_fields(probe, [(addresses[0], bound, [])], 4096, "json,all")[0]]
    each = len(got[1]["url"]) + len(got[1]["href"])
    kept = got[0]["text"].count(" w")
    if not (got[0]["text"] == "first" + " w" * kept and 262144 // (each + 64) - 2 <= kept <= 262144 // each):
        print(f"the queue's byte bound: the a's text has {kept} of 100 words behind {each}-byte records")
        fields_wrong += 1
    records = sum(len(r) for r in oracle_fields(fielded, "all"))
    print(f"{len(fielded)} pages, {records} records with fields, {fields_wrong} pages read otherwise")
    wrong += fields_wrong
    if len(sys.argv) > 2:
        wrong += crawl(sys.argv[2], pages[:300] + pages[1500:])
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
