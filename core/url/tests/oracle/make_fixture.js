#!/usr/bin/env node
// Writes url_oracle.json: what the whatwg-url reference implementation (the
// pinned npm package in tests/node_modules) makes of each input below. The
// C++ tests read the committed JSON; run this again only when the corpus or
// the pinned package changes:
//   node core/url/tests/oracle/make_fixture.js
"use strict";
const fs = require("fs");
const path = require("path");
const whatwg = require(path.join(__dirname, "../../../../tests/node_modules/whatwg-url"));

// Rows where ICU 72's UTS #46 data (Unicode 15.0) answers differently from
// the newer Unicode the reference implementation carries. The C++ test checks
// these rows against `icu72` instead: a failure, or what the reference makes
// of the input written `as` ICU 72 maps it.
const icu72 = {
  "http://\u{1FADF}.com/": {
    failure: true,
    reason: "U+1FADF came with Unicode 16; ICU 72 treats it as unassigned and disallowed",
  },
  "http://\u1e9e.de/": {
    as: "http://ss.de/",
    reason: "UTS #46 maps capital sharp s to \u00df since Unicode 15.1; ICU 72 still maps it to ss",
  },
  "http://\u3164.com/": {
    failure: true,
    reason: "UTS #46 ignores the Hangul filler U+3164 since Unicode 16; ICU 72 disallows it",
  },
};

