// SPDX-License-Identifier: Apache-2.0
// The status line: upload progress and the SonarQube wait.
#include "plugin/tfd/progress.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "base/os.h"
#include "kit/terminal/escape.h"
#include "kit/terminal/output.h"
#include "plugin/tfd/pipeline.h"

namespace tfd {
namespace {

// Shared by ShowProgress and ClearProgress: true while a status line stands on the terminal, so
// that clearing writes nothing when there is no line to erase.
bool& lineShown() {
  static bool shown = false;
  return shown;
}

}  // namespace

// Needs both the setting and a terminal on the error stream (descriptor 2), since the control
// sequences would clutter a log file. ShowProgress does not check this itself.
bool ProgressWanted() { return Pipeline().Progress && base::IsTerminal(2); }

void ShowProgress(std::string_view text) {
  // Back to the line's start, the text, then the rest of the old line erased.
  kit::terminal::ErrOutput() << "\r" + std::string(text) + "\x1b[K";
  // The line has no line break at its end, so it is pushed out explicitly.
  kit::terminal::ErrOutput().flush();
  lineShown() = true;
}

void ClearProgress() {
  if (!lineShown()) return;
  kit::terminal::ErrOutput() << "\r\x1b[K";
  kit::terminal::ErrOutput().flush();
  lineShown() = false;
}

// Divides by 1024 until the value is below that or TiB is reached: 1023 gives "1023 B", 1536 gives
// "1.5 KiB". Beyond TiB only the number grows.
std::string HumanBytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < std::size(units)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

kit::net::BodyProducer WithUploadProgress(const kit::net::BodyProducer& body, std::string name) {
  using Clock = std::chrono::steady_clock;
  kit::net::BodyProducer counted;
  counted.Size = body.Size;
  // The name is shown as every message shows a path: it cannot drive the terminal.
  name = kit::terminal::EscapeControls(base::ShownPath(name));
  counted.Open = [inner = body.Open, total = body.Size,
                  name = std::move(name)]() -> kit::net::BodyChunkReader {
    struct State {
      kit::net::BodyChunkReader reader;
      uint64_t sent = 0;
      Clock::time_point started = Clock::now();
      Clock::time_point shown{};
    };
    auto state = std::make_shared<State>();
    state->reader = inner();
    return [state, total, name](char* buffer, size_t capacity) -> base::Result<size_t> {
      base::Result<size_t> got = state->reader(buffer, capacity);
      if (!got) return got;
      state->sent += *got;
      Clock::time_point now = Clock::now();
      // A few updates a second are enough for the eye, and the last one always shows.
      if (now - state->shown < std::chrono::milliseconds(200) && state->sent < total) return got;
      state->shown = now;
      double seconds = std::chrono::duration<double>(now - state->started).count();
      double rate = seconds > 0 ? static_cast<double>(state->sent) / seconds : 0;
      ShowProgress(name + ": " + HumanBytes(static_cast<double>(state->sent)) + " of " +
                   HumanBytes(static_cast<double>(total)) + ", " + HumanBytes(rate) + "/s");
      return got;
    };
  };
  return counted;
}

}  // namespace tfd
