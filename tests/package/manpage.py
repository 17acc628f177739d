#!/usr/bin/env python3
"""A manual page against its program's --help: the page is written from the
help, and this keeps the two in step.

    manpage.py PAGE PROGRAM VERSION [--verbatim]

- The entries of the page's option list are the options the help lists,
  no more, no fewer, and its option section names no other option.
- The words the help enumerates are all in the page: ta-sim's steps, fault
  kinds and end states; the terminal program's exit statuses.
- With --verbatim (the Japanese page, which repeats the help's own words):
  every option's description and every exit status's text in the help is
  in the page word for word (line breaks aside).
- The page's header names VERSION (and PROGRAM --version tells the same,
  where it has one), and the page renders without a groff warning.
"""

import os
import re
import subprocess
import sys

page_path, program, version = sys.argv[1:4]
verbatim = "--verbatim" in sys.argv[4:]
failures = []


def fail(msg):
    failures.append(msg)


help_text = subprocess.run([program, "--help"], stdout=subprocess.PIPE, check=True).stdout.decode("utf-8")
page = open(page_path, encoding="utf-8").read()


def plain(troff):
    """The text of troff source: escapes undone, requests' arguments kept."""
    out = []
    for line in troff.splitlines():
        if line.startswith((".B", ".I", ".R")) and " " in line:
            line = line.split(" ", 1)[1].replace('"', "")
        elif line.startswith("."):
            continue
        out.append(line)
    s = "\n".join(out)
    s = re.sub(r"\\f[BIRP]", "", s)
    s = s.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "").replace("\\%", "")
    return s


def section(troff, names):
    """The source of the first section named one of NAMES, to the next .SH."""
    m = re.search(r"^\.SH (?:%s)\n(.*?)(?=^\.SH |\Z)" % "|".join(map(re.escape, names)), troff, re.M | re.S)
    return m.group(1) if m else ""


OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z0-9-]*|-[a-zA-Z])(?![\w-])")

# The help's option list: lines that begin with an option.
help_entries = set()
for line in help_text.splitlines():
    m = re.match(r"^ {2,}((?:-[a-zA-Z], )?--?[a-z][\w-]*)", line)
    if m:
        help_entries.update(OPTION.findall(m.group(1)))
help_mentions = set(OPTION.findall(help_text))

options_src = section(page, ["OPTIONS", "オプション"])
if not options_src:
    fail("the page has no option section")
# The page's option list: each tag line after .TP.
page_entries = set()
lines = options_src.splitlines()
for i, line in enumerate(lines):
    if line == ".TP" and i + 1 < len(lines):
        page_entries.update(OPTION.findall(plain(lines[i + 1])))
page_mentions = set(OPTION.findall(plain(options_src)))

for o in sorted(help_entries - page_entries):
    fail(f"the help lists {o}, the page's option list does not")
for o in sorted(page_entries - help_entries):
    fail(f"the page lists {o}, the help does not")
for o in sorted(page_mentions - help_mentions):
    fail(f"the page's options name {o}, which the help never does")

flat_page = plain(page)

# The words the help enumerates.
words = []
m = re.search(r"^\s+STEP:(.*?)^\s+KIND:(.*?)^\s+nth:", help_text, re.S | re.M)
if m:
    words += m.group(1).split()
    words += [re.split(r"[:\[]", k.strip())[0] for k in m.group(2).split("|") if k.strip()]
m = re.search(r"\(STATE:(.*?)\)", help_text, re.S)
if m:
    words += [w.strip() for w in m.group(1).split(",")]
for w in words:
    if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(w), flat_page):
        fail(f"the help names {w!r}, the page does not")

statuses = re.findall(r"^  ([0-9])  ", help_text, re.M)
exit_src = section(page, ["EXIT STATUS", "終了ステータス"])
page_statuses = re.findall(r"^\.TP\n\.B ([0-9])$", exit_src, re.M)
if statuses and sorted(statuses) != sorted(page_statuses):
    fail(f"exit statuses: the help has {statuses}, the page {page_statuses}")

if verbatim:
    squeeze = lambda s: re.sub(r"\s+", "", s)
    flat = squeeze(flat_page)
    # Each option's description: the text right of the option, and the
    # lines below it, up to the next option or a blank line.
    descriptions = []
    current = None
    for line in help_text.splitlines():
        m = re.match(r"^ {2,}((?:-[a-zA-Z], )?--?[a-z][\w-]*(?: [A-Z|0-9]+)?)( {2,}(.*))?$", line)
        s = re.match(r"^  ([0-9])  (.*)$", line)
        if m:
            current = [m.group(3) or ""]
            descriptions.append(current)
        elif s:
            current = [s.group(2)]
            descriptions.append(current)
        elif current is not None and line.startswith("     "):
            current.append(line)
        else:
            current = None
    checked = len(descriptions)
    for d in descriptions:
        text = squeeze("".join(d))
        if text and text not in flat:
            fail(f"the help's words are not in the page: {''.join(x.strip() for x in d)}")

# The version.
th = re.search(r'^\.TH \S+ \S+ "[^"]*" "([^"]*)"', page, re.M)
if not th or th.group(1).split()[-1] != version:
    fail(f"the page's header does not name version {version}: {th.group(0) if th else 'no .TH'}")
if "--version" in help_entries and "--version V" not in help_text:
    told = subprocess.run([program, "--version"], stdout=subprocess.PIPE, check=True).stdout.decode().split()
    if told[-1] != version:
        fail(f"{program} --version tells {told[-1]}, the package is {version}")

# It renders, without a warning.
env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MAN_KEEP_FORMATTING="")
r = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page_path], env=env,
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
if r.returncode != 0 or r.stderr.strip():
    fail("man reports:\n" + r.stderr.decode("utf-8", "replace"))

if failures:
    print(f"FAIL {page_path}:")
    for f in failures:
        print("  " + f)
    sys.exit(1)
print(f"PASS {os.path.basename(page_path)}: {len(help_entries)} options, {len(words)} words"
      + (f", {len(statuses)} exit statuses" if statuses else "")
      + (f", {checked} descriptions word for word" if verbatim else ""))
