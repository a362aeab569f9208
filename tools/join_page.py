#!/usr/bin/env python3
"""Build step: lays out the eight page files in one folder for embed_page.

    join_page.py OUT_DIR PUBLIC_DIR FILE...

A FILE that stands in PUBLIC_DIR is copied as it is. Otherwise the folder named after it
(public/app/ for app.js, public/style/ for style.css) holds its pieces, which are joined in
name order into the one file the page receives. A joined script is checked for syntax with
node when node is installed, so a broken piece fails the build instead of the page.
"""
import os
import shutil
import subprocess
import sys


def main():
    out_dir, public_dir, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(out_dir, exist_ok=True)
    for name in files:
        src = os.path.join(public_dir, name)
        dst = os.path.join(out_dir, name)
        if os.path.isfile(src):
            data = open(src, "rb").read()
        else:
            stem, ext = os.path.splitext(name)
            folder = os.path.join(public_dir, stem)
            if not os.path.isdir(folder):
                sys.exit(f"join_page: neither {src} nor {folder}/ exists")
            pieces = sorted(p for p in os.listdir(folder) if p.endswith(ext))
            if not pieces:
                sys.exit(f"join_page: {folder}/ holds no {ext} pieces")
            parts = []
            for p in pieces:
                text = open(os.path.join(folder, p), "rb").read()
                if not text.endswith(b"\n"):
                    text += b"\n"
                parts.append(text)
            data = b"".join(parts)
            if ext == ".js" and shutil.which("node"):
                check = subprocess.run(["node", "--check", "-"], input=data, capture_output=True)
                if check.returncode != 0:
                    sys.exit(f"join_page: {name} (from {folder}/) does not parse:\n"
                             + check.stderr.decode(errors="replace"))
        # Unchanged files keep their time stamp, so an unchanged page does not re-embed.
        if os.path.isfile(dst) and open(dst, "rb").read() == data:
            continue
        with open(dst + ".tmp", "wb") as f:
            f.write(data)
        os.replace(dst + ".tmp", dst)


if __name__ == "__main__":
    main()
