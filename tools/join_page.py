#!/usr/bin/env python3
"""Build step: lays out the page files in one folder for embed_page.

    join_page.py OUT_DIR PUBLIC_DIR FILE[=FOLDER+FOLDER...]...

A FILE that stands in PUBLIC_DIR is copied as it is. Otherwise its pieces are joined in name
order into the one file the page receives: by default the pieces of the folder named after it
(public/app/ for app.js, public/style/ for style.css); "transcript.js=lib+transcript" joins
public/lib/ and then public/transcript/. Each piece of a script starts with a comment naming
its file, and a joined script ends with an inline source map taking each of its lines back to
its piece's own line, so a debugger and a stack read through the map name the piece and line.

The pieces of a folder in SCOPES share one function scope, which this step opens before the
folder's first piece and closes after its last, so no piece holds half of it: every piece is
whole code on its own (its modules and statements), and the scope is in one place. A scope that
answers a global returns the name its last piece declares, as the script's global of that name.

When node is installed, each piece is checked for syntax on its own (as strict code, so a piece
can neither open nor close a scope for another) and so is the joined script: a broken piece
fails the build instead of the page, and the error names the piece and its own line.
"""
import base64
import json
import os
import re
import shutil
import subprocess
import sys


# Folder -> the global its scope answers (declared by its last piece), or None for a scope that
# answers nothing (the editor's start-up sets window.HomilEditor itself).
SCOPES = {
    "app": None,
    "transcript": "HomilTranscript",
}


def scope_open(folder):
    name = SCOPES[folder]
    lead = f"const {name} = " if name else ""
    return f"// ==== public/{folder}/: one function scope (tools/join_page.py) ====\n{lead}(() => {{\n'use strict';\n"


def scope_close(folder):
    name = SCOPES[folder]
    answer = f"return {name};\n" if name else ""
    return f"// ==== end of public/{folder}/ ====\n{answer}}})();\n"


def pieces_of(public_dir, folders, ext):
    out = []
    for folder in folders:
        path = os.path.join(public_dir, folder)
        if not os.path.isdir(path):
            sys.exit(f"join_page: {path}/ does not exist")
        names = sorted(p for p in os.listdir(path) if p.endswith(ext))
        if not names:
            sys.exit(f"join_page: {path}/ holds no {ext} pieces")
        out += [(f"public/{folder}/{n}", os.path.join(path, n), folder) for n in names]
    return out


def join(pieces, ext):
    """The joined text, and for each piece (name, first line of its own text in the join, its
    number of lines)."""
    parts, starts, line = [], [], 1
    scoped = [p for p in pieces if ext == ".js" and p[2] in SCOPES]
    for name, path, folder in pieces:
        if scoped and name == scoped[0][0]:
            opening = scope_open(folder).encode()
            parts.append(opening)
            line += opening.count(b"\n")
        text = open(path, "rb").read()
        if not text.endswith(b"\n"):
            text += b"\n"
        if ext == ".js":
            marker = f"// ==== {name} ====\n".encode()
            parts.append(marker)
            line += 1
        starts.append((name, line, text.count(b"\n")))
        parts.append(text)
        line += text.count(b"\n")
        if scoped and name == scoped[-1][0]:
            closing = scope_close(folder).encode()
            parts.append(closing)
            line += closing.count(b"\n")
    return b"".join(parts), starts


BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def vlq(value):
    """One number of a source map's mappings (base64 VLQ, the sign in the lowest bit)."""
    value = (-value << 1) | 1 if value < 0 else value << 1
    out = ""
    while True:
        digit, value = value & 31, value >> 5
        out += BASE64[digit | (32 if value else 0)]
        if not value:
            return out


def source_map(data, starts, file_name):
    """A source map (version 3) of a joined script: each line of a piece maps to the start of
    the same line in its piece; the lines the join adds (the markers, the scope) map to nothing."""
    owner = {}
    for index, (_, first, count) in enumerate(starts):
        for k in range(count):
            owner[first + k] = (index, k)
    mappings, last_source, last_line = [], 0, 0
    for line in range(1, data.count(b"\n") + 1):
        if line not in owner:
            mappings.append("")
            continue
        source, own_line = owner[line]
        mappings.append("A" + vlq(source - last_source) + vlq(own_line - last_line) + "A")
        last_source, last_line = source, own_line
    return {"version": 3, "file": file_name, "sources": [name for name, _, _ in starts], "names": [],
            "mappings": ";".join(mappings)}


def with_source_map(data, starts, file_name):
    encoded = base64.b64encode(json.dumps(source_map(data, starts, file_name), separators=(",", ":")).encode())
    return data + b"//# sourceMappingURL=data:application/json;base64," + encoded + b"\n"


def syntax_error(data, module):
    """node's message when the text does not parse (as strict module code when asked), else None."""
    args = ["node", "--check"] + (["--input-type=module"] if module else []) + ["-"]
    check = subprocess.run(args, input=data, capture_output=True)
    return None if check.returncode == 0 else check.stderr.decode(errors="replace")


def error_line(err):
    m = re.search(r"^\[stdin\]:(\d+)", err, re.M) or re.search(r":(\d+)\s*$", err.splitlines()[0] if err else "")
    return int(m.group(1)) if m else None


def place_of(starts, line):
    name, first, _ = starts[0]
    for n, f, _ in starts:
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
            pieces = pieces_of(public_dir, folders.split("+") if folders else [stem], ext)
            data, starts = join(pieces, ext)
            if ext == ".js":
                data = with_source_map(data, starts, name)
            if ext == ".js" and shutil.which("node"):
                for piece, path, _ in pieces:
                    err = syntax_error(open(path, "rb").read(), module=True)
                    if err:
                        line = error_line(err)
                        where = f":{line}" if line else ""
                        sys.exit(f"join_page: {piece}{where} does not parse on its own:\n{err}")
                err = syntax_error(data, module=False)
                if err:
                    line = error_line(err)
                    where = f" at {place_of(starts, line)}" if line else ""
                    sys.exit(f"join_page: {name} does not parse{where}:\n{err}")
        # Unchanged files keep their time stamp, so an unchanged page does not re-embed.
        if os.path.isfile(dst) and open(dst, "rb").read() == data:
            continue
        with open(dst + ".tmp", "wb") as f:
            f.write(data)
        os.replace(dst + ".tmp", dst)


if __name__ == "__main__":
    main()
