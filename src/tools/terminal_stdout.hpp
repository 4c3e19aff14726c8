#pragma once
// What the dump prints on stdout (the records, the listing, the files written) shows
// the names a project holds. On a terminal, a name's escape sequences would move the
// cursor or retitle the window: there each line goes out with its control characters
// escaped (printable()). To a pipe or a file the lines go as the project holds them.

#include <cstdio>

// stdout itself, or on a terminal a stream that writes each line escaped to it.
std::FILE* printable_stdout();
