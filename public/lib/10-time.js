// Time text: the clock texts of the time box, the ruler and the badges, and what a typed time
// means. Pure: no page, no state.
const HomilTime = (() => {
'use strict';

// "MM:SS.cc", minutes not wrapped at the hour; anything not a positive finite number is 0.
function formatTime(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '00:00.00';
  const totalCs = Math.floor(seconds * 100 + 1e-6);
  const minutes = Math.floor(totalCs / 6000);
  const secs = Math.floor((totalCs % 6000) / 100);
  const cs = totalCs % 100;
  return `${String(minutes).padStart(2, '0')}:${String(secs).padStart(2, '0')}.${String(cs).padStart(2, '0')}`;
}

function leadingNumber(text) {
  const m = /^[+-]?(\d+\.?\d*|\.\d+)/.exec(String(text).trim());
  return m ? parseFloat(m[0]) : 0;
}

// A typed time: "H:M:S", "M:S" or seconds; each part reads its leading number, so "1:3x" is 63.
function parseTimecodeString(text) {
  if (typeof text !== 'string') return 0;
  const trimmed = text.trim();
  if (!trimmed) return 0;
  const parts = trimmed.split(':');
  if (parts.length === 3) return leadingNumber(parts[0]) * 3600 + leadingNumber(parts[1]) * 60 + leadingNumber(parts[2]);
  if (parts.length === 2) return leadingNumber(parts[0]) * 60 + leadingNumber(parts[1]);
  return leadingNumber(trimmed);
}

return Object.freeze({ formatTime, leadingNumber, parseTimecodeString });
})();
