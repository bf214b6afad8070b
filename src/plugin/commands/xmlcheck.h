// SPDX-License-Identifier: Apache-2.0
// The validity check of XML result files: is a file a well-formed XML 1.0 document?
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "plugin/tfd/test_counts.h"

namespace tfd::commands {

/// What an inspecting check learns on its one pass.
struct XMLInspection {
  /// Why the document is not valid, and where (line and column from 1, in characters of the
  /// decoded text); empty and 0 while it is.
  std::string Reason;
  uint64_t Line = 0;
  uint64_t Column = 0;
  /// Whether the root element is `testsuites` or `testsuite`; then Tests counts its test cases.
  /// A case with `status="notrun"` (as GoogleTest writes its disabled tests) counts as skipped.
  bool JUnit = false;
  TestCounts Tests;
};

/// Checks a document fed in pieces, so that memory does not grow with the file. Parsing is
/// non-validating and nothing outside the document is ever fetched.
///
/// The document is valid when it is well-formed: exactly one top-level element, only comments,
/// processing instructions and white space around it, matching tags, quoted attributes, no
/// character outside the XML range. Entities declared in the document's own internal subset are
/// honoured (with the parser's protection against expansion bombs); a reference to any other
/// entity (undeclared, external, or one an external DTD might declare) makes it not valid.
///
/// Names follow the rules of XML 1.0 as they stand today (Fifth Edition), which allow far more
/// letters than the first editions did.
///
/// Encoding: a byte-order mark decides (UTF-8, UTF-16LE, UTF-16BE), and an encoding the XML
/// declaration names must then be the mark's ("UTF-16" goes with either UTF-16 mark); otherwise
/// the encoding named in the XML declaration, looked up among the labels of the WHATWG Encoding
/// Standard (white space around it ignored, ASCII letters in any case); without one, UTF-8.
/// UTF-8 must be valid UTF-8. Other encodings are decoded by the Encoding Standard's decoders in
/// their fatal mode: a byte sequence the encoding does not define (or one cut by the end) makes
/// the document not valid, as does a name that is no label or a label of the "replacement"
/// encoding.
///
///   XMLValidator validator;
///   validator.Feed(piece1);
///   validator.Feed(piece2);
///   bool valid = validator.Finish();
class XMLValidator {
 public:
  /// `inspect`: also tell why and where a document fails, and count a JUnit report's cases.
  explicit XMLValidator(bool inspect = false);
  ~XMLValidator();
  XMLValidator(const XMLValidator&) = delete;
  XMLValidator& operator=(const XMLValidator&) = delete;

  /// Reads the next bytes of the document. Returns false once the document is known not to be
  /// valid (later input is then ignored).
  bool Feed(std::string_view bytes);
  bool Feed(const char* data, size_t size) { return Feed(std::string_view(data, size)); }
  /// Ends the document: true when everything fed is a valid document. Call once.
  bool Finish();
  /// What inspection found (all empty when not inspecting).
  const XMLInspection& Inspection() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The whole check over bytes already in memory.
bool IsValidXML(std::string_view bytes);

/// Checks a file, read in 64 KiB pieces. Returns the answer, or the system's error text when
/// the file cannot be read.
base::Result<bool> IsValidXMLFile(const std::filesystem::path& path);

/// The WHATWG name of the encoding that `label` stands for ("windows-1252" for " Latin1 "), or
/// nullopt when it is no label.
std::optional<std::string_view> EncodingForLabel(std::string_view label);

}  // namespace tfd::commands
