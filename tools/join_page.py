#!/usr/bin/env python3
"""Build step: lays out the page files in one folder for embed_page.

    join_page.py OUT_DIR PUBLIC_DIR FILE[=FOLDER+FOLDER...]...

A FILE that stands in PUBLIC_DIR is copied as it is. Otherwise its pieces are joined in name
order into the one file the page receives: by default the pieces of the folder named after it
(public/app/ for app.js, public/style/ for style.css); "transcript.js=lib+transcript" joins
public/lib/ and then public/transcript/. Each piece of a script starts with a comment naming
its file, so an error's line can be traced to its piece. A joined script is checked for syntax
with node when node is installed, so a broken piece fails the build instead of the page, and
the error names the piece and its own line.
"""
import os
import re
import shutil
import subprocess
import sys


def pieces_of(public_dir, folders, ext):
    out = []
    for folder in folders:
        path = os.path.join(public_dir, folder)
        if not os.path.isdir(path):
            sys.exit(f"join_page: {path}/ does not exist")
        names = sorted(p for p in os.listdir(path) if p.endswith(ext))
        if not names:
            sys.exit(f"join_page: {path}/ holds no {ext} pieces")
        out += [(f"public/{folder}/{n}", os.path.join(path, n)) for n in names]
    return out


def join(pieces, ext):
    """The joined text, and for each piece (name, first line of its own text in the join)."""
    parts, starts, line = [], [], 1
    for name, path in pieces:
        text = open(path, "rb").read()
        if not text.endswith(b"\n"):
            text += b"\n"
        if ext == ".js":
            marker = f"// ==== {name} ====\n".encode()
            parts.append(marker)
            line += 1
        starts.append((name, line))
        parts.append(text)
        line += text.count(b"\n")
    return b"".join(parts), starts


def place_of(starts, line):
    name, first = starts[0]
    for n, f in starts:
        if f <= line:
            name, first = n, f
    return f"{name}:{line - first + 1}"


def main():
    out_dir, public_dir, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(out_dir, exist_ok=True)
    for entry in files:
        name, _, folders = entry.partition("=")
        src = os.path.join(public_dir, name)
        dst = os.path.join(out_dir, name)
        stem, ext = os.path.splitext(name)
        if not folders and os.path.isfile(src):
            data = open(src, "rb").read()
        else:
            data, starts = join(pieces_of(public_dir, folders.split("+") if folders else [stem], ext), ext)
            if ext == ".js" and shutil.which("node"):
                check = subprocess.run(["node", "--check", "-"], input=data, capture_output=True)
                if check.returncode != 0:
                    err = check.stderr.decode(errors="replace")
                    m = re.search(r"^\[stdin\]:(\d+)", err, re.M) or re.search(r":(\d+)\s*$", err.splitlines()[0] if err else "")
                    where = f" at {place_of(starts, int(m.group(1)))}" if m else ""
                    sys.exit(f"join_page: {name} does not parse{where}:\n{err}")
        # Unchanged files keep their time stamp, so an unchanged page does not re-embed.
        if os.path.isfile(dst) and open(dst, "rb").read() == data:
            continue
        with open(dst + ".tmp", "wb") as f:
            f.write(data)
        os.replace(dst + ".tmp", dst)


if __name__ == "__main__":
    main()
