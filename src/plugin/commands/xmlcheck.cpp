// SPDX-License-Identifier: Apache-2.0
// The XML validity check: the Expat driver and its verdict. The document's start gives the
// encoding (xml_declaration.h); the text is decoded to UTF-8 piece by piece (decoder.h) and
// rewritten so that Expat's older name tables judge names as XML does today (xml_names.h); Expat
// (non-validating, nothing fetched) judges the well-formedness, and under inspection the reason,
// the place and a JUnit report's counts are made from what it reports.
#include "plugin/commands/xmlcheck.h"

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/commands/decoder.h"
#include "plugin/commands/xml_declaration.h"
#include "plugin/commands/xml_names.h"

namespace tfd::commands {
namespace {

// ---------------------------------------------------------------------------------------------
// The parser.

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

// Expat takes int lengths; pieces are cut to this size before they reach it.
constexpr size_t kPiece = 64 * 1024;

// External entities are never fetched; a document that needs one cannot be checked.
int XMLCALL onExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                             const XML_Char*) {
  return XML_STATUS_ERROR;
}

// What a test case's children make it.
enum CaseMark : unsigned { kErrorMark = 1, kFailureMark = 2, kSkippedMark = 4, kFlakyMark = 8 };

unsigned caseMark(std::string_view child) {
  if (child == "error" || child == "rerunError") return kErrorMark;
  if (child == "failure" || child == "rerunFailure") return kFailureMark;
  if (child == "skipped") return kSkippedMark;
  if (child == "flakyFailure" || child == "flakyError") return kFlakyMark;
  return 0;
}

}  // namespace

struct XMLValidator::Impl {
  explicit Impl(bool inspecting) : inspect(inspecting) {}

  bool inspect;
  bool invalid = false;
  bool started = false;  // the encoding is known and the parser runs
  std::string head;      // the first bytes, kept until the encoding is known
  std::unique_ptr<Decoder> decoder;
  xml::NameRewriter rewriter;
  ParserPtr parser;
  std::string decoded;
  std::string rewritten;

  // Inspection: the place where the text parsed so far ends, the bytes Expat was given before
  // the current piece, the splice of the declared encoding's name, the open elements and the
  // test case being read.
  XMLInspection found;
  // The text Expat accepted, from tail_start on (the last stretch of it), and the place where it
  // begins: a fault Expat names in a token begun in an earlier piece lies in it.
  static constexpr size_t kTail = 64 * 1024;
  std::string tail;
  xml::Place tail_place;
  uint64_t tail_start = 0;
  uint64_t parsed_bytes = 0;
  uint64_t splice_at = 0;  // the byte after the spliced name; 0 for none
  int64_t splice_delta = 0;
  std::vector<std::string> open;
  size_t case_depth = 0;  // the depth of the test case being read; 0 outside one
  unsigned case_marks = 0;
  std::string skipped_entity;
  std::optional<uint64_t> skipped_at;

  static Impl& of(void* user_data) { return *static_cast<Impl*>(user_data); }

