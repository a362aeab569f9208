// The AI panel: transcription, the transcript, detected readings, captions, suggestions, clip
// renders and the blog post. The files of public/transcript/ are joined in name order into
// the one transcript.js the page receives, inside this one function scope. The panel reaches
// the editor only through the hooks given to init, and answers through what init returns.
const HomilTranscript = (() => {
'use strict';
