// SPDX-License-Identifier: Apache-2.0
// One status line on a terminal's error stream, rewritten in place and cleared when done, so
// that the output left behind reads as if it had never been there.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/net/http_transport.h"

namespace tfd {

/// Whether progress is shown: asked for with TFD_PROGRESS and the error stream is a terminal.
bool ProgressWanted();

/// Replaces the status line with `text`.
void ShowProgress(std::string_view text);
/// Removes the status line, if one is shown.
void ClearProgress();

/// Uploads larger than this show how far they are.
inline constexpr uint64_t kProgressThreshold = 1024 * 1024;

/// "12.5 MiB": a byte count for people.
std::string HumanBytes(double bytes);

/// `body` read through a counter that shows "<name>: <sent> of <total>, <rate>/s" as it goes.
kit::net::BodyProducer WithUploadProgress(const kit::net::BodyProducer& body, std::string name);

}  // namespace tfd
