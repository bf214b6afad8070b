// SPDX-License-Identifier: Apache-2.0
// The start of an XML document: its byte-order mark and XML declaration, and from them the
// encoding its text is decoded with (decoder.h).
#pragma once

#include <cstddef>
#include <string_view>

namespace tfd::commands::xml {

/// A declaration longer than this is taken as not well-formed rather than buffered for ever.
inline constexpr size_t kMaxDeclaration = 64 * 1024;
/// The most bytes kept before the encoding is known: the declaration in UTF-16 and a mark.
inline constexpr size_t kMaxHead = 2 * kMaxDeclaration + 4;

enum class Sniff { kNeedMore, kInvalid, kDecided };

/// How to read a document, as its first bytes tell.
struct Start {
  size_t skip = 0;            // bytes of the byte-order mark
  std::string_view encoding;  // the encoding to decode with
  std::string_view fault;     // why the start is not one of a document (Sniff::kInvalid)
  bool splice = false;        // the declaration names an encoding: [value_begin, value_end)
  size_t value_begin = 0;     // in characters after the byte-order mark, all of them ASCII
  size_t value_end = 0;
};

/// Decides how to read the document from its first bytes (`final`: no more follow): kNeedMore
/// until enough of them are there; kInvalid, with `start->fault`, for a start that is not one of
/// a document.
Sniff SniffStart(std::string_view bytes, bool final, Start* start);

}  // namespace tfd::commands::xml
