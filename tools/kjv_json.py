#!/usr/bin/env python3
"""Builds bibles/KJV_bible.json from the SWORD module of the 1769 King James text.

Reads the verse-per-line dump of `mod2vpl engKJV2006eb 1` (Debian's sword-text-kjv and
libsword-utils), strips the OSIS markup, maps SWORD's English book names to the names the
application looks books up by, and writes one JSON object book -> chapter -> verse -> text.
Anything unexpected in the dump stops the build: a half-converted Bible would quietly break
lookups and detection.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

MODULE = "engKJV2006eb"

# The application's book keys, in canonical order.
BOOKS = [
    "Genesis", "Exodus", "Leviticus", "Numbers", "Deuteronomy", "Joshua", "Judges", "Ruth",
    "1 Samuel", "2 Samuel", "1 Kings", "2 Kings", "1 Chronicles", "2 Chronicles", "Ezra",
    "Nehemiah", "Esther", "Job", "Psalm", "Proverbs", "Ecclesiastes", "Song Of Solomon",
    "Isaiah", "Jeremiah", "Lamentations", "Ezekiel", "Daniel", "Hosea", "Joel", "Amos",
    "Obadiah", "Jonah", "Micah", "Nahum", "Habakkuk", "Zephaniah", "Haggai", "Zechariah",
    "Malachi", "Matthew", "Mark", "Luke", "John", "Acts", "Romans", "1 Corinthians",
    "2 Corinthians", "Galatians", "Ephesians", "Philippians", "Colossians", "1 Thessalonians",
    "2 Thessalonians", "1 Timothy", "2 Timothy", "Titus", "Philemon", "Hebrews", "James",
    "1 Peter", "2 Peter", "1 John", "2 John", "3 John", "Jude", "Revelation",
]

# SWORD's names that differ from ours; the rest are spelled the same.
SWORD_NAMES = {"Psalms": "Psalm", "Song of Solomon": "Song Of Solomon", "Revelation of John": "Revelation"}
ROMAN = {"I": "1", "II": "2", "III": "3"}

EXPECTED_BOOKS, EXPECTED_CHAPTERS, EXPECTED_VERSES = 66, 1189, 31102

LINE = re.compile(r"^(.+?) (\d+):(\d+)(?: (.*))?$")
TAG = re.compile(r"<[^<>]*>")
USFM = re.compile(r"\\[a-z]+[0-9]*\*? ?")
SPACES = re.compile(r"\s+")
# A typographic single quote written directly after a letter is an apostrophe (Father’s,
# brethren’s, Felix’). Transcripts write those with the ASCII apostrophe, and the matcher keeps
# only that one, so the data uses it too.
APOSTROPHE = re.compile(r"(?<=\w)[\u2019\u2018]")


class Unexpected(Exception):
    pass


def book_name(sword):
    if sword in SWORD_NAMES:
        return SWORD_NAMES[sword]
    first, _, rest = sword.partition(" ")
    if first in ROMAN and rest:
        return ROMAN[first] + " " + rest
    return sword


def clean(raw, where):
    text = TAG.sub("", raw)
    text = USFM.sub("", text)
    text = text.replace("\u00b6", "")
    text = SPACES.sub(" ", text).strip()
    text = APOSTROPHE.sub("'", text)
    for bad in ("<", ">", "\\", "\u2019", "\u2018", "&"):
        if bad in text:
            raise Unexpected(f"{where}: markup or quote mark left after cleaning ({bad!r}): {text}")
    if not text:
        raise Unexpected(f"{where}: empty verse")
    return text


def convert(lines):
    bible = {}
    for number, line in enumerate(lines, 1):
        line = line.rstrip("\r\n")
        if not line or line.startswith("[ Testament "):
            continue
        m = LINE.match(line)
        if not m:
            raise Unexpected(f"line {number}: not a verse line: {line[:120]}")
        sword, chapter, verse, raw = m.group(1), m.group(2), m.group(3), m.group(4) or ""
        book = book_name(sword)
        if book not in BOOKS:
            raise Unexpected(f"line {number}: unknown book {sword!r}")
        if chapter == "0" or verse == "0":
            continue  # book and chapter introductions: markup only
        if chapter.startswith("0") or verse.startswith("0"):
            raise Unexpected(f"line {number}: leading zero in {chapter}:{verse}")
        verses = bible.setdefault(book, {}).setdefault(chapter, {})
        if verse in verses:
            raise Unexpected(f"line {number}: {book} {chapter}:{verse} given twice")
        verses[verse] = clean(raw, f"{book} {chapter}:{verse}")
    books = len(bible)
    chapters = sum(len(c) for c in bible.values())
    verses = sum(len(v) for c in bible.values() for v in c.values())
    if (books, chapters, verses) != (EXPECTED_BOOKS, EXPECTED_CHAPTERS, EXPECTED_VERSES):
        raise Unexpected(f"found {books} books, {chapters} chapters, {verses} verses; expected "
                         f"{EXPECTED_BOOKS}, {EXPECTED_CHAPTERS}, {EXPECTED_VERSES}")
    return {b: bible[b] for b in BOOKS}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: kjv_json.py OUTPUT")
    out = sys.argv[1]
    dump = subprocess.run(["mod2vpl", MODULE, "1"], check=True, capture_output=True)
    try:
        bible = convert(dump.stdout.decode("utf-8").splitlines())
    except (Unexpected, UnicodeDecodeError) as e:
        sys.exit(f"kjv_json: {e}")
    folder = os.path.dirname(os.path.abspath(out))
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".kjv-", suffix=".json")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(bible, f, ensure_ascii=False, separators=(",", ":"))
        os.chmod(tmp, 0o644)
        os.replace(tmp, out)
    except BaseException:
        os.unlink(tmp)
        raise


if __name__ == "__main__":
    main()
