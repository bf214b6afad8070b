// SPDX-License-Identifier: Apache-2.0
// The value notation and the printf-style formatter of every message and trace entry.
#include "base/format.h"

#include <cmath>

#include "base/escape.h"
#include "base/unicode.h"

namespace base::fmt {

// Renders tagged arguments as text, under printf-style verbs or in the value notation. Sprintf
// scans the format, reads each directive and passes the next argument to appendFormatted, which
// builds the piece through appendArg and pads it. Sprint and Sprintln skip the directives and call
// appendArg with the verb v. JSON values go through NotationWriter, driven by json::Walk, while
// objects and lists passed directly are looped over and only their children are walked. An
// unsuitable verb, a missing argument or a surplus one does not fail the call but leaves a marker
// in the output.
Arg::Arg(const char* text) : kind_(Kind::kText), text_(text) {}
Arg::Arg(std::string_view text) : kind_(Kind::kText), text_(text) {}
Arg::Arg(const std::string& text) : kind_(Kind::kText), text_(text) {}
Arg::Arg(int number) : kind_(Kind::kInt), integer_(number) {}
Arg::Arg(int64_t number) : kind_(Kind::kInt), integer_(number) {}
Arg::Arg(const json::Value& value) : kind_(Kind::kJSON), json_(&value) {}
Arg::Arg(const json::Object& object) : kind_(Kind::kObject), object_(&object) {}
// An absent object gets a kind of its own instead of counting as nil, so it prints map[] and still
// has a type name under %T.
Arg::Arg(const std::optional<json::Object>& object)
    : kind_(object ? Kind::kObject : Kind::kAbsentObject), object_(object ? &*object : nullptr) {}
Arg::Arg(const json::Array& list) : kind_(Kind::kList), list_(&list) {}
Arg::Arg(const std::optional<json::Array>& list)
    : kind_(list ? Kind::kList : Kind::kAbsentList), list_(list ? &*list : nullptr) {}
Arg::Arg(const Error& error) : kind_(Kind::kError), error_(&error) {}
// The flag travels in integer_, and flag() reads it back as "not zero".
Arg::Arg(bool flag) : kind_(Kind::kBool), integer_(flag ? 1 : 0) {}
Arg::Arg(double number) : kind_(Kind::kFloat), number_(number) {}

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr const char* kObjectType = "map[string]interface {}";
constexpr const char* kListType = "[]interface {}";
constexpr const char* kErrorType = "*errors.errorString";

// Writes exactly `digits` lower-case digits, highest first, and drops higher bits. 0x1F with two
// digits takes shift 4 for "1", then shift 0 for "f".
void appendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(value >> shift) & 0xF]);
}

// The backslash escapes inside the quotes of a text and of a rune.
constexpr escape::Backslashes kTextEscapes = escape::BackslashesFor("\"\\abfnrtv");
// Each table escapes only its own kind of quote: a double quote stays bare inside a rune, and a
// single quote stays bare inside a text.
constexpr escape::Backslashes kRuneEscapes = escape::BackslashesFor("'\\abfnrtv");

// Printable ASCII but the quote and the backslash.
constexpr escape::PlainBytes kPlainInQuotes = escape::Plain(0x20, 0x7E, "\"\\");

// Appends the escaped form of one character inside quotes whose backslash escapes are `escapes`.
void appendEscapedRune(std::string& out, char32_t rune, const escape::Backslashes& escapes) {
  // This comes before the printable test because quotes and the backslash are printable themselves
  // and would otherwise be written bare, ending the quoted text early.
  if (escape::AppendBackslash(out, rune, escapes)) return;
  if (unicode::IsPrint(rune)) {
    unicode::AppendUTF8(out, rune);
    return;
  }
  if (rune < 0x20 || rune == 0x7F) {
    out += "\\x";
    appendHex(out, rune, 2);
  } else if (rune < 0x10000) {
    out += "\\u";
    appendHex(out, rune, 4);
  } else {
    out += "\\U";
    appendHex(out, rune, 8);
  }
}

