// SPDX-License-Identifier: Apache-2.0
// The writers: compact and indented JSON, numbers in shortest round-trip form, and records with
// declared fields.
#include <cassert>
#include <charconv>
#include <cmath>
#include <string>

#include "base/escape.h"
#include "base/json.h"

namespace base::json {

namespace {

// ASCII bytes that a written JSON string holds as they are.
constexpr escape::PlainBytes kPlainInJSON = escape::Plain(0x20, 0x7F, "\"\\<>&");
constexpr escape::Backslashes kJSONBackslashes = escape::BackslashesFor("\"\\nrt");

void appendEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (escape::AppendBackslash(out, c, kJSONBackslashes)) return;
  // Other controls (backspace and form feed included) and < > & as \u00XX.
  out += "\\u00";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

// Keeps no position of its own: the walk says whether a key or element is the first, and the comma
// goes ahead of each later one, so none hangs before a closing bracket.
class CompactWriter : public Visitor {
 public:
  explicit CompactWriter(std::string& out) : out_(out) {}
  void Scalar(const Value& v) override { AppendScalar(out_, v); }
  void Open(const Value& v) override { out_.push_back(v.is_array() ? '[' : '{'); }
  void Key(const std::string& key, bool first) override {
    if (!first) out_.push_back(',');
    AppendString(out_, key);
    out_.push_back(':');
  }
  void Element(bool first) override {
    if (!first) out_.push_back(',');
  }
  void Close(const Value& v) override { out_.push_back(v.is_array() ? ']' : '}'); }

  // Static, so that IndentedWriter writes scalars the same way. Arrays and objects fall to the
  // default branch and add nothing.
  static void AppendScalar(std::string& out, const Value& v) {
    switch (v.kind()) {
      case Kind::kNull:
        out += "null";
        break;
      case Kind::kBool:
        out += v.as_bool() ? "true" : "false";
        break;
      case Kind::kNumber:
        AppendNumber(out, v.as_number());
        break;
      case Kind::kString:
        AppendString(out, v.as_string());
        break;
      default:
        break;
    }
  }

 private:
  std::string& out_;
};

// Counts the open containers in depth_ and indents two spaces for each. For {"a":[1]} the key goes
// on a line with 2 spaces, the 1 on a line with 4, then ] with 2 and } with none.
class IndentedWriter : public Visitor {
 public:
  explicit IndentedWriter(std::string& out) : out_(out) {}
  void Scalar(const Value& v) override { CompactWriter::AppendScalar(out_, v); }
  void Open(const Value& v) override {
    out_.push_back(v.is_array() ? '[' : '{');
    ++depth_;
  }
  void Key(const std::string& key, bool first) override {
    Element(first);
    AppendString(out_, key);
    out_ += ": ";
  }
  void Element(bool first) override {
    if (!first) out_.push_back(',');
    NewLine();
  }
  void Close(const Value& v) override {
    // Lowered before NewLine, so the closing bracket lines up with the line that opened the
    // container.
    --depth_;
    // An empty container broke no line after its opening bracket, so it stays together as [] or
    // {}.
    const bool empty = v.is_array() ? v.as_array().empty() : v.as_object().empty();
    if (!empty) NewLine();
    out_.push_back(v.is_array() ? ']' : '}');
  }

 private:
  void NewLine() {
    out_.push_back('\n');
    out_.append(2 * depth_, ' ');
  }
  std::string& out_;
  size_t depth_ = 0;
};

// Shortest round-trip decimal digits of a finite non-zero double and the power of ten of the
// first digit.
struct Decimal {
  bool negative = false;
  char digits[24] = {};
  int count = 0;
  int exponent = 0;
};

// Prints the number without a precision, which asks to_chars for the shortest digits that read
// back as the same double, then takes the text apart: -1234.5 prints as -1.2345e+03 and yields
// negative, digits 12345, count 5 and exponent 3. The number must be finite, as the parsing relies
// on an e.
Decimal decompose(double number) {
  Decimal d;
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), number, std::chars_format::scientific);
  assert(ec == std::errc() && "shortest form fits the buffer");
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  int exponent = 0;
  // from_chars takes a minus sign but no plus, so a plus is stepped over: +03 is read as 03, -07
  // as it stands.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  d.exponent = exponent;
  return d;
}

void appendPlain(std::string& out, const Decimal& d) {
  if (d.negative) out.push_back('-');
  if (d.exponent < 0) {
    out += "0.";
    // 0.0015 has digits 15 and exponent -3, so 2 zeros go between the point and the digits.
    out.append(static_cast<size_t>(-d.exponent - 1), '0');
    out.append(d.digits, static_cast<size_t>(d.count));
    return;
  }
  const int whole = d.exponent + 1;
  // 1200 has digits 12 and exponent 3: whole is 4, and 2 zeros fill the remaining places.
  if (whole >= d.count) {
    out.append(d.digits, static_cast<size_t>(d.count));
    out.append(static_cast<size_t>(whole - d.count), '0');
    return;
  }
  out.append(d.digits, static_cast<size_t>(whole));
  out.push_back('.');
  out.append(d.digits + whole, static_cast<size_t>(d.count - whole));
}

