// SPDX-License-Identifier: Apache-2.0
// The name rewrite, its inverse, and the places of the rewritten text.
//
// Expat judges name characters by the tables of the first editions of XML 1.0, which refuse
// many letters that XML 1.0 allows today (U+0132, U+02FF, U+4CFF and every character above
// U+FFFF among them). Rather than trust those tables, every character outside ASCII that may
// be part of a name today is rewritten before Expat sees it:
//   - a character that may start a name becomes U+00C0 and its code point in six hex digits;
//   - one that may only continue a name becomes U+00B7 and its code point in six hex digits;
//   - any other character stays as it is.
// U+00C0 may start a name and U+00B7 continue one under both sets of rules, and each appears
// only as the start of such a unit, so two names are equal after the rewriting exactly when
// they were equal before, and a name stays a name exactly when it was one. Outside names the
// rewriting only changes which characters text holds, never whether the text is allowed.
//
// A character reference is expanded by Expat, past the rewriting. That matters only where the
// expanded text is read as markup again: in the value of an entity declared in the document's
// own DTD ("<&#x309A;/>" is an element once the entity is referenced). So the references in
// those values are rewritten too, as the characters they stand for would be. The rest of the
// document needs no such care: elsewhere a reference is text, or an error either way.
#include "plugin/commands/xml_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "base/unicode.h"

