#!/usr/bin/python3
"""Compares html5lib-dump with Debian's python3-html5lib over a corpus of
mail-like HTML, to find gross divergences of our tree builder.

html5lib 1.1 follows an older edition of the HTML standard, so a difference
is a lead, not a verdict. Differences where the current standard is on our
side: template contents (html5lib has none), select content (the standard now
keeps elements inside select), rb/rtc implied end tags, end tags </p> and
</br> in SVG and MathML content, white space inside frameset modes, the line
feed after <pre> only when it is the very next token, no reconstruction of
formatting elements in textarea text, white space in tables reconstructing
formatting elements, and a table start tag inside a table in fragments.

usage: compare_html5lib.py DUMP_BINARY [CORPUS_DIR | --random N]
With neither, a built-in set of mail-like snippets is used; fuzz/html/corpus/
holds mail-shaped documents (Outlook, Gmail, Apple Mail, newsletters), which
are also the seeds of the HTML fuzz target.
"""
import os
import subprocess
import sys

import html5lib

BUILTIN = [
    "<p>Hello<b>world</p>x",
    "<!DOCTYPE html><html><head><title>T</title><style>p{color:red}</style></head><body><p>a</body></html>",
    "<table><tr><td>a<td>b<tr><td>c</table>",
    "<table>x<tr>y<td>z</td></tr></table>",
    "<a><p>X<a>Y</a>Z</p></a>",
    "<b><i>a</b>b</i>c",
    "<p><b><i><u>x</p>y",
    "<div><table><tr><td><div>cell</td></tr></table></div>",
    "<ul><li>a<li>b<ul><li>c</ul></ul>",
    "<dl><dt>a<dd>b<dt>c</dl>",
    "<h1><h2>x</h2></h1>",
    "<form><input name=a><form><input name=b></form>",
    "<pre>\nx</pre><textarea>\ny</textarea><listing>\n\nz</listing>",
    "<svg viewbox='0 0 1 1'><foreignObject><div>x</div></foreignObject><desc><b>y</b></desc></svg>",
    "<math><mi>x</mi><annotation-xml encoding='text/html'><p>y</p></annotation-xml></math>",
    "<svg><p>break</p></svg>",
    "<svg><font color=red>x</font></svg>",
    "<table><caption>c<table></table></caption></table>",
    "<frameset><frame></frameset>",
    "<!-- c --><html><!-- d --><body></body></html><!-- e -->",
    "<template><tr><td>x</td></tr></template>",
    "<head><noscript><link rel=x><p>y</p></noscript></head>",
    "<body><center><font face=arial size=2>text</font></center></body>",
    "<table width=600 cellpadding=0><tr><td><table><tr><td><img src=x.png alt=''></td></tr></table></td></tr></table>",
    "<blockquote type=cite><div>On Mon, X wrote:<br><blockquote>quoted</blockquote></div></blockquote>",
    "<p>a&amp;b &lt; &notin; &notit; &copy &#x41; &#0; &#x110000; &#128;</p>",
    "<a href='?a=1&b=2&copy=3'>x</a>",
    "<script>if (a < b) { document.write('</scr' + 'ipt>'); }</script>",
    "<style>a{}</style></head><p>x",
    "<nobr>a<nobr>b</nobr>",
    "<button><button>x</button>",
    "<ruby>a<rb>b<rt>c<rp>d</ruby>",
    "<object><param name=a><embed src=b></object>",
    "<isindex>",
    "<image src=x>",
    "<p><table><tr><td>x</td></tr></table>",
    "<div>a</div></body>trailing",
    "</html>after",
    "<html lang=en><body class=a><html id=b><body id=c>",
    "<table><input type=hidden><input type=text></table>",
    "<table><form><tr><td>x</td></tr></form></table>",
    "<div><a href=x><div>y</div></a></div>",
    "<b>1<p>2</b>3</p>",
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><p>q",
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\"><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>x",
    "<svg><![CDATA[a<b]]></svg><![CDATA[c]]>",
    "<plaintext><b>x</b>",
    "<xmp><b>x</b></xmp><iframe><b>y</b></iframe><noembed><i>z</i></noembed>",
    "<title><b>t</b></title>",
    "<hr><br/></br><wbr>",
    "<p>\0x</p>",
    "<table><colgroup><col span=2><col></colgroup><tbody><tr><th>h</th></tr></tbody></table>",
    "<a><table><a></table>x",
    "<div><span><div>x</span></div>",
    "<math><mtext><b>x</b></mtext><mglyph/></math>",
    "<svg><clippath><rect/></clippath><feblend/></svg>",
    "<svg xlink:href=a xml:lang=b xmlns:xlink=c definitionurl=d></svg><math definitionurl=e></math>",
    "<p id=a id=b class=c>dup</p>",
    "text only",
    "",
    "<html><head></head><body><div style=\"font-family:Arial\"><table align=center><tr><td bgcolor=#fff><font color=#333>Newsletter</font><br><a href=\"https://example.com/?utm=1\">Read</a></td></tr></table></div></body></html>",
]