// Printable ASCII is copied in runs. Only the remaining characters reach the first callback, and
// bytes that do not decode reach the second, so broken input is shown byte by byte and not
// dropped.
void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  escape::AppendEscaped(
      out, text, kPlainInQuotes,
      [](std::string& to, char32_t rune, std::string_view) {
        appendEscapedRune(to, rune, kTextEscapes);
      },
      [](std::string& to, unsigned char byte) {
        to += "\\x";  // a byte that is not UTF-8
        appendHex(to, byte, 2);
      });
  out.push_back('"');
}

void appendQuotedRune(std::string& out, int64_t number) {
  char32_t rune = unicode::kReplacement;
  // The range is checked on the 64-bit number, before the cast. A cast first would cut 0x100000041
  // down to 0x41 and print it as 'A'. Negative numbers, surrogates and values past 0x10FFFF become
  // the replacement character.
  if (number >= 0 && number <= 0x10FFFF && !(number >= 0xD800 && number <= 0xDFFF)) {
    rune = static_cast<char32_t>(number);
  }
  out.push_back('\'');
  appendEscapedRune(out, rune, kRuneEscapes);
  out.push_back('\'');
}

void appendVerb(std::string& out, char32_t verb) { unicode::AppendUTF8(out, verb); }

// "%!d(float64=" ... ")": what a value gets under a verb that does not suit it.
void appendMarkerStart(std::string& out, char32_t verb, std::string_view type_name) {
  out += "%!";
  appendVerb(out, verb);
  out.push_back('(');
  out += type_name;
  out.push_back('=');
}

// Texts suit s, v and q. Under another verb the text follows its type unquoted, as in
// "%!d(string=abc)".
void appendText(std::string& out, std::string_view text, char32_t verb) {
  switch (verb) {
    case 's':
    case 'v':
      out += text;
      return;
    case 'q':
      appendQuoted(out, text);
      return;
    default:
      appendMarkerStart(out, verb, "string");
      out += text;
      out.push_back(')');
  }
}

// A double suits only v here, so even %d gives a marker: 400 becomes "%!d(float64=400)".
void appendNumber(std::string& out, double number, char32_t verb) {
  if (verb == 'v') {
    out += NotationNumber(number);
    return;
  }
  appendMarkerStart(out, verb, "float64");
  out += NotationNumber(number);
  out.push_back(')');
}

void appendBool(std::string& out, bool flag, char32_t verb) {
  const char* word = flag ? "true" : "false";
  if (verb == 'v' || verb == 't') {
    out += word;
    return;
  }
  appendMarkerStart(out, verb, "bool");
  out += word;
  out.push_back(')');
}

// Writes decoded JSON in the value notation under one verb: texts, lists and objects print
// themselves, numbers and booleans get the marker under verbs that do not suit them, and a null
// inside a list or object is plain "<nil>".
class NotationWriter : public json::Visitor {
 public:
  NotationWriter(std::string& out, char32_t verb) : out_(out), verb_(verb) {}

  void Scalar(const json::Value& v) override {
    switch (v.kind()) {
      case json::Kind::kNull:
        // This serves nulls inside containers and Notation's own walk. A null passed as an
        // argument is handled earlier, in appendArg, where the verb matters.
        out_ += "<nil>";
        break;
      case json::Kind::kBool:
        appendBool(out_, v.as_bool(), verb_);
        break;
      case json::Kind::kNumber:
        appendNumber(out_, v.as_number(), verb_);
        break;
      case json::Kind::kString:
        appendText(out_, v.as_string(), verb_);
        break;
      // Lists and objects write nothing here; their brackets come from Open and Close.
      default:
        break;
    }
  }
  void Open(const json::Value& v) override { out_ += v.is_array() ? "[" : "map["; }
  // The blank goes before each element but the first, so Close has no trailing blank to remove.
  void Element(bool first) override {
    if (!first) out_.push_back(' ');
  }
  void Key(const std::string& key, bool first) override {
    if (!first) out_.push_back(' ');
    // Keys obey the verb as well: %q quotes them, and %d turns the key "a" into "%!d(string=a)".
    appendText(out_, key, verb_);
    out_.push_back(':');
  }
  void Close(const json::Value& /*container*/) override { out_.push_back(']'); }