namespace tfd::commands::xml {
namespace {

enum class NameClass { kStart, kPart, kOther };

constexpr NameClass nameClass(char32_t c) {
  constexpr struct {
    char32_t first, last;
  } kStart[] = {
      {0xC0, 0xD6},     {0xD8, 0xF6},     {0xF8, 0x2FF},    {0x370, 0x37D},
      {0x37F, 0x1FFF},  {0x200C, 0x200D}, {0x2070, 0x218F}, {0x2C00, 0x2FEF},
      {0x3001, 0xD7FF}, {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD}, {0x10000, 0xEFFFF},
  };
  for (const auto& r : kStart) {
    if (c >= r.first && c <= r.last) return NameClass::kStart;
  }
  if (c == 0xB7 || (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040) {
    return NameClass::kPart;
  }
  return NameClass::kOther;
}

constexpr bool isXMLCharacter(char32_t c) {
  return (c >= 0x20 && c <= 0xD7FF) || c == 0x9 || c == 0xA || c == 0xD ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Appends the form Expat is given of the character `c`. False when `c` is kept as it is.
bool appendRewritten(char32_t c, std::string& out) {
  const NameClass kind = nameClass(c);
  if (kind == NameClass::kOther) return false;
  out.append(kind == NameClass::kStart ? "\xC3\x80" : "\xC2\xB7");
  constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = 20; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
  return true;
}

size_t sequenceLength(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool NameRewriter::Rewrite(std::string_view in, std::string& out) {
  if (!rewrite(in, out)) {
    fault_out_ = out.size();
    return false;
  }
  return true;
}

bool NameRewriter::rewrite(std::string_view in, std::string& out) {
  size_t i = 0;
  if (!pending_.empty()) {
    // Complete the character cut by the end of the last piece.
    while (i < in.size() && pending_.size() < sequenceLength(pending_[0])) {
      pending_.push_back(in[i++]);
    }
    if (pending_.size() < sequenceLength(pending_[0])) return true;
    const std::string sequence = std::move(pending_);
    pending_.clear();
    if (!nonASCII(sequence, out)) return false;
  }
  while (i < in.size()) {
    if (state_ == State::kBody) {
      size_t run = i;
      while (run < in.size() && static_cast<unsigned char>(in[run]) < 0x80) ++run;
      out.append(in.substr(i, run - i));
      i = run;
      if (i == in.size()) break;
    } else if (static_cast<unsigned char>(in[i]) < 0x80) {
      prolog(in[i++], &out);
      continue;
    }
    const size_t length = sequenceLength(in[i]);
    if (length == 0) return notUTF8(in[i]);
    if (in.size() - i < length) {
      pending_.assign(in.substr(i));
      break;
    }
    if (!nonASCII(in.substr(i, length), out)) return false;
    i += length;
  }
  return true;
}

bool NameRewriter::notUTF8(char byte) {
  char text[40];
  std::snprintf(text, sizeof text, "byte 0x%02X is not UTF-8", static_cast<unsigned char>(byte));
  fault_ = text;
  return false;
}

bool NameRewriter::nonASCII(std::string_view s, std::string& out) {
  const auto at = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
  for (size_t k = 1; k < s.size(); ++k) {
    if ((at(k) & 0xC0) != 0x80) return notUTF8(s[0]);
  }
  char32_t c = 0;
  if (s.size() == 2) {
    c = (char32_t{at(0)} & 0x1F) << 6 | (at(1) & 0x3F);
  } else if (s.size() == 3) {
    c = (char32_t{at(0)} & 0x0F) << 12 | (char32_t{at(1)} & 0x3F) << 6 | (at(2) & 0x3F);
    if (c < 0x800) return notUTF8(s[0]);
  } else {
    c = (char32_t{at(0)} & 0x07) << 18 | (char32_t{at(1)} & 0x3F) << 12 |
        (char32_t{at(2)} & 0x3F) << 6 | (at(3) & 0x3F);
    if (c < 0x10000 || c > 0x10FFFF) return notUTF8(s[0]);
  }
  if (c >= 0xD800 && c <= 0xDFFF) return notUTF8(s[0]);
  if (!isXMLCharacter(c)) {
    char text[48];
    std::snprintf(text, sizeof text, "character U+%04X, which XML does not allow",
                  static_cast<unsigned>(c));
    fault_ = text;
    return false;
  }
  if (state_ != State::kBody) {
    if (reference_.stage != 0) flushReference(out);
    // A character outside ASCII is never markup; inside a declaration it belongs to a name.
    prolog('a', nullptr);
  }
  if (!appendRewritten(c, out)) out.append(s);
  return true;
}

void NameRewriter::flushReference(std::string& out) {
  out.append(reference_.stage >= 2 ? (reference_.hex ? "&#x" : "&#") : "&");
  if (reference_.stage == 4) out.append(reference_.digits.empty() ? "0" : reference_.digits);
  reference_ = Reference{};
}

void NameRewriter::endReference(std::string& out) {
  char32_t c = 0;
  for (char d : reference_.digits) {
    const int v = d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10;
    c = c * (reference_.hex ? 16 : 10) + static_cast<char32_t>(v);
  }
  if (reference_.overflow) c = 0x110000;
  if (reference_.stage == 4 && c >= 0x80 && isXMLCharacter(c) && appendRewritten(c, out)) {
    reference_ = Reference{};
    return;
  }
  if (reference_.overflow) reference_.digits = reference_.hex ? "110000" : "1114112";
  flushReference(out);
  out.push_back(';');
}

void NameRewriter::value(char c, std::string& out) {
  if (reference_.stage != 0) {
    const bool digit = c >= '0' && c <= '9';
    const bool hex_digit = std::isxdigit(static_cast<unsigned char>(c)) != 0;
    Reference& r = reference_;
    if (r.stage == 1 && c == '#') {
      r.stage = 2;
      return;
    }
    if (r.stage == 2 && c == 'x') {
      r.stage = 3;
      r.hex = true;
      return;
    }
    if ((r.stage >= 2 && (r.hex ? hex_digit : digit))) {
      r.stage = 4;
      if (r.digits.empty() && c == '0') return;
      if (r.digits.size() < 8) {
        r.digits.push_back(c);
      } else {
        r.overflow = true;
      }
      return;
    }
    if (r.stage == 4 && c == ';') {
      endReference(out);
      return;
    }
    flushReference(out);
  }
  if (c == '&') {
    reference_.stage = 1;
    return;
  }
  out.push_back(c);
  if (c == quote_) state_ = State::kDeclaration;
}

bool NameRewriter::declarationMark(char c, State literal, State after) {
  if (c == '"' || c == '\'') {
    quote_ = c;
    state_ = literal;
    return true;
  }
  if (c != '>') return false;
  state_ = after;
  return true;
}

void NameRewriter::prolog(char c, std::string* out) {
  if (state_ == State::kValue && out != nullptr) {
    value(c, *out);
    return;
  }
  if (out != nullptr) out->push_back(c);
  switch (state_) {
    case State::kTop:
      if (c == '<') {
        state_ = State::kLess;
      } else if (!isSpace(c)) {
        state_ = State::kBody;
      }
      break;
    case State::kLess:
      word_.clear();
      if (c == '?') {
        after_ = in_subset_ ? State::kSubset : State::kTop;
        state_ = State::kInstruction;
        c = ' ';  // the "?" of "<?" does not end it
      } else if (c == '!') {
        state_ = State::kBang;
      } else {
        state_ = in_subset_ ? State::kDeclaration : State::kBody;
      }
      break;
    case State::kBang:
      if (word_ == "-" && c == '-') {
        after_ = in_subset_ ? State::kSubset : State::kTop;
        state_ = State::kComment;
        last_ = ' ';  // the dashes of "<!--" do not end it
        c = ' ';
      } else if ((c >= 'A' && c <= 'Z') || (word_.empty() && c == '-')) {
        if (word_.size() < 8) word_.push_back(c);
      } else if (!in_subset_ && word_ == "DOCTYPE") {
        state_ = State::kDoctype;
        prolog(c, nullptr);
        return;
      } else if (in_subset_ && word_ == "ENTITY") {
        state_ = State::kEntity;
        words_ = 0;
        in_word_ = false;
        percent_ = false;
        prolog(c, nullptr);
        return;
      } else if (in_subset_) {
        state_ = State::kDeclaration;
        prolog(c, nullptr);
        return;
      } else {
        state_ = State::kBody;
      }
      break;
    case State::kInstruction:
      if (last_ == '?' && c == '>') {
        state_ = after_;
        c = ' ';
      }
      break;
    case State::kComment:
      if (before_last_ == '-' && last_ == '-' && c == '>') {
        state_ = after_;
        c = ' ';
      }
      break;
    case State::kDoctype:
      if (!declarationMark(c, State::kDoctypeQuote, State::kTop) && c == '[') {
        in_subset_ = true;
        state_ = State::kSubset;
      }
      break;
    case State::kDoctypeQuote:
      if (c == quote_) state_ = State::kDoctype;
      break;
    case State::kSubset:
      if (c == '<') {
        state_ = State::kLess;
      } else if (c == ']') {
        in_subset_ = false;
        state_ = State::kDoctype;
      }
      break;
    case State::kDeclaration:
      declarationMark(c, State::kQuote, State::kSubset);
      break;
    case State::kQuote:
      if (c == quote_) state_ = State::kDeclaration;
      break;
    case State::kEntity:
      // <!ENTITY [% ] name "value">: a literal right after the name is the value; one after
      // SYSTEM or PUBLIC is an identifier.
      if (c == '"' || c == '\'') {
        if (in_word_ && !percent_) ++words_;
        quote_ = c;
        state_ = words_ == 1 ? State::kValue : State::kQuote;
      } else if (c == '>') {
        state_ = State::kSubset;
      } else if (isSpace(c)) {
        if (in_word_ && !percent_) ++words_;
        in_word_ = false;
      } else if (!in_word_) {
        in_word_ = true;
        percent_ = c == '%';
      } else {
        percent_ = false;
      }
      break;
    case State::kValue:  // characters outside ASCII only
    case State::kBody:
      break;
  }
  before_last_ = last_;
  last_ = c;
}

void Place::Advance(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  if (lead != 0 && p < end && ((lead == 0xC3 && *p == 0x80) || (lead == 0xC2 && *p == 0xB7))) {
    skip = 7;
  }
  lead = 0;
  const size_t skipped = std::min<size_t>(skip, static_cast<size_t>(end - p));
  p += skipped;
  skip -= skipped;
  if (after_cr && p < end && *p == '\n') ++p;
  if (p < end) after_cr = false;
  while (p < end) {
    const unsigned char c = *p++;
    if (c == '\r' || c == '\n') {
      ++lines;
      column = 0;
      if (c == '\r') {
        if (p == end) {
          after_cr = true;
        } else if (*p == '\n') {
          ++p;
        }
      }
    } else if ((c & 0xC0) != 0x80) {
      ++column;
      if (p == end) {
        if (c == 0xC3 || c == 0xC2) lead = c;
      } else if ((c == 0xC3 && *p == 0x80) || (c == 0xC2 && *p == 0xB7)) {
        const size_t take = std::min<size_t>(7, static_cast<size_t>(end - p));
        p += take;
        skip = 7 - take;
      }
    }
  }
}

std::string RestoreName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool unit =
        i + 8 <= name.size() && ((c == 0xC3 && static_cast<unsigned char>(name[i + 1]) == 0x80) ||
                                 (c == 0xC2 && static_cast<unsigned char>(name[i + 1]) == 0xB7));
    if (unit) {
      char32_t code = 0;
      for (size_t k = i + 2; k < i + 8; ++k) {
        const char d = name[k];
        code = code * 16 + static_cast<char32_t>(d <= '9' ? d - '0' : d - 'A' + 10);
      }
      base::unicode::AppendUTF8(out, code);
      i += 7;
      continue;
    }
    out.push_back(name[i]);
  }
  return out;
}

}  // namespace tfd::commands::xml