TAGS = ["p", "b", "i", "a", "div", "span", "table", "tr", "td", "th", "tbody", "caption", "ul", "li",
        "font", "center", "br", "img", "blockquote", "h1", "h2", "form", "input", "pre", "em", "strong",
        "u", "s", "nobr", "dl", "dt", "dd", "svg", "math", "mi", "foreignObject", "style", "title",
        "head", "body", "html", "hr", "object", "button", "textarea", "col", "colgroup", "thead",
        "marquee", "applet", "frameset", "noscript", "xmp", "iframe", "plaintext", "address", "code"]


def random_docs(n):
    import random
    rnd = random.Random(4711)
    docs = []
    for _ in range(n):
        parts = []
        for _ in range(rnd.randint(1, 25)):
            r = rnd.random()
            tag = rnd.choice(TAGS)
            if r < 0.45:
                attrs = "".join(" %s=%s" % (rnd.choice(["id", "class", "color", "href", "type"]), rnd.randint(0, 3))
                                for _ in range(rnd.randint(0, 2)))
                parts.append("<%s%s>" % (tag, attrs))
            elif r < 0.8:
                parts.append("</%s>" % tag)
            elif r < 0.95:
                parts.append(rnd.choice(["x", " ", "y z", "\n", "&amp;", "<!--c-->"]))
            else:
                parts.append(rnd.choice(["<!DOCTYPE html>", "<![CDATA[q]]>", "</", "<", "&"]))
        docs.append("".join(parts))
    return docs


def html5lib_tree(data, context=None):
    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("dom"), namespaceHTMLElements=False)
    if context:
        doc = parser.parseFragment(data, container=context)
    else:
        doc = parser.parse(data)
    lines = parser.tree.testSerializer(doc).split("\n")
    if lines and lines[0].startswith("#document"):
        lines = lines[1:]
    # The dom serializer writes "|  " + indent; the test format is "| " + indent.
    out = [("|" + line[2:]) if line.startswith("|") else line for line in lines]
    return "\n".join(out).rstrip("\n")


def ours(binary, data, context=None):
    args = [binary] + (["--fragment", context] if context else [])
    return subprocess.run(args, input=data.encode("utf-8"), capture_output=True, check=True).stdout.decode("utf-8").rstrip("\n")


def main():
    binary = sys.argv[1]
    docs = BUILTIN
    if len(sys.argv) > 2 and sys.argv[2] == "--random":
        docs = random_docs(int(sys.argv[3]) if len(sys.argv) > 3 else 500)
    elif len(sys.argv) > 2:
        docs = []
        for name in sorted(os.listdir(sys.argv[2])):
            with open(os.path.join(sys.argv[2], name), encoding="utf-8", errors="replace") as f:
                docs.append(f.read())
    differ = 0
    for data in docs:
        for context in (None, "div"):
            try:
                a = html5lib_tree(data, context)
            except Exception as e:  # html5lib 1.1 has assertions that some soups trip
                print("=== %r (context %s): html5lib failed: %r" % (data[:120], context, e))
                continue
            b = ours(binary, data, context)
            if a != b:
                differ += 1
                print("=== %r (context %s)" % (data[:120], context))
                import difflib
                for line in difflib.unified_diff(a.split("\n"), b.split("\n"), "html5lib", "ours", lineterm=""):
                    print(line)
    print("%d of %d parses differ" % (differ, 2 * len(docs)))


if __name__ == "__main__":
    main()
