#pragma once
// Names from a project file shown on a terminal: a name may hold escape sequences that
// would move the cursor, retitle the window or clear the screen.

#include <string>
#include <string_view>

// `text` safe to print: ordinary UTF-8 as it is; the escape character as "\e"; tab,
// line feed and carriage return as "\t", "\n", "\r"; other C0 controls and DEL as
// "\xNN"; C1 controls (U+0080..U+009F), the bidirectional controls (U+061C, U+200E,
// U+200F, U+202A..U+202E, U+2066..U+2069) and the line and paragraph separators
// (U+2028, U+2029) as "\u{NNNN}"; each byte that is not part of valid UTF-8 as "\xNN";
// and "\" itself as "\\", so every escape reads one way.
std::string printable(std::string_view text);
