// SPDX-License-Identifier: Apache-2.0
// Keeping text that comes from outside (service answers, files) from driving the terminal.
#pragma once

#include <string>
#include <string_view>

namespace kit::terminal {

/// Whether `text` holds a character that EscapeControls would rewrite.
bool HasControls(std::string_view text);

/// `text` with every control character other than tab and line feed written as a visible
/// escape, so that it cannot move the cursor, clear the screen, set a window title or hide
/// text: C0 characters and DEL as "\x1b", the C1 characters U+0080 to U+009F of UTF-8 as
/// "\u009b". Everything else, invalid UTF-8 included, stays byte for byte.
std::string EscapeControls(std::string_view text);

/// Whether EscapeControls also writes a line feed as "\n" (and HasControls counts it), for
/// output that a CI reads commands from line by line. Off unless switched on for the process.
void SetLineFeedsEscaped(bool escaped);

}  // namespace kit::terminal
