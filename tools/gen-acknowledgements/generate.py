#!/usr/bin/env python3
"""Writes the acknowledgements resource from the Debian copyright files of
the packages the program is built from.

    generate.py <package list> <licence table> <output.json>

The package list names one binary package per line ('#' starts a comment).
Machine-readable copyright files give each package its licence identifiers
(the short names of all stanzas, first occurrence order) and the texts (the
stand-alone License paragraphs, else /usr/share/common-licenses/<name>).
Other copyright files are shown whole; their identifiers come from the
reviewed licence table. Identical inputs give identical bytes.
"""
import json
import os
import re
import subprocess
import sys

DOC = os.environ.get("FM_ACK_DOC_ROOT", "/usr/share/doc")
COMMON = os.environ.get("FM_ACK_COMMON_LICENSES", "/usr/share/common-licenses")
DEP5_FORMAT = re.compile(r"^Format:\s*https?://(www\.)?debian\.org/doc/packaging-manuals/copyright-format/", re.I)

# Short names as users know them; anything else shows as itself.
NAMES = {
    "Apache-2.0": "Apache License 2.0",
    "Artistic": "Artistic License",
    "BSD-2-clause": "BSD 2-Clause License",
    "BSD-3-clause": "BSD 3-Clause License",
    "Boost-1.0": "Boost Software License 1.0",
    "CC-BY-SA-3.0": "Creative Commons Attribution-ShareAlike 3.0",
    "CC0-1.0": "Creative Commons Zero 1.0",
    "Expat": "MIT License (Expat)",
    "MIT": "MIT License",
    "GFDL-1.3": "GNU Free Documentation License 1.3",
    "GPL-2": "GNU General Public License 2",
    "GPL-2+": "GNU General Public License 2 or later",
    "GPL-3": "GNU General Public License 3",
    "GPL-3+": "GNU General Public License 3 or later",
    "ISC": "ISC License",
    "LGPL-2": "GNU Library General Public License 2",
    "LGPL-2+": "GNU Library General Public License 2 or later",
    "LGPL-2.1": "GNU Lesser General Public License 2.1",
    "LGPL-2.1+": "GNU Lesser General Public License 2.1 or later",
    "LGPL-3": "GNU Lesser General Public License 3",
    "LGPL-3+": "GNU Lesser General Public License 3 or later",
    "MPL-2.0": "Mozilla Public License 2.0",
    "Unicode-DFS-2016": "Unicode License Agreement (2016)",
    "Zlib": "zlib License",
    "zlib": "zlib License",
    "public-domain": "Public domain",
}
TOKEN = re.compile(r"[A-Za-z0-9][A-Za-z0-9.+_-]*")
JOINERS = {"or", "and", "with", "exception", "OR", "AND", "WITH"}


class Failure(Exception):
    pass


def read_list(path):
    names = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                names.append(line)
    return names


def read_table(path):
    table = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            cols = line.rstrip("\n").split("\t")
            if len(cols) < 2 or not cols[1].strip():
                raise Failure(f"{path}: malformed row: {line.strip()}")
            table[cols[0].strip()] = (cols[1].strip(), cols[2].strip() if len(cols) > 2 else "")
    return table


def dpkg_fields(package):
    try:
        out = subprocess.run(
            ["dpkg-query", "-W", "-f=${db:Status-Status}\t${Version}\t${source:Package}", package],
            check=True, capture_output=True, text=True).stdout
    except (subprocess.CalledProcessError, FileNotFoundError):
        raise Failure(f"package not installed: {package}")
    status, version, source = (out.split("\t") + ["", "", ""])[:3]
    if status != "installed":
        raise Failure(f"package not installed: {package}")
    return version, source or package


def paragraphs(text):
    """DEP-5 paragraphs as lists of (field, first line, continuation lines)."""
    result, current, field = [], [], None
    for raw in text.split("\n"):
        if not raw.strip():
            if current:
                result.append(current)
            current, field = [], None
            continue
        if raw[0] in " \t" and field is not None:
            field[2].append(raw)
            continue
        if ":" in raw and not raw.startswith("#"):
            name, value = raw.split(":", 1)
            field = [name.strip(), value.strip(), []]
            current.append(field)
    if current:
        result.append(current)
    return result