const noBase = [
  // Schemes and the shape of special URLs.
  "http://example.com/", "HTTP://EXAMPLE.COM/", "http://ExAmPlE.CoM./a", "https://example.com",
  "a+b-c.d:x", "A:x", "1a:x", "h\u00fcttp://x", "://x", "http:", "http:/", "http://", "https://?x",
  "http://#", "http:example.com/", "http:/example.com/", "http:\\\\example.com\\a\\b",
  "ws://example.com:80/", "wss://example.com:443/", "ftp://example.com:21/", "ftp://example.com:22/",
  "  http://example.com  ", "\u0000http://example.com/\u001f", "http://exa\tmple.com/\na\rb",
  // No scheme and no base.
  "page.html", "/x", "//example.com/x", "\\\\example.com/x", "/\\example.com", "#f", "?q", "",
  // Credentials.
  "http://user:pass@example.com/", "http://user@example.com/", "http://:pass@example.com/",
  "http://user:@example.com/", "http://@example.com/", "http://user@/", "http://a@b@c/",
  "http://a:b:c@d/", "http://us er:p@ss@host/", "http://\u00fc:\u00f6@host/",
  "http://user:pass@bank.com@evil.com/", "http://bank.com%40evil.com/", "http://login.bank.com@evil.com/x",
  "foo://u:p@host/", "foo://@host", "http://a%3Ab@host/",
  // Ports.
  "http://example.com:80/", "http://example.com:0/", "http://example.com:65535/",
  "http://example.com:65536/", "http://example.com:8080/", "http://example.com:00080/",
  "http://example.com:/", "https://example.com:443/", "https://example.com:8443/",
  "http://example.com:-1/", "http://example.com:1a/", "http://[::1]:0/",
  "http://example.com:99999999999999999999/", "foo://h:65536/", "foo://h:x/", "foo://h:/",
  // Domains and IDNA.
  "http://example.com./", "http://example..com/", "http://b\u00fccher.de/", "http://B\u00dcCHER.de/",
  "http://xn--bcher-kva.de/", "http://fa\u00df.de/", "http://stra\u00dfe.de/", "http://\u03c2.gr/",
  "http://\u65e5\u672c\u8a9e.jp/", "http://\u00d6BB.at/", "http://\uff25\uff58\uff41\uff4d\uff50\uff4c\uff45.com/",
  "http://example\u3002com/", "http://\uff25\uff38\uff21\uff2d\uff30\uff2c\uff25\uff0e\uff23\uff2f\uff2d/",
  "http://\u{1F4A9}.la/", "http://xn--ls8h.la/", "http://a\u200db.com/",
  "http://\u0915\u094d\u200d\u0937.com/", "http://ab\u00adc.com/", "http://\u05d0a.com/",
  "http://\u05d0\u05d1.com/", "http://a.\u05d0\u05d1/", "http://\u0661\u0662.com/",
  "http://xn--a.com/", "http://XN--A.com/", "http://xn--.com/", "http://-abc-.com/", "http://ab--cd.com/",
  "http://a.b.c.-d.com/", "http://ab\ufffdc.com/", "http://\u2488.com/", "http://\u{1FADF}.com/",
  "http://-\u00f1.com/", "http://\u00e9x\u00e1mple.\u00e7om/", "http://\u0430\u0440\u0440\u04cf\u0435.com/",
  "http://xn--80ak6aa92e.com/", "http://\ufeffexample.com/", "http://%EF%BB%BFexample.com/",
  "http://\u0000.com/", "http://\u007f.com/", "http://a\u200cb.com/", "http://\u{1F468}\u200d\u{1F469}.com/",
  "http://\u1e9e.de/", "http://\u0130.tr/", "http://\u{1D400}b.com/", "http://\u0301a.com/",
  "http://xn--bcher-kva.\u00fc/", "http://xn--a.\u00fc/", "http://xn--ab-.\u00fc/", "http://\u3164.com/",
  "http://\u0627\u0031.com/", "http://1\u0627.com/", "http://a.\u0661\u0031/", "http://\u{1F1E9}\u{1F1EA}.com/",
  "http://\u2474.com/", "http://\u00bd.com/", "http://\u2100.com/", "http://\ufe63.com/",
  "http://" + "a".repeat(63) + "." + "b".repeat(70) + ".com/",
  "http://" + "label.".repeat(30) + "example.com/",
  // Percent-encoded hosts.
  "http://%65xample.com/", "http://%C3%BCber.de/", "http://ex%2540ample.com/",
  "http://ex%20ample.com/", "http://%zz.com/", "http://a%7Cb/", "http://%00.com/", "http://%ff.com/",
  "http://%ef%bc%85%ef%bc%90.com/", "http://%31%32%37.0.0.1/", "http://ex%2Eample.com/",
  // Forbidden host and domain code points.
  "http://a<b.com/", "http://a>b.com/", "http://a^b.com/", "http://a|b.com/", "http://a*b.com/",
  "http://a_b.com/", "http://a b.com/", "http://a%b.com/", "http://a\u0001b.com/", "http://a[b.com/",
  "http://a]b.com/", "http://a\\b.com/", "http://[a]b.com/",
  // IPv4.
  "http://192.168.0.1/", "http://0x7f.1/", "http://0x7f000001/", "http://017700000001/",
  "http://127.1/", "http://127.0.1/", "http://2130706433/", "http://4294967295/", "http://4294967296/",
  "http://0xffffffff/", "http://0x100000000/", "http://256.0.0.1/", "http://1.2.3.256/",
  "http://1.2.65535/", "http://1.2.65536/", "http://1.16777215/", "http://1.16777216/",
  "http://1.2.3.4.5/", "http://1.2.3.4./", "http://1.2.3.4../", "http://0x/", "http://0X.0x.0/",
  "http://09/", "http://foo.09/", "http://foo.0x4/", "http://foo.1.2.3.4/", "http://1.2.3.09/",
  "http://0x7f.0.0.0x1/", "http://00000000000000000000000000000001/", "http://0.0.0.0x100/",
  "http://\uff11\uff12\uff17.\uff10.\uff10.\uff11/", "http://example.1/", "http://1.example/",
  "http://0..0x300/", "http://0xffffffffffffffffffffffff/", "http://999999999999999999999/",
  "http://1.2.3.4x/", "http://0x1g/", "http://.1/", "http://1.2..3/",
  // IPv6.
  "http://[::1]/", "http://[::1]:8080/", "http://[0:0:0:0:0:0:0:1]/", "http://[1:0::]/",
  "http://[::ffff:192.168.0.1]/", "http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8:9]/",
  "http://[::1::]/", "http://[:1]/", "http://[1:]/", "http://[::1/", "http://[::1.2.3.4]/",
  "http://[::1.2.3.]/", "http://[::1.2.3.4.5]/", "http://[::256.0.0.1]/", "http://[::01.2.3.4]/",
  "http://[1:2:3:4:5:6:7:1.2.3.4]/", "http://[1:2:3:4:5:6:1.2.3.4]/", "http://[0:0:1:0:0:0:0:0]/",
  "http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2:0:0:3:4]/", "http://[1:0:2:3:4:5:6:7]/",
  "http://[FFFF::]/", "http://[::]/", "http://[www.example.com]/", "http://[::1]x/", "http://[::%31]/",
  "http://[1::2::3]/", "http://[12345::]/", "http://[::1.2]/", "http://[::.1.2.3]/", "http://[]/",
  "http://[/", "http://[::1]]/", "http://[1:2:3:4:5:6:7::]/", "http://[::2:3:4:5:6:7:8]/",
  "http://[0000:0000:0000:0000:0000:0000:0000:0000]/", "http://[2001:DB8::1]/",
  // Opaque hosts of non-special schemes.
  "foo://example.com/", "foo://EXAMPLE.com/", "foo://exa%mple/", "foo://ex ample/",
  "foo://\u00fc\u00f1\u00ed/", "foo://[::1]/", "foo://[::1/", "foo://a<b/", "foo://a^b/",
  "foo://a|b/", "foo://%41/", "foo://", "foo:///x", "foo://@x", "foo://:80",
  "foo://a:b@c:99/", "foo://h\u0001/", "foo://1.2.3.4/", "foo://0x7f.1/", "foo://\u00dfe/",
  // Paths, queries and fragments.
  "http://example.com/a/./b/../c", "http://example.com/a/%2e/b/%2E%2e/c", "http://example.com/a/..",
  "http://example.com/.%2e/x", "http://example.com/foo bar", "http://example.com/\u00fc",
  "http://example.com/{}^`|\"<>", "http://example.com/a?b c#d e", "http://example.com/a?'",
  "foo://x/a?'", "http://example.com/#frag`<>\" ", "http://example.com/%zz", "http://example.com/\u0000",
  "http://example.com/a\\b/c", "foo://x/a\\b", "http://example.com/?\u00fc#\u00fc",
  "http://example.com/?a=1&b=2#", "http://example.com/?", "http://example.com/..//a",
  "http://example.com/a/b/c/../../..", "http://example.com/a/b/c/../../../../..",
  "web+demo:/.//not-a-host/", "web+demo:/..//not-a-host/", "web+demo://host", "web+demo://host/a/../..",
  "foo:/a/b/../c", "foo:/", "foo://host/./", "non-special:/..//p",
  // Opaque paths.
  "mailto:user@example.com", "mailto:a,b?cc=c&subject=x", "MAILTO:A", "javascript:alert(1)",
  "JavaScript:alert(1)", "data:text/html,<b>hi</b>", "data:,a b", "sc:a b ?q", "sc:a  #f",
  "sc:a b", "tel:+1-555-0100", "about:blank", "urn:isbn:123", "sc:\u00fc", "sc: x", "javascript:",
  "sc:\u0001\u007f", "sc:a\\b", "mailto:Name%20%3CX@Example.com%3E",
  // file URLs.
  "file:///C:/x", "file:///C|/x", "file://localhost/x", "file://LOCALHOST/x", "file://example.com/x",
  "file:c:\\x", "file:/x", "file:x", "file://C:/x", "file:..", "file:///a/../..", "file:///C:/..",
  "file://xn--ls8h/", "file://[::1]/x", "file://1.2.3.4/x", "file://host:80/", "file://h%20/x",
  "file:///C:/a/../../..", "file:\\\\server\\share", "FILE:///x",
];