 private:
  std::string& out_;
  char32_t verb_;
};

// Takes a bare object, which is no json::Value and so cannot be walked as a whole. The brackets,
// blanks and colons written here must match those of NotationWriter, or the same object would
// print differently when nested. Keys keep the iteration order of the object.
void appendObject(std::string& out, const json::Object& object, char32_t verb) {
  out += "map[";
  bool first = true;
  for (const auto& [key, child] : object) {
    if (!first) out.push_back(' ');
    first = false;
    appendText(out, key, verb);
    out.push_back(':');
    NotationWriter writer(out, verb);
    json::Walk(child, writer);
  }
  out.push_back(']');
}

// The list counterpart of appendObject, bound to the same match with NotationWriter.
void appendList(std::string& out, const json::Array& list, char32_t verb) {
  out.push_back('[');
  bool first = true;
  for (const json::Value& element : list) {
    if (!first) out.push_back(' ');
    first = false;
    NotationWriter writer(out, verb);
    json::Walk(element, writer);
  }
  out.push_back(']');
}

// Nil is a JSON null or an Error that holds no failure. Absent objects and lists are not nil.
bool isNil(const Arg& arg) {
  if (arg.kind() == Arg::Kind::kJSON) return arg.json()->is_null();
  if (arg.kind() == Arg::Kind::kError) return !*arg.error();
  return false;
}

// A decoded JSON string counts as text just like a C++ string, which decides where Sprint puts its
// blanks.
bool isText(const Arg& arg) {
  if (arg.kind() == Arg::Kind::kText) return true;
  return arg.kind() == Arg::Kind::kJSON && arg.json()->is_string();
}

// The name of an argument's type as %T and the markers show it; nullptr for nil.
const char* typeName(const Arg& arg) {
  switch (arg.kind()) {
    case Arg::Kind::kText:
      return "string";
    case Arg::Kind::kInt:
      return "int";
    case Arg::Kind::kJSON:
      switch (arg.json()->kind()) {
        case json::Kind::kNull:
          return nullptr;
        case json::Kind::kBool:
          return "bool";
        case json::Kind::kNumber:
          return "float64";
        case json::Kind::kString:
          return "string";
        case json::Kind::kArray:
          return kListType;
        case json::Kind::kObject:
          return kObjectType;
      }
      return nullptr;
    // The type is known even when the object is absent, so both kinds share one name.
    case Arg::Kind::kObject:
    case Arg::Kind::kAbsentObject:
      return kObjectType;
    case Arg::Kind::kList:
    case Arg::Kind::kAbsentList:
      return kListType;
    case Arg::Kind::kError:
      return *arg.error() ? kErrorType : nullptr;
    case Arg::Kind::kBool:
      return "bool";
    case Arg::Kind::kFloat:
      return "float64";
  }
  return nullptr;
}

void appendInt(std::string& out, int64_t number, char32_t verb) {
  switch (verb) {
    case 'd':
    case 'v':
      out += std::to_string(number);
      return;
    // Under q the integer is taken as a character code: 65 gives 'A'.
    case 'q':
      appendQuotedRune(out, number);
      return;
    default:
      appendMarkerStart(out, verb, "int");
      out += std::to_string(number);
      out.push_back(')');
  }
}

void appendError(std::string& out, const Error& error, char32_t verb) {
  switch (verb) {
    case 's':
    case 'v':
      out += error.text();
      return;
    case 'q':
      appendQuoted(out, error.text());
      return;
    default:
      // An error is a pointer to a record holding its text; other verbs reach that text.
      out += "&{";
      appendMarkerStart(out, verb, kErrorType);
      out += error.text();
      out += ")}";
  }
}