def field(par, name):
    for f in par:
        if f[0].lower() == name.lower():
            return f
    return None


def body(lines):
    out = []
    for line in lines:
        s = line[1:] if line[:1] in " \t" else line
        out.append("" if s.strip() == "." else s.rstrip())
    return "\n".join(out).strip("\n")


def atoms(expression):
    return [t for t in TOKEN.findall(expression) if t not in JOINERS]


def shown(expression):
    return TOKEN.sub(lambda m: NAMES.get(m.group(0), m.group(0)), expression)


def identifier(expression):
    # " AND " separates identifiers in the resource; keep it out of one.
    return " ".join(expression.replace(" AND ", " and ").split())


def common_text(name):
    for candidate in (name, name.rstrip("+")):
        path = os.path.join(COMMON, candidate)
        if candidate and os.path.isfile(path) and not os.path.islink(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read().strip("\n")
        if candidate and os.path.islink(path):
            with open(os.path.realpath(path), encoding="utf-8", errors="replace") as f:
                return f.read().strip("\n")
    return None


def dep5(text):
    pars = paragraphs(text)
    header = pars[0] if pars else []
    standalone, ids, inline = {}, [], []
    for par in pars[1:]:
        lic = field(par, "License")
        if lic is None:
            continue
        if field(par, "Files") is None:
            if lic[2]:
                standalone.setdefault(lic[1], body(lic[2]))
            continue
        ident = identifier(lic[1])
        if ident and ident not in ids:
            ids.append(ident)
        if lic[2]:
            inline.append(body(lic[2]))
    texts = []
    for ident in ids:
        for atom in atoms(ident):
            t = standalone.get(atom) or common_text(atom)
            if t and t not in texts:
                texts.append(t)
    for t in inline:
        if t not in texts:
            texts.append(t)
    upstream = field(header, "Upstream-Name")
    source = field(header, "Source")
    return (upstream[1] if upstream else None, source[1] if source else "", ids, texts)


def https_only(url):
    return url if url.startswith("https://") and "*" not in url else ""


def generate(list_path, table_path):
    table = read_table(table_path)
    licenses, packages, texts = {}, [], []
    for package in read_list(list_path):
        version, source = dpkg_fields(package)
        path = os.path.join(DOC, package, "copyright")
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            raise Failure(f"no copyright file for {package}: {path}")
        first = text.split("\n", 1)[0]
        if DEP5_FORMAT.match(first):
            upstream, url, ids, own = dep5(text)
            name = upstream or source
            if not ids:
                raise Failure(f"no licence in the copyright file of {package}")
            if not own:
                own = [text.strip("\n")]
        else:
            if package not in table:
                raise Failure(f"{package}: copyright file is not machine-readable and has no row in {table_path}")
            joined, url = table[package]
            ids = [identifier(i) for i in joined.split(" AND ")]
            name, own = source, [text.strip("\n")]
        indexes = []
        for t in own:
            if t not in texts:
                texts.append(t)
            indexes.append(texts.index(t))
        for ident in ids:
            licenses[ident] = shown(ident)
        joined = " AND ".join(ids)
        packages.append({"name": name, "version": version, "declared": joined, "license": joined,
                         "url": https_only(url.strip()), "texts": indexes})
    return {"licenses": dict(sorted(licenses.items())), "packages": packages, "texts": texts}


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        data = generate(argv[1], argv[2])
    except Failure as e:
        print(f"gen-acknowledgements: {e}", file=sys.stderr)
        return 1
    out = json.dumps(data, ensure_ascii=False, indent=1, sort_keys=False).encode("utf-8") + b"\n"
    tmp = argv[3] + ".tmp"
    with open(tmp, "wb") as f:
        f.write(out)
    os.replace(tmp, argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
