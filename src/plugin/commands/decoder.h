// Decoders from the encodings an XML document may be in to UTF-8, fed piece by piece.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tfd::commands {

/// Turns the bytes of one document into UTF-8. UTF-8 passes through unchecked (the reader after
/// the decoder refuses what is no UTF-8). Elsewhere a byte sequence the encoding does not define
/// becomes U+FFFD, one for its first byte, and decoding goes on at the byte after it.
///
/// The legacy encodings decode through tables read off glibc's iconv
/// (tools/gen_legacy_encodings.cpp), so that every platform reads a document as Linux did when
/// the check called iconv itself: the same characters, and U+FFFD for the same bytes.
class Decoder {
 public:
  virtual ~Decoder() = default;
  /// Appends the UTF-8 form of `in` to `out`. The end of a piece may cut a sequence: its bytes
  /// wait for the next piece. `last` ends the input.
  virtual void Decode(std::string_view in, bool last, std::string& out) = 0;
};

/// The decoder for an encoding by its WHATWG name ("utf-8", "shift_jis", ...); nullptr for
/// "replacement", which never yields a document, and for a name that is no encoding.
std::unique_ptr<Decoder> MakeDecoder(std::string_view encoding);

}  // namespace tfd::commands