// One argument under one verb (not %T).
void appendArg(std::string& out, const Arg& arg, char32_t verb) {
  // Nil must be settled before the switch. Past this point a null under %s would print a bare
  // "<nil>" without its marker, and an empty Error would print as an empty text.
  if (isNil(arg)) {
    if (verb == 'v') {
      out += "<nil>";
    } else {
      out += "%!";
      appendVerb(out, verb);
      out += "(<nil>)";
    }
    return;
  }
  switch (arg.kind()) {
    case Arg::Kind::kText:
      appendText(out, arg.text(), verb);
      return;
    case Arg::Kind::kInt:
      appendInt(out, arg.integer(), verb);
      return;
    case Arg::Kind::kJSON: {
      NotationWriter writer(out, verb);
      json::Walk(*arg.json(), writer);
      return;
    }
    case Arg::Kind::kObject:
      appendObject(out, *arg.object(), verb);
      return;
    // An absent object looks like an empty one under every verb that gets here, with no marker.
    case Arg::Kind::kAbsentObject:
      out += "map[]";
      return;
    case Arg::Kind::kList:
      appendList(out, *arg.list(), verb);
      return;
    case Arg::Kind::kAbsentList:
      out += "[]";
      return;
    case Arg::Kind::kError:
      appendError(out, *arg.error(), verb);
      return;
    case Arg::Kind::kBool:
      appendBool(out, arg.flag(), verb);
      return;
    case Arg::Kind::kFloat:
      appendNumber(out, arg.number(), verb);
      return;
  }
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", stored as C3 A9,
// counts once. Nothing is validated: a stray continuation byte adds nothing.
size_t runeCount(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Keeps the first `count` characters of `text`.
std::string_view firstRunes(std::string_view text, size_t count) {
  size_t i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut waits for the start of the next character, so the continuation bytes of the last
      // one kept are not split off. With "é5" and a count of 1, C3 uses up the count, A9 is passed
      // over, and the loop stops at "5" with two bytes kept.
      if (count == 0) break;
      --count;
    }
  }
  return text.substr(0, i);
}

// What stands between the percent sign and the verb. Width and precision are optional because an
// absent precision keeps the whole text, while a precision of 0 keeps none of it.
struct Directive {
  bool minus = false;
  bool zero = false;
  std::optional<size_t> width;
  std::optional<size_t> precision;
};

void appendPadded(std::string& out, std::string_view piece, const Directive& directive,
                  bool numeric) {
  const size_t length = runeCount(piece);
  // Width is a minimum, counted in characters: longer pieces go out uncut. The test also keeps the
  // subtraction below from wrapping around.
  if (!directive.width || *directive.width <= length) {
    out += piece;
    return;
  }
  const size_t pad = *directive.width - length;
  // Minus is tested before zero and so wins over it; zeros added on the right would change the
  // number.
  if (directive.minus) {
    out += piece;
    out.append(pad, ' ');
  } else if (directive.zero && numeric) {
    // Zeros go between the sign and the digits.
    if (!piece.empty() && piece[0] == '-') {
      // For "%03d" and -7 the piece has length 2 and the pad is 1, so the sign, one zero and the
      // digit give "-07".
      out.push_back('-');
      piece.remove_prefix(1);
    }
    out.append(pad, '0');
    out += piece;
  } else {
    out.append(pad, ' ');
    out += piece;
  }
}

void appendFormatted(std::string& out, const Arg& arg, char32_t verb, const Directive& directive) {
  std::string piece;
  // %T asks for the type and not the value, so it is answered here and does not reach appendArg.
  if (verb == 'T') {
    const char* name = typeName(arg);
    piece = name ? name : "<nil>";
  } else if (directive.precision && (verb == 's' || verb == 'q' || verb == 'v') && isText(arg) &&
             arg.kind() == Arg::Kind::kText) {
    // The text is cut before it is quoted, so "%.2q" of xyz gives "xy" with both quotes in place.
    appendText(piece, firstRunes(arg.text(), *directive.precision), verb);
  } else {
    appendArg(piece, arg, verb);
  }
  // Zero padding is only for integers printed as plain digits. A marker such as "%!s(int=5)" is
  // padded with blanks.
  const bool numeric = arg.kind() == Arg::Kind::kInt && (verb == 'd' || verb == 'v');
  appendPadded(out, piece, directive, numeric);
}

