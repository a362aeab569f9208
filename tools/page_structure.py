#!/usr/bin/env python3
"""Prints figures on how the page's joined scripts are put together.

    page_structure.py [--rev REV]

For the editor's app scope (public/app/*.js joined) and the AI panel (public/transcript/*.js
joined): the names declared at the top of the shared scope, the mutable top-level `let`s,
which pieces use each other's top-level names (and which pairs do so both ways, and which uses
reach forward, to a piece later in the order), which pieces assign another piece's top-level
variables, the ten longest functions, the functions that spell out most of the export request's
fields, the `typeof F === 'function'` guards on names of the same scope, and whether each piece
parses on its own (as strict code, the check the build makes).

With --rev the files are read from that git revision (e.g. main) instead of the work tree. With
--check it prints only the breaks of the pieces' rule (a use of a later piece, a write to another
piece's variables, a piece that does not parse alone) and fails when there is one: a test of the
build runs it so.

The reading is deliberately light: a small tokenizer that skips comments, strings, template
texts and regular expressions and tracks bracket depth. The pieces are read inside the scope the
build wraps them in (tools/join_page.py's SCOPES, as of the same revision; before the build
wrapped them, the first and last pieces opened and closed it). A declaration belongs to the
shared scope when it stands at the depth of the scope's opening function; a piece that wraps itself in
`const Piece = (() => { ... })();` so declares one name. A use is any identifier that is not a
property name; a local that shadows a top-level name counts as a use of it.
"""
import argparse
import ast
import contextlib
import io
import os
import re
import subprocess
import sys
import tempfile
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

KEYWORDS = set("""break case catch class const continue debugger default delete do else export extends
finally for function if import in instanceof let new return super switch this throw try typeof var
void while with yield await async of static get set null true false undefined""".split())
# After these, a slash starts a regular expression rather than a division.
REGEX_AFTER_WORDS = {"return", "typeof", "case", "do", "else", "in", "of", "new", "delete", "void",
                     "throw", "instanceof", "yield", "await"}
PUNCT3 = ["===", "!==", "**=", "...", "<<=", ">>=", ">>>", "&&=", "||=", "??="]
PUNCT2 = ["=>", "==", "!=", "<=", ">=", "&&", "||", "??", "?.", "++", "--", "+=", "-=", "*=", "/=",
          "%=", "&=", "|=", "^=", "<<", ">>", "**"]
ASSIGN_OPS = {"=", "+=", "-=", "*=", "/=", "%=", "**=", "<<=", ">>=", "&=", "|=", "^=", "&&=",
              "||=", "??="}


class Tok:
    __slots__ = ("kind", "text", "pos", "depth")

    def __init__(self, kind, text, pos, depth):
        self.kind, self.text, self.pos, self.depth = kind, text, pos, depth