  static void XMLCALL onStart(void* user_data, const XML_Char* name, const XML_Char** attributes) {
    Impl& self = of(user_data);
    const std::string_view element(name);
    self.open.emplace_back(element);
    const size_t depth = self.open.size();
    if (depth == 1) self.found.JUnit = element == "testsuites" || element == "testsuite";
    if (!self.found.JUnit) return;
    if (self.case_depth == 0) {
      if (element == "testcase") {
        self.case_depth = depth;
        self.case_marks = 0;
        // A test that never ran (GoogleTest's disabled ones) has no child to say so.
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
          if (std::string_view(a[0]) == "status" && std::string_view(a[1]) == "notrun") {
            self.case_marks |= kSkippedMark;
          }
        }
      }
    } else if (depth == self.case_depth + 1) {
      self.case_marks |= caseMark(element);
    }
  }

  static void XMLCALL onEnd(void* user_data, const XML_Char*) {
    Impl& self = of(user_data);
    if (self.case_depth != 0 && self.open.size() == self.case_depth) {
      TestCounts& tests = self.found.Tests;
      ++tests.Total;
      const unsigned marks = self.case_marks;
      if ((marks & kErrorMark) != 0) {
        ++tests.Errors;
      } else if ((marks & kFailureMark) != 0) {
        ++tests.Failed;
      } else if ((marks & kSkippedMark) != 0) {
        ++tests.Skipped;
      } else if ((marks & kFlakyMark) != 0) {
        ++tests.Flaky;
      }
      self.case_depth = 0;
    }
    if (!self.open.empty()) self.open.pop_back();
  }

  // A reference to an entity that is not declared in the document itself (an external DTD
  // might declare it) leaves the document unchecked: it is not valid.
  static void XMLCALL onSkippedEntity(void* user_data, const XML_Char* name, int) {
    Impl& self = of(user_data);
    if (self.inspect) {
      self.skipped_entity = name;
      self.skipped_at = static_cast<uint64_t>(XML_GetCurrentByteIndex(self.parser.get()));
    }
    XML_StopParser(self.parser.get(), XML_FALSE);
  }

  bool begin(bool final) {
    xml::Start start;
    const xml::Sniff s = xml::SniffStart(head, final, &start);
    if (s == xml::Sniff::kNeedMore) return true;
    if (s == xml::Sniff::kInvalid) return failAtStart(start.fault);
    decoder = MakeDecoder(start.encoding);
    if (!decoder) return failAtStart("an encoding that cannot be read");
    parser.reset(XML_ParserCreate("UTF-8"));
    if (!parser) return fail();
    XML_Parser p = parser.get();
    XML_SetUserData(p, this);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetExternalEntityRefHandler(p, onExternalEntity);
    XML_SetSkippedEntityHandler(p, onSkippedEntity);
    if (inspect) XML_SetElementHandler(p, onStart, onEnd);
    started = true;
    decoded.clear();
    const bool decodable =
        decoder->Decode(std::string_view(head).substr(start.skip), final, decoded);
    head.clear();
    head.shrink_to_fit();
    if (!decodable) return undecodable();
    if (start.splice) {
      // The declaration is ASCII up to the value, so characters and UTF-8 bytes line up.
      if (decoded.size() < start.value_end) return failAtStart("a malformed XML declaration");
      decoded.replace(start.value_begin, start.value_end - start.value_begin, "UTF-8");
      splice_at = start.value_begin + 5;
      splice_delta = static_cast<int64_t>(start.value_end - start.value_begin) - 5;
    }
    return parse(final);
  }

  bool parse(bool final) {
    rewritten.clear();
    const bool readable = rewriter.Rewrite(decoded, rewritten) && (!final || rewriter.Finish());
    decoded.clear();
    if (!readable) {
      if (!inspect) return fail();
      // What was rewritten before the fault is parsed first: an earlier fault wins.
      if (!rewriter.Fault().empty()) rewritten.resize(rewriter.FaultOut());
      const auto length = static_cast<int>(rewritten.size());
      if (XML_Parse(parser.get(), rewritten.data(), length, XML_FALSE) != XML_STATUS_OK) {
        return expatFault(false);
      }
      return failAt(rewritten.size(),
                    rewriter.Fault().empty() ? "unexpected end of text" : rewriter.Fault());
    }
    const auto length = static_cast<int>(rewritten.size());
    const XML_Status status = XML_Parse(parser.get(), rewritten.data(), length, final);
    if (status != XML_STATUS_OK) return inspect ? expatFault(final) : fail();
    if (inspect) accepted();
    rewritten.clear();
    return true;
  }

  // Moves `place`, at byte `from` of Expat's text, past `text`.
  void walk(xml::Place& place, uint64_t from, std::string_view text) const {
    if (splice_at != 0 && splice_at > from && splice_at <= from + text.size()) {
      const auto at = static_cast<size_t>(splice_at - from);
      place.Advance(text.substr(0, at));
      place.column = static_cast<uint64_t>(static_cast<int64_t>(place.column) + splice_delta);
      place.Advance(text.substr(at));
      return;
    }
    place.Advance(text);
  }

  // The current piece was accepted: it joins the tail, whose start moves on past what is old.
  void accepted() {
    tail += rewritten;
    parsed_bytes += rewritten.size();
    if (tail.size() > 2 * kTail) {
      const size_t drop = tail.size() - kTail;
      walk(tail_place, tail_start, std::string_view(tail).substr(0, drop));
      tail.erase(0, drop);
      tail_start += drop;
    }
  }

  // The place of byte `at` of Expat's text, at or after tail_start.
  xml::Place placeOf(uint64_t at) const {
    xml::Place place = tail_place;
    const uint64_t in_tail = std::min(at, parsed_bytes) - tail_start;
    walk(place, tail_start, std::string_view(tail).substr(0, static_cast<size_t>(in_tail)));
    if (at > parsed_bytes) {
      walk(place, parsed_bytes,
           std::string_view(rewritten).substr(0, static_cast<size_t>(at - parsed_bytes)));
    }
    return place;
  }

  // The text of Expat's from byte `at` on, as far as it is kept.
  std::string_view textAt(uint64_t at) const {
    if (at >= parsed_bytes) {
      if (at - parsed_bytes > rewritten.size()) return {};
      return std::string_view(rewritten).substr(static_cast<size_t>(at - parsed_bytes));
    }
    if (at < tail_start) return {};
    return std::string_view(tail).substr(static_cast<size_t>(at - tail_start));
  }

  // The fault Expat found, named from its error and the text at its place.
  bool expatFault(bool final) {
    XML_Parser p = parser.get();
    const XML_Error code = XML_GetErrorCode(p);
    uint64_t at = static_cast<uint64_t>(XML_GetCurrentByteIndex(p));
    std::string reason;
    bool at_end = false;
    switch (code) {
      case XML_ERROR_ABORTED:
        reason = "undeclared entity " + skipped_entity;
        if (skipped_at) at = *skipped_at;
        break;
      case XML_ERROR_UNDEFINED_ENTITY:
        reason = "undeclared entity " + referenceAt(at);
        break;
      case XML_ERROR_TAG_MISMATCH:
        reason = "mismatched end tag";
        break;
      case XML_ERROR_NO_ELEMENTS:
        reason =
            open.empty() ? "no root element" : "unclosed <" + xml::RestoreName(open.back()) + ">";
        at_end = final;
        break;
      case XML_ERROR_UNCLOSED_TOKEN:
      case XML_ERROR_PARTIAL_CHAR:
        reason = "unexpected end of text";
        at_end = final;
        break;
      case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
        reason = "text after the root element";
        break;
      case XML_ERROR_INVALID_TOKEN: {
        const int byte = byteAt(at);
        char text[48];
        if (byte >= 0 && byte < 0x20) {
          std::snprintf(text, sizeof text, "control character U+%04X in text", byte);
        } else if (byte > 0x20 && byte < 0x7F) {
          std::snprintf(text, sizeof text, "unexpected '%c'", static_cast<char>(byte));
        } else {
          std::snprintf(text, sizeof text, "not well-formed");
        }
        reason = text;
        break;
      }
      default:
        reason = XML_ErrorString(code);
        break;
    }
    if (at_end) at = parsed_bytes + rewritten.size();
    if (at >= tail_start && at <= parsed_bytes + rewritten.size()) {
      return failAtPlace(placeOf(at), reason);
    }
    // The fault lies in a token begun in an earlier piece: Expat's own count.
    found.Line = XML_GetCurrentLineNumber(p);
    found.Column = XML_GetCurrentColumnNumber(p) + 1;
    found.Reason = reason;
    return fail();
  }

  // The byte at `at` of Expat's text when it is kept; -1 otherwise.
  int byteAt(uint64_t at) const {
    const std::string_view text = textAt(at);
    return text.empty() ? -1 : static_cast<unsigned char>(text[0]);
  }

  // The name of the entity referenced at `at` ("&name;").
  std::string referenceAt(uint64_t at) const {
    std::string text(textAt(at).substr(0, 256));
    if (at < parsed_bytes) text += std::string_view(rewritten).substr(0, 256);
    if (text.empty() || text[0] != '&') return "";
    return xml::RestoreName(std::string_view(text).substr(1, text.find(';') - 1));
  }

  // Fails at byte `at` of the current piece of Expat's text.
  bool failAt(size_t at, std::string_view reason) {
    return failAtPlace(placeOf(parsed_bytes + at), reason);
  }

  bool failAtPlace(const xml::Place& place, std::string_view reason) {
    found.Reason = std::string(reason);
    found.Line = place.lines + 1;
    found.Column = place.column + 1;
    return fail();
  }

  // Fails at bytes the encoding does not define: named where the text parsed before them ends
  // (the decoder tells no more exactly where in its piece they are).
  bool undecodable() {
    if (!inspect) return fail();
    return failAtPlace(placeOf(parsed_bytes), "bytes the document's encoding does not define");
  }

  // Fails before the text is decoded: the declaration, or what the first bytes say.
  bool failAtStart(std::string_view reason) {
    if (inspect) {
      found.Reason = std::string(reason);
      found.Line = 1;
      found.Column = 1;
    }
    return fail();
  }

  bool feed(std::string_view bytes) {
    if (invalid) return false;
    if (!started) {
      const size_t take = std::min(bytes.size(), xml::kMaxHead - head.size());
      head.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (!begin(/*final=*/false)) return false;
      if (!started) return true;  // more of the declaration to come
    }
    while (!bytes.empty()) {
      const std::string_view piece = bytes.substr(0, kPiece);
      bytes.remove_prefix(piece.size());
      if (!decoder->Decode(piece, /*last=*/false, decoded)) return undecodable();
      if (!parse(/*final=*/false)) return false;
    }
    return true;
  }

  bool finish() {
    if (invalid) return false;
    if (!started) {
      if (!begin(/*final=*/true)) return false;
      if (!started) return failAtStart("unexpected end of text");
      return true;
    }
    if (!decoder->Decode({}, /*last=*/true, decoded)) return undecodable();
    return parse(/*final=*/true);
  }

  bool fail() {
    invalid = true;
    parser.reset();
    decoder.reset();
    return false;
  }
};

XMLValidator::XMLValidator(bool inspect) : impl_(std::make_unique<Impl>(inspect)) {}

XMLValidator::~XMLValidator() = default;

bool XMLValidator::Feed(std::string_view bytes) { return impl_->feed(bytes); }

bool XMLValidator::Finish() { return impl_->finish(); }

const XMLInspection& XMLValidator::Inspection() const { return impl_->found; }

bool IsValidXML(std::string_view bytes) {
  XMLValidator validator;
  validator.Feed(bytes);
  return validator.Finish();
}

base::Result<bool> IsValidXMLFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Error::New(std::strerror(errno));
  XMLValidator validator;
  std::string buffer(kPiece, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (!validator.Feed(std::string_view(buffer.data(), got))) return false;
  }
  if (in.bad()) return base::Error::New(std::strerror(errno));
  return validator.Finish();
}

}  // namespace tfd::commands