// min_exponent_digits pads and never cuts: exponent -7 becomes e-7 with 1 and e-07 with 2, while
// 21 gives e+21 with either. A single digit gets no point, as in 1e+21.
void appendExponent(std::string& out, const Decimal& d, int min_exponent_digits) {
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, static_cast<size_t>(d.count - 1));
  }
  out.push_back('e');
  out.push_back(d.exponent < 0 ? '-' : '+');
  std::string exponent = std::to_string(std::abs(d.exponent));
  if (static_cast<int>(exponent.size()) < min_exponent_digits) {
    out.append(static_cast<size_t>(min_exponent_digits) - exponent.size(), '0');
  }
  out += exponent;
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out.push_back('"');
  escape::AppendEscaped(
      out, text, kPlainInJSON,
      [](std::string& to, char32_t rune, std::string_view bytes) {
        if (rune < 0x80) {
          appendEscape(to, static_cast<unsigned char>(rune));
        } else if (rune == 0x2028 || rune == 0x2029) {
          // Both are legal inside JSON strings, but older JavaScript takes them as line ends in a
          // string literal; escaped, the text reads the same in either.
          to += rune == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
          to.append(bytes);
        }
      },
      [](std::string& to, unsigned char) { to += "\\ufffd"; });  // one per byte that is not UTF-8
  out.push_back('"');
}

// min_plain belongs to the plain range and max_plain does not: with -6 and 21, 1e-6 is written
// 0.000001 and 1e21 is written 1e+21.
void AppendShortest(std::string& out, double number, int min_plain, int max_plain,
                    int exponent_digits) {
  assert(std::isfinite(number) && "NaN and infinities have no decimal digits");
  if (number == 0) {
    // -0.0 == 0 holds, so the comparison above cannot tell the two zeros apart; signbit can.
    out += std::signbit(number) ? "-0" : "0";
    return;
  }
  const Decimal d = decompose(number);
  if (d.exponent < min_plain || d.exponent >= max_plain) {
    appendExponent(out, d, exponent_digits);
  } else {
    appendPlain(out, d);
  }
}

void AppendNumber(std::string& out, double number) {
  assert(std::isfinite(number) && "NaN and infinities are not JSON");
  if (!std::isfinite(number)) {
    out += "null";  // never broken JSON, even from a caller's mistake
    return;
  }
  // Exponent form below 1e-6 and from 1e21 on.
  AppendShortest(out, number, -6, 21, 1);
}

std::string Write(const Value& value) {
  std::string out;
  CompactWriter writer(out);
  Walk(value, writer);
  return out;
}

std::string Write(const std::optional<Object>& object) {
  if (!object) return "null";
  // Walk needs a Value; the members are borrowed for the writing only.
  std::string out = "{";
  bool first = true;
  for (const auto& [name, child] : *object) {
    if (!first) out.push_back(',');
    first = false;
    AppendString(out, name);
    out.push_back(':');
    CompactWriter writer(out);
    Walk(child, writer);
  }
  out.push_back('}');
  return out;
}

std::string WriteIndented(const Value& value) {
  std::string out;
  IndentedWriter writer(out);
  Walk(value, writer);
  return out;
}

// The Field overloads below end here, so commas and the escaping of names are settled in one
// place. json goes in as it stands and must be one complete JSON value.
ObjectWriter& ObjectWriter::RawField(std::string_view name, std::string_view json) {
  if (!first_) out_.push_back(',');
  first_ = false;
  AppendString(out_, name);
  out_.push_back(':');
  out_.append(json);
  return *this;
}

ObjectWriter& ObjectWriter::Field(std::string_view name, const Value& value) {
  return RawField(name, Write(value));
}

ObjectWriter& ObjectWriter::Field(std::string_view name, std::string_view text) {
  std::string literal;
  AppendString(literal, text);
  return RawField(name, literal);
}

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion and string_view needs a constructor. text must not be null.
ObjectWriter& ObjectWriter::Field(std::string_view name, const char* text) {
  return Field(name, std::string_view(text));
}

ObjectWriter& ObjectWriter::Field(std::string_view name, bool flag) {
  return RawField(name, flag ? "true" : "false");
}

ObjectWriter& ObjectWriter::Field(std::string_view name, int64_t number) {
  return RawField(name, std::to_string(number));
}

// Without this overload a plain int would be ambiguous between the int64_t and bool ones.
ObjectWriter& ObjectWriter::Field(std::string_view name, int number) {
  return RawField(name, std::to_string(number));
}

std::string ObjectWriter::Finish() {
  out_.push_back('}');
  std::string result = std::move(out_);
  // A moved-from string has unspecified content, so the opening brace is put back; with first_
  // reset too, the writer can start another record.
  out_ = "{";
  first_ = true;
  return result;
}

}  // namespace base::json