def tokenize(src):
    """Identifiers, punctuators and literals with their bracket depth (before the token)."""
    toks = []
    i, n, depth = 0, len(src), 0
    # Template literal nesting: each entry is the bracket depth at which a `${` was opened.
    templates = []

    def prev_allows_regex():
        if not toks:
            return True
        t = toks[-1]
        if t.kind == "id":
            return t.text in REGEX_AFTER_WORDS
        if t.kind in ("num", "str", "tpl", "re"):
            return False
        return t.text not in (")", "]")

    def read_template(j):
        # From just after a backtick or a closing `}` of a substitution; answers where the
        # text part ends and whether a substitution opens there.
        while j < n:
            c = src[j]
            if c == "\\":
                j += 2
                continue
            if c == "`":
                return j + 1, False
            if c == "$" and j + 1 < n and src[j + 1] == "{":
                return j + 2, True
            j += 1
        return j, False

    while i < n:
        c = src[i]
        if c in " \t\r\n":
            i += 1
            continue
        if src.startswith("//", i):
            j = src.find("\n", i)
            i = n if j < 0 else j
            continue
        if src.startswith("/*", i):
            j = src.find("*/", i + 2)
            i = n if j < 0 else j + 2
            continue
        if c in "'\"":
            j = i + 1
            while j < n and src[j] != c and src[j] != "\n":
                j += 2 if src[j] == "\\" else 1
            toks.append(Tok("str", src[i:j + 1], i, depth))
            i = j + 1
            continue
        if c == "`":
            j, opened = read_template(i + 1)
            toks.append(Tok("tpl", "`", i, depth))
            if opened:
                templates.append(depth)
                depth += 1
            i = j
            continue
        if c == "}" and templates and templates[-1] == depth - 1:
            depth -= 1
            templates.pop()
            j, opened = read_template(i + 1)
            if opened:
                templates.append(depth)
                depth += 1
            i = j
            continue
        if c.isalpha() or c in "_$":
            m = re.compile(r"[A-Za-z0-9_$]+").match(src, i)
            toks.append(Tok("id", m.group(0), i, depth))
            i = m.end()
            continue
        if c.isdigit() or (c == "." and i + 1 < n and src[i + 1].isdigit()):
            m = re.compile(r"[0-9.xXa-fA-FeEnob_]+").match(src, i)
            toks.append(Tok("num", m.group(0), i, depth))
            i = m.end()
            continue
        if c == "/" and prev_allows_regex():
            j, in_class = i + 1, False
            while j < n and src[j] != "\n":
                ch = src[j]
                if ch == "\\":
                    j += 2
                    continue
                if ch == "[":
                    in_class = True
                elif ch == "]":
                    in_class = False
                elif ch == "/" and not in_class:
                    break
                j += 1
            j += 1
            while j < n and (src[j].isalpha()):
                j += 1
            toks.append(Tok("re", src[i:j], i, depth))
            i = j
            continue
        for p in PUNCT3 + PUNCT2:
            if src.startswith(p, i):
                toks.append(Tok("p", p, i, depth))
                i += len(p)
                break
        else:
            if c in "([{":
                toks.append(Tok("p", c, i, depth))
                depth += 1
            elif c in ")]}":
                depth -= 1
                toks.append(Tok("p", c, i, depth))
            else:
                toks.append(Tok("p", c, i, depth))
            i += 1
    return toks


def match_close(toks, k):
    """Index of the bracket closing the one at toks[k]."""
    d = toks[k].depth
    for j in range(k + 1, len(toks)):
        if toks[j].kind == "p" and toks[j].text in ")]}" and toks[j].depth == d:
            return j
    return len(toks) - 1


def pattern_names(toks, k):
    """Names bound by a destructuring pattern opening at toks[k]; answers (names, end index)."""
    end = match_close(toks, k)
    names = []
    inner = toks[k].depth + 1
    j = k + 1
    while j < end:
        t = toks[j]
        if t.kind == "id" and t.depth == inner:
            nxt = toks[j + 1] if j + 1 < end else None
            if nxt is not None and nxt.text == ":":
                # `key: binding`
                j += 2
                if j < end and toks[j].kind == "id":
                    names.append(toks[j].text)
                elif j < end and toks[j].text in "{[":
                    sub, e = pattern_names(toks, j)
                    names += sub
                    j = e
            else:
                names.append(t.text)
            # Skip a default value up to the next comma at this depth.
            while j < end and not (toks[j].text == "," and toks[j].depth == inner):
                j += 1
        elif t.text in "{[" and t.depth == inner:
            sub, e = pattern_names(toks, j)
            names += sub
            j = e
        j += 1
    return names, end


class Piece:
    def __init__(self, name, start, end, text):
        self.name, self.start, self.end, self.text = name, start, end, text


def read_pieces(folder, rev):
    if rev:
        listing = subprocess.run(["git", "-C", ROOT, "ls-tree", "--name-only", f"{rev}:public/{folder}/"],
                                 capture_output=True, text=True, check=True).stdout.split()
        names = sorted(n for n in listing if n.endswith(".js"))
        return [(f"public/{folder}/{n}",
                 subprocess.run(["git", "-C", ROOT, "show", f"{rev}:public/{folder}/{n}"],
                                capture_output=True, text=True, check=True).stdout) for n in names]
    path = os.path.join(ROOT, "public", folder)
    return [(f"public/{folder}/{n}", open(os.path.join(path, n), encoding="utf-8").read())
            for n in sorted(os.listdir(path)) if n.endswith(".js")]


