// Chapters: the timestamp list of a video description, from the scripture overlays, timed to
// the finished cut. Pure: the overlays and the kept ranges are handed in.
const HomilChapters = (() => {
'use strict';

const { buildOutputRemapper } = HomilTimeline;

// Chapters closer than this to the one before are left out.
const CHAPTER_MIN_GAP = 10;

// h:mm:ss from an hour on, else m:ss.
function chapterClock(seconds) {
  const t = Math.max(0, Math.floor(seconds));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = String(t % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

// The list for overlays {reference, startTime, endTime} over the kept source ranges {start,
// end}, or "" when there are fewer than three chapters.
function chapterList(overlays, kept) {
  if (!kept.length) return '';
  const remapRange = buildOutputRemapper(kept);
  const marks = [{ time: 0, label: 'Welcome' }];
  const ordered = overlays.map((o, i) => ({ o, i })).sort((a, b) => a.o.startTime - b.o.startTime || a.i - b.i);
  for (const { o } of ordered) {
    const range = remapRange(o.startTime, o.endTime);
    if (range) marks.push({ time: range.start, label: o.reference });
  }
  const lines = [];
  let last = null;
  for (const mark of marks) {
    if (last !== null && mark.time < last + CHAPTER_MIN_GAP) continue;
    lines.push(chapterClock(mark.time) + ' ' + mark.label);
    last = mark.time;
  }
  return lines.length >= 3 ? lines.join('\n') : '';
}

return Object.freeze({ CHAPTER_MIN_GAP, chapterClock, chapterList });
})();
