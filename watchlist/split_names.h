// Splitting of the watchlist text into names.
#pragma once

// Re-entrant tokeniser over line feeds: gives the next name of text (first call) or of
// *context (text null), cutting it off in place with a NUL, or null when none is left.
// Runs of line feeds give no name and the first NUL ends the text.
char* TakeNextName(char* text, char** context);
