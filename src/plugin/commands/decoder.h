// SPDX-License-Identifier: Apache-2.0
// Decoders from the encodings an XML document may be in to UTF-8, fed piece by piece.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tfd::commands {

/// Turns the bytes of one document into UTF-8, by the decoders of the WHATWG Encoding Standard
/// in their fatal mode: a byte sequence the encoding does not define is an error, never U+FFFD.
/// UTF-8 passes through unchecked (the reader after the decoder refuses what is no UTF-8).
///
/// The legacy encodings decode through the index tables of the text-encoding package
/// (tools/gen_encoding_tables.js writes them into encoding_index/; they are committed).
class Decoder {
 public:
  virtual ~Decoder() = default;
  /// Appends the UTF-8 form of `in` to `out`. The end of a piece may cut a sequence: its bytes
  /// wait for the next piece. `last` ends the input, and a sequence cut by it is an error.
  /// Returns false at the first error; `out` then holds some part of the text or none, and
  /// every later call returns false.
  virtual bool Decode(std::string_view in, bool last, std::string& out) = 0;
};

/// The decoder for an encoding by its WHATWG name ("utf-8", "shift_jis", ...); nullptr for
/// "replacement", which never yields a document, and for a name that is no encoding.
std::unique_ptr<Decoder> MakeDecoder(std::string_view encoding);

}  // namespace tfd::commands
