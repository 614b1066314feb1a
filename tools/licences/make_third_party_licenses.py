#!/usr/bin/env python3
"""Writes src/assets/third_party_licenses.json: every component the application ships or drives,
with its licence text, taken from the Debian packages it is built against (their copyright files
and /usr/share/common-licenses). Run it again when a dependency changes:

    tools/licences/make_third_party_licenses.py > src/assets/third_party_licenses.json
"""
import json
import re
import subprocess
import sys

COMMON = "/usr/share/common-licenses/"
FLAGS_FROM = __file__.rsplit("/tools/", 1)[0] + "/src/assets/third_party_licenses.json"


def version(package):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    return re.sub(r"\.dfsg$", "", re.sub(r"^\d+:", "", re.sub(r"[+~-].*$", "", out.stdout.strip())))


def stand_alone_licence(package, name):
    """The text under the first "License: name" line of the package's copyright file that has one."""
    with open(f"/usr/share/doc/{package}/copyright", encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        if line.strip() != f"License: {name}":
            continue
        body = []
        for l in lines[i + 1:]:
            if not l.startswith(" "):
                break
            body.append("" if l.strip() == "." else l[1:])
        if body:
            return "\n".join(body).strip() + "\n"
    raise SystemExit(f"no License: {name} text in {package}")


def whole_copyright(package):
    with open(f"/usr/share/doc/{package}/copyright", encoding="utf-8", errors="replace") as f:
        return f.read()


def common(name):
    with open(COMMON + name, encoding="utf-8") as f:
        return f.read()


ENTRIES = [
    ("Qt", "libqt6core6", "LGPL-3.0-only", "Copyright (C) The Qt Company Ltd. and other contributors", "https://www.qt.io", "library"),
    ("OpenSSL", "libssl3", "Apache-2.0", "Copyright (c) 1998-2024 The OpenSSL Project Authors", "https://www.openssl.org", "library"),
    ("libcurl", "libcurl4", "curl", "Copyright (c) 1996-2022 Daniel Stenberg, <daniel@haxx.se>, and many contributors", "https://curl.se", "library"),
    ("SQLite", "libsqlite3-0", "blessing", "D. Richard Hipp and the SQLite developers (public domain)", "https://www.sqlite.org", "library"),
    ("QtKeychain", "libqt6keychain1", "BSD-2-Clause", "Copyright (c) 2011-2015 Frank Osterfeld and contributors", "https://github.com/frankosterfeld/qtkeychain", "library"),
    ("ICU", "libicu72", "Unicode-3.0", "Copyright (c) 1991-2022 Unicode, Inc.", "https://icu.unicode.org", "library"),
    ("JSON for Modern C++", "nlohmann-json3-dev", "MIT", "Copyright (c) 2013-2022 Niels Lohmann", "https://github.com/nlohmann/json", "library"),
    ("QCoro", "qcoro-qt6-dev", "MIT", "Copyright (c) 2021-2022 Daniel Vrátil", "https://github.com/qcoro/qcoro", "library"),
    ("zlib", "zlib1g", "Zlib", "Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler", "https://zlib.net", "library"),
    ("Fontconfig", "libfontconfig1", "HPND-sell-variant", "Copyright (C) 2000-2007 Keith Packard and others", "https://www.freedesktop.org/wiki/Software/fontconfig/", "library"),
]

TEXTS = {
    "LGPL-3.0-only": common("LGPL-3") + "\n" + common("GPL-3"),
    "Apache-2.0": common("Apache-2.0"),
    "curl": stand_alone_licence("libcurl4", "curl"),
    "blessing": ("The author disclaims copyright to this source code. In place of a legal notice, here is a blessing:\n\n"
                 "    May you do good and not evil.\n    May you find forgiveness for yourself and forgive others.\n"
                 "    May you share freely, never taking more than you give.\n"),
    "BSD-2-Clause": stand_alone_licence("libqt6keychain1", "BSD-2-Clause"),
    "Unicode-3.0": stand_alone_licence("libicu72", "MIT"),
    "MIT": stand_alone_licence("qcoro-qt6-dev", "MIT"),
    "Zlib": stand_alone_licence("zlib1g", "Zlib"),
    "HPND-sell-variant": whole_copyright("libfontconfig1"),
    "GPL-3.0-or-later": common("GPL-3"),
    "LicenseRef-rule-sets": ("The routing rule sets are lists of domain names and address ranges. This build carries "
                             "the project's own stand-in lists; release builds carry the lists the QuorbixVPN service "
                             "publishes, under the terms of that service.\n"),
}


def main():
    entries = []
    for name, package, licence, rights, home, category in ENTRIES:
        entries.append({"name": name, "version": version(package), "license": licence, "copyright": rights,
                        "homepage": home, "category": category})
    # The proxy core runs as its own program; its version is the running core's (the page asks it).
    entries.insert(0, {"name": "sing-box", "version": "1.12", "license": "GPL-3.0-or-later",
                       "copyright": "Copyright (C) the sing-box authors", "homepage": "", "category": "core"})
    entries.append({"name": "Rule sets", "version": "", "license": "LicenseRef-rule-sets", "copyright": "",
                    "homepage": "", "category": "data"})
    # The flag images are the project's own: their entry and dedication stay as the asset has them.
    with open(FLAGS_FROM, encoding="utf-8") as f:
        current = json.load(f)
    flags = [e for e in current.get("entries", []) if e.get("name") == "Country flag images"]
    entries += flags
    texts = dict(TEXTS)
    for e in flags:
        texts[e["license"]] = current["licenseTexts"][e["license"]]
    used = {e["license"] for e in entries}
    json.dump({"entries": entries, "licenseTexts": {k: v for k, v in texts.items() if k in used}}, sys.stdout,
              indent=1, ensure_ascii=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