const withBase = [
  ["http://example.org/foo/bar?q#f", [
    "", "#x", "?y", "baz", "../baz", "/baz", "//other.com/x", "\\\\other.com", ".", "..",
    "../../../..", "g;x?y#s", "http:g", "https:g", "mailto:x", "  ./a  ", "%2e%2e/x", "./\u00fc",
    "?\u00fc", "page.html", "\\x", "/\\other.com", "//user@other.com", "http:/g", "http://",
    "//[::1]:99", "//%zz", "?", "#", "foo/../../x",
  ]],
  ["mailto:x", ["#frag", "y", "", "?q"]],
  ["file:///C:/dir/file", ["/x", "x", "D:/y", "//host/z", "..", "?q", "#f", "\\y", "file:z", "C|/w", "//localhost/v"]],
  ["file://host/dir/file", ["/x", "..", "//other/y", "", "C:"]],
  ["foo://host/a/b", ["c", "../c", "//other/x", "/x", "?q", "", "..", "../../.."]],
  ["foo:/a/b", ["c", "//h", "/x"]],
  ["https://example.com:8443/a/", ["b", "//x.com", "http:x"]],
];

function record(input, base) {
  const { url, validationErrors } = whatwg.parseURLWithValidationErrors(input, { baseURL: base });
  const row = { input };
  if (base !== undefined) row.base = whatwg.serializeURL(base);
  if (url === null) {
    row.failure = true;
    row.errors = [...new Set(validationErrors)];
    return row;
  }
  row.href = whatwg.serializeURL(url);
  row.scheme = url.scheme;
  row.username = url.username;
  row.password = url.password;
  if (url.host === null) {
    row.host = null;
    row.host_kind = "none";
  } else {
    row.host = whatwg.serializeHost(url.host);
    if (typeof url.host === "number") row.host_kind = "ipv4";
    else if (Array.isArray(url.host)) row.host_kind = "ipv6";
    else if (url.host === "") row.host_kind = "empty";
    else if (["ftp", "http", "https", "ws", "wss", "file"].includes(url.scheme)) row.host_kind = "domain";
    else row.host_kind = "opaque";
  }
  row.port = url.port;
  row.path = whatwg.serializePath(url);
  row.opaque_path = whatwg.hasAnOpaquePath(url);
  row.query = url.query;
  row.fragment = url.fragment;
  return row;
}

const cases = [];
for (const input of noBase) {
  const row = record(input);
  const divergence = icu72[input];
  if (divergence) {
    row.icu72 = divergence.as === undefined ? { ...divergence } : { ...record(divergence.as), reason: divergence.reason };
    delete row.icu72.input;
  }
  cases.push(row);
}
for (const [baseText, inputs] of withBase) {
  const base = whatwg.parseURL(baseText);
  if (base === null) throw new Error(`base does not parse: ${baseText}`);
  for (const input of inputs) cases.push(record(input, base));
}

const version = require(path.join(__dirname, "../../../../tests/node_modules/whatwg-url/package.json")).version;
// One case a line, so that a change of the oracle reads as a short diff.
const text = `{"generator": "core/url/tests/oracle/make_fixture.js",\n"oracle": "whatwg-url ${version}",\n` +
  `"cases": [\n${cases.map(c => JSON.stringify(c)).join(",\n")}\n]}\n`;
fs.writeFileSync(path.join(__dirname, "url_oracle.json"), text);
console.log(`${cases.length} cases`);