def read_text(path, rev):
    if rev:
        return subprocess.run(["git", "-C", ROOT, "show", f"{rev}:{path}"], capture_output=True, text=True,
                              check=True).stdout
    return open(os.path.join(ROOT, path), encoding="utf-8").read()


def read_scopes(rev):
    """join_page.py's SCOPES at the revision ({} before the build wrapped the scopes itself)."""
    m = re.search(r"^SCOPES = (\{.*?^\})", read_text("tools/join_page.py", rev), re.M | re.S)
    return ast.literal_eval(m.group(1)) if m else {}


def scope_text(folder, scopes):
    """The opening and closing the build writes around the folder's pieces ("" when none)."""
    if folder not in scopes:
        return "", ""
    name = scopes[folder]
    opening = (f"const {name} = " if name else "") + "(() => {\n'use strict';\n"
    closing = (f"return {name};\n" if name else "") + "})();\n"
    return opening, closing


def parses_alone(text):
    """Whether a piece parses on its own as strict code (no scope opened or closed for another)."""
    check = subprocess.run(["node", "--check", "--input-type=module", "-"], input=text.encode(),
                           capture_output=True)
    return check.returncode == 0


def export_request_keys(rev):
    text = read_text("native/src/export.h", rev)
    return re.findall(r'json::field\("([A-Za-z]+)", &ExportRequest::', text)


def join(files, opening="", closing=""):
    parts, pieces, pos = [opening], [], len(opening)
    for name, text in files:
        if not text.endswith("\n"):
            text += "\n"
        pieces.append(Piece(name, pos, pos + len(text), text))
        parts.append(text)
        pos += len(text)
    parts.append(closing)
    return "".join(parts), pieces


def piece_of(pieces, pos):
    for p in pieces:
        if p.start <= pos < p.end:
            return p.name
    return pieces[-1].name


def short(name):
    return name.rsplit("/", 1)[-1]