// Returns nothing and leaves the position alone when no digit is there, which lets the caller tell
// an absent number from 0.
std::optional<size_t> readNumber(std::string_view format, size_t* i) {
  if (*i >= format.size() || format[*i] < '0' || format[*i] > '9') return std::nullopt;
  size_t value = 0;
  while (*i < format.size() && format[*i] >= '0' && format[*i] <= '9') {
    // Growth stops once the value reaches 1000000, so the result is at most 9999999 and cannot
    // overflow. The remaining digits are still consumed, or they would be taken for the verb.
    if (value < 1000000) value = value * 10 + static_cast<size_t>(format[*i] - '0');
    ++*i;
  }
  return value;
}

}  // namespace

std::string NotationNumber(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "+Inf" : "-Inf";
  std::string out;
  // With these limits 999999 and 0.0001 stay plain, while 1000000 becomes "1e+06" and 0.00001
  // becomes "1e-05".
  json::AppendShortest(out, number, -4, 6, 2);
  return out;
}

std::string Notation(const json::Value& value) {
  std::string out;
  NotationWriter writer(out, 'v');
  json::Walk(value, writer);
  return out;
}

std::string Notation(const std::optional<json::Object>& object) {
  if (!object) return "map[]";
  std::string out;
  appendObject(out, *object, 'v');
  return out;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

std::string Sprintf(std::string_view format, std::span<const Arg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  size_t next_arg = 0;
  size_t i = 0;
  while (i < format.size()) {
    const size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, percent - i));
    i = percent + 1;
    Directive directive;
    // Flags may come in any order and repeat; plus, hash and blank are accepted without effect. A
    // leading 0 is consumed here, so "%03d" reads as the zero flag and width 3.
    for (; i < format.size(); ++i) {
      const char c = format[i];
      if (c == '-') {
        directive.minus = true;
      } else if (c == '0') {
        directive.zero = true;
      } else if (c != '+' && c != '#' && c != ' ') {
        break;
      }
    }
    directive.width = readNumber(format, &i);
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A point without digits means precision 0.
      directive.precision = readNumber(format, &i).value_or(0);
    }
    // The format ended inside a directive, as in "end %" or "%5". Leaving the loop still reports
    // unused arguments below.
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char32_t verb = 0;
    // The verb is decoded as a whole character so that a marker can repeat it intact.
    size_t verb_length = unicode::DecodeUTF8(format, i, &verb);
    if (verb_length == 0) {
      verb = unicode::kReplacement;
      // One byte is skipped for a verb that is not valid UTF-8, which keeps the scan moving.
      verb_length = 1;
    }
    i += verb_length;
    // A doubled percent consumes no argument, and flags or a width before it are ignored.
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next_arg >= args.size()) {
      out += "%!";
      appendVerb(out, verb);
      out += "(MISSING)";
      continue;
    }
    // Arguments are consumed strictly from left to right, one for each verb.
    appendFormatted(out, args[next_arg++], verb, directive);
  }
  if (next_arg < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next_arg; k < args.size(); ++k) {
      if (k > next_arg) out += ", ";
      const char* name = typeName(args[k]);
      // Nil has no type name, so it stands alone without the "type=" part.
      if (name == nullptr) {
        out += "<nil>";
        continue;
      }
      out += name;
      out.push_back('=');
      appendArg(out, args[k], 'v');
    }
    out.push_back(')');
  }
  return out;
}

std::string Sprint(std::span<const Arg> args) {
  std::string out;
  bool previous_text = false;
  for (size_t k = 0; k < args.size(); ++k) {
    const bool text = isText(args[k]);
    // A blank needs two neighbours that are both not text: "a", 1, 1, "b" gives "a1 1b".
    if (k > 0 && !text && !previous_text) out.push_back(' ');
    appendArg(out, args[k], 'v');
    previous_text = text;
  }
  return out;
}

std::string Sprintln(std::span<const Arg> args) {
  std::string out;
  for (size_t k = 0; k < args.size(); ++k) {
    // Unlike in Sprint, the blank is added whatever the operands are, even after a text that
    // already ends in one.
    if (k > 0) out.push_back(' ');
    appendArg(out, args[k], 'v');
  }
  out.push_back('\n');
  return out;
}

}  // namespace base::fmt