def analyse(label, files, request_keys, opening="", closing=""):
    src, pieces = join(files, opening, closing)
    toks = tokenize(src)
    line_at = [0]
    for m in re.finditer("\n", src):
        line_at.append(m.end())

    def line_of(pos):
        lo, hi = 0, len(line_at) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if line_at[mid] <= pos:
                lo = mid
            else:
                hi = mid - 1
        return lo + 1

    # The shared scope: the body of the first function opened at the top (`(() => {`).
    base = None
    for k, t in enumerate(toks):
        if t.text == "{" and k > 0 and toks[k - 1].text == "=>":
            base = t.depth + 1
            break
    if base is None:
        base = 0

    # Top-level declarations: name -> (piece, kind).
    decls = {}
    decl_at = set()
    k = 0
    while k < len(toks):
        t = toks[k]
        if t.depth == base and t.kind == "id":
            prev = toks[k - 1] if k else None
            if prev is not None and prev.text == ".":
                k += 1
                continue
            if t.text in ("function", "class") and k + 1 < len(toks):
                j = k + 1
                if toks[j].text == "*":
                    j += 1
                if toks[j].kind == "id":
                    decls.setdefault(toks[j].text, (piece_of(pieces, toks[j].pos), t.text))
                    decl_at.add(j)
            elif t.text in ("const", "let", "var"):
                j = k + 1
                while j < len(toks):
                    if toks[j].kind == "id":
                        decls.setdefault(toks[j].text, (piece_of(pieces, toks[j].pos), t.text))
                        decl_at.add(j)
                        j += 1
                    elif toks[j].text in "{[":
                        names, e = pattern_names(toks, j)
                        for nm in names:
                            decls.setdefault(nm, (piece_of(pieces, toks[j].pos), t.text))
                        for q in range(j, e + 1):
                            if toks[q].kind == "id" and toks[q].text in names:
                                decl_at.add(q)
                        j = e + 1
                    else:
                        break
                    # Skip the initialiser; a comma at this depth starts the next declarator.
                    while j < len(toks) and toks[j].depth >= base and not (
                            toks[j].depth == base and toks[j].text in (",", ";")):
                        if toks[j].depth == base and toks[j].kind == "id" and toks[j].text in (
                                "function", "const", "let", "var", "class", "if", "for", "while",
                                "return") and toks[j - 1].text not in ("=", "(", ","):
                            break
                        j += 1
                    if j < len(toks) and toks[j].text == "," and toks[j].depth == base:
                        j += 1
                        continue
                    break
        k += 1
    for kw in KEYWORDS:
        decls.pop(kw, None)

    # Uses and writes of top-level names by other pieces.
    uses = defaultdict(set)      # (user, owner) -> names
    writes = defaultdict(set)    # (writer, owner) -> names
    for k, t in enumerate(toks):
        if t.kind != "id" or t.text not in decls or k in decl_at:
            continue
        prev = toks[k - 1] if k else None
        nxt = toks[k + 1] if k + 1 < len(toks) else None
        if prev is not None and prev.text in (".", "?."):
            continue
        # A local declaration of the same name is not a use.
        if prev is not None and prev.text in ("const", "let", "var", "function", "class"):
            continue
        # A property name in an object literal or a method: `{ name: ...`, `, name(...) {`.
        if nxt is not None and nxt.text == ":" and prev is not None and prev.text in ("{", ","):
            continue
        user = piece_of(pieces, t.pos)
        owner = decls[t.text][0]
        if user == owner:
            continue
        uses[(user, owner)].add(t.text)
        if decls[t.text][1] in ("let", "var"):
            if (nxt is not None and (nxt.text in ASSIGN_OPS or nxt.text in ("++", "--"))) or (
                    prev is not None and prev.text in ("++", "--")):
                writes[(user, owner)].add(t.text)

    names = [p.name for p in pieces]
    pairs = sorted(uses)
    both = sorted({tuple(sorted(p)) for p in pairs if (p[1], p[0]) in uses})
    forward = [(u, o) for u, o in pairs if names.index(o) > names.index(u)]
    lets = sorted(n for n, (_, kind) in decls.items() if kind in ("let", "var"))

    # Functions: declarations at any depth, and `NAME = function|arrow {` initialisers; a
    # piece's own wrapper (`NAME = (() => {`) is not one.
    functions = []
    for k, t in enumerate(toks):
        name, open_at = None, None
        if t.text == "function" and t.kind == "id" and k + 1 < len(toks) and toks[k + 1].kind == "id":
            name = toks[k + 1].text
            j = k + 2
        elif (t.kind == "id" and k + 2 < len(toks) and toks[k + 1].text in ("=", ":")
              and toks[k - 1].text not in (".", "?.") and toks[k + 2].text in ("(", "async", "function")
              and not (toks[k + 2].text == "(" and toks[k + 3].text in ("(", "function"))):
            name = t.text
            j = k + 2
        else:
            continue
        # The body: the first `{` after the parameter list, at the declaration's depth.
        d = toks[j].depth if j < len(toks) else 0
        while j < len(toks) and not (toks[j].text == "{" and toks[j].depth == d):
            if toks[j].depth < d or (toks[j].depth == d and toks[j].text in (",", ";")):
                j = -1
                break
            j += 1
        if j < 0 or j >= len(toks):
            continue
        # `NAME = (...) => {` only: an object literal after `= (` is not a body.
        if toks[j - 1].text not in (")", "=>") and toks[j - 1].kind != "id":
            continue
        if t.text != "function" and toks[j - 1].text != "=>" and toks[k + 2].text != "function" and not (
                toks[k + 2].text == "async" and toks[k + 3].text == "function"):
            continue
        open_at = j
        close = match_close(toks, open_at)
        first, last = line_of(t.pos), line_of(toks[close].pos)
        functions.append((last - first + 1, piece_of(pieces, t.pos), name, open_at, close))
    functions.sort(key=lambda f: (-f[0], f[1], f[2]))

    # Functions spelling out the export request's fields.
    keyset = set(request_keys)
    listing = []
    for size, piece, name, open_at, close in functions:
        named = {toks[q].text for q in range(open_at, close) if toks[q].kind == "id" and toks[q].text in keyset}
        if len(named) * 3 >= len(keyset):
            listing.append((piece, name, len(named)))
    innermost = listing

    # `typeof NAME === 'function'` on a name of the same scope.
    guards = []
    for k, t in enumerate(toks):
        if t.text == "typeof" and k + 3 < len(toks) and toks[k + 1].kind == "id":
            if toks[k + 2].text in ("===", "!==", "==", "!=") and toks[k + 3].text in ("'function'", '"function"'):
                nm = toks[k + 1].text
                if nm in decls and toks[k - 1].text not in (".", "?."):
                    guards.append((piece_of(pieces, t.pos), nm, line_of(t.pos)))

    # Each piece on its own.
    alone = [(p.name, parses_alone(p.text)) for p in pieces]

    print(f"== {label}: {len(pieces)} pieces, {src.count(chr(10))} lines")
    print(f"top-level names: {len(decls)}")
    per_piece = defaultdict(int)
    for nm, (piece, _) in decls.items():
        per_piece[piece] += 1
    for p in names:
        print(f"  {short(p):18} {per_piece[p]}")
    print(f"mutable top-level lets: {len(lets)}")
    if lets:
        print("  " + ", ".join(lets))
    total = len(names) * (len(names) - 1)
    print(f"ordered pairs using each other's names: {len(pairs)} of {total}")
    for user, owner in pairs:
        used = sorted(uses[(user, owner)])
        print(f"  {short(user):18} -> {short(owner):18} {len(used):3}  {', '.join(used[:8])}{' …' if len(used) > 8 else ''}")
    print(f"pairs using each other both ways: {len(both)}")
    for a, b in both:
        print(f"  {short(a)} <-> {short(b)}")
    print(f"pairs where a piece uses a later piece's names: {len(forward)}")
    for u, o in forward:
        print(f"  {short(u)} -> {short(o)}  {', '.join(sorted(uses[(u, o)]))}")
    print(f"pieces writing another piece's top-level variables: {len({w for w, _ in writes})}")
    for writer in names:
        owned = {o: sorted(v) for (w, o), v in writes.items() if w == writer}
        if owned:
            count = sum(len(v) for v in owned.values())
            print(f"  {short(writer)} writes {count} of {len(owned)} pieces: "
                  + "; ".join(f"{short(o)}: {', '.join(v)}" for o, v in sorted(owned.items())))
    print("ten longest functions:")
    for size, piece, name, _, _ in functions[:10]:
        print(f"  {size:4} lines  {short(piece):18} {name}")
    print(f"functions naming at least a third of the export request's {len(keyset)} fields: {len(innermost)}")
    for piece, name, count in innermost:
        print(f"  {short(piece):18} {name} ({count})")
    print(f"typeof ... === 'function' guards on same-scope names: {len(guards)}")
    for piece, nm, line in guards:
        print(f"  {short(piece)}: {nm}")
    bad = [p for p, ok in alone if not ok]
    print(f"pieces not parsing on their own: {len(bad)}")
    for p in bad:
        print(f"  {short(p)}")
    print()
    # The rule the pieces keep: each uses only the pieces before it, writes none of their
    # variables, and parses on its own.
    return ([f"{label}: {short(u)} uses the later {short(o)} ({', '.join(sorted(uses[(u, o)]))})" for u, o in forward]
            + [f"{label}: {short(w)} writes {short(o)}'s {', '.join(sorted(v))}" for (w, o), v in sorted(writes.items())]
            + [f"{label}: {short(p)} does not parse on its own" for p in bad])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rev", help="read the files from this git revision instead of the work tree")
    ap.add_argument("--check", action="store_true",
                    help="print only where a piece uses a later piece, writes another's variables or does not"
                         " parse on its own, and fail when one does")
    args = ap.parse_args()
    keys = export_request_keys(args.rev)
    scopes = read_scopes(args.rev)
    faults = []
    with contextlib.redirect_stdout(io.StringIO()) if args.check else contextlib.nullcontext():
        faults += analyse("app scope (public/app)", read_pieces("app", args.rev), keys, *scope_text("app", scopes))
        faults += analyse("AI panel (public/transcript)", read_pieces("transcript", args.rev), keys,
                          *scope_text("transcript", scopes))
    if args.check:
        for fault in faults:
            print(fault)
        return 1 if faults else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
