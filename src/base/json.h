// SPDX-License-Identifier: Apache-2.0
// Our own small JSON value type, the reader that fills it and the writers with the exact output
// rules.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace base::json {

class Value;
using Array = std::vector<Value>;
/// Members in ascending byte order of their names (std::string compares bytes as unsigned).
using Object = std::map<std::string, Value>;
/// Members in the order they were read, duplicates kept (for decoding records).
using Members = std::vector<std::pair<std::string, Value>>;

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

/// Deepest nesting of arrays and objects the reader accepts; deeper input is a decode failure.
inline constexpr int kMaxDepth = 10000;

/// A decoded JSON value. Every number is held as a double. Destroying, copying, writing and
/// printing never recurse without bound, whatever the nesting.
class Value {
 public:
  Value();  // null
  Value(std::nullptr_t);
  Value(bool b);
  Value(double n);
  Value(int n);
  Value(int64_t n);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  Kind kind() const;
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_number() const { return kind() == Kind::kNumber; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  /// Accessors; calling one for another kind is a programming error (asserts).
  bool as_bool() const;
  double as_number() const;
  const std::string& as_string() const;
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  /// The member `key` of an object, or nullptr (also when this is not an object).
  const Value* Find(std::string_view key) const;
  /// For numbers read from JSON text: the value when it was written as an integer literal
  /// (no fraction, no exponent) within the signed 64-bit range; otherwise nullopt.
  std::optional<int64_t> exact_integer() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;  // null for the JSON null
  friend struct ValueAccess;
};

/// Reads exactly one JSON text surrounded only by white space. Syntax errors, trailing data and
/// nesting deeper than kMaxDepth fail. Invalid UTF-8 inside strings and unpaired surrogate
/// escapes become U+FFFD. Duplicate object keys: the last one wins.
Result<Value> Parse(std::string_view text);

/// Reads the first JSON value of `text`; whatever follows it is ignored (how answers are read).
Result<Value> ParseFirst(std::string_view text);

/// True when `text` is exactly one JSON text (white space around it allowed).
bool IsSingleJSONText(std::string_view text);

/// Compact JSON: no blanks or line breaks; object members in ascending byte order; strings with
/// "<", ">", "&", U+2028, U+2029 as \u escapes and bytes that are not UTF-8 as \ufffd;
/// numbers in shortest round-trip form (exponent form below 1e-6 and from 1e21).
std::string Write(const Value& value);
/// Writes an absent object as null and an empty one as {}.
std::string Write(const std::optional<Object>& object);
/// The indented form of the configuration files: two blanks per level, "name": value,
/// empty containers as {} and [], no final line break.
std::string WriteIndented(const Value& value);

/// Appends a JSON string literal for `text` (escapes as in Write).
void AppendString(std::string& out, std::string_view text);
/// Appends a JSON number in shortest round-trip form. NaN and infinities are not JSON:
/// the caller must not pass them (asserts).
void AppendNumber(std::string& out, double number);
/// Appends a finite double with the shortest digits that read back to it: plain decimal when the
/// power of ten E of its first digit satisfies min_plain <= E < max_plain, else the first digit,
/// "." and the other digits if any, "e", a sign and at least `exponent_digits` exponent digits.
/// Zero is "0", negative zero "-0". AppendNumber uses (-6, 21, 1), the value notation (-4, 6, 2).
void AppendShortest(std::string& out, double number, int min_plain, int max_plain,
                    int exponent_digits);

/// Visits a value depth-first without recursion, whatever its nesting: Open and Close around
/// each array and object, Element before each array element and Key before each object member
/// (in ascending byte order of the names), Scalar for null, booleans, numbers and strings.
class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual void Scalar(const Value& value) = 0;
  virtual void Open(const Value& container) = 0;
  virtual void Element(bool first) = 0;
  virtual void Key(const std::string& key, bool first) = 0;
  virtual void Close(const Value& container) = 0;
};
void Walk(const Value& value, Visitor& visitor);

/// Writes a record with declared fields, in the order the fields are added:
///   ObjectWriter w; w.Field("Name", "tfd").Field("Hidden", false); std::string s = w.Finish();
class ObjectWriter {
 public:
  ObjectWriter& Field(std::string_view name, const Value& value);
  ObjectWriter& Field(std::string_view name, std::string_view text);
  ObjectWriter& Field(std::string_view name, const char* text);
  ObjectWriter& Field(std::string_view name, bool flag);
  ObjectWriter& Field(std::string_view name, int64_t number);
  ObjectWriter& Field(std::string_view name, int number);
  /// `json` is inserted as it is (already written JSON: a nested record, a list, null).
  ObjectWriter& RawField(std::string_view name, std::string_view json);
  std::string Finish();

 private:
  std::string out_ = "{";
  bool first_ = true;
};

/// Decodes a JSON object into a record with declared fields, as the host tool's records are
/// decoded: a key equal to a field's key wins, else the first field (in declaration order) whose
/// key matches under Unicode simple case folding; keys are applied in input order, so the last
/// duplicate wins; unknown keys are ignored; null leaves a field unchanged; a value of the wrong
/// kind leaves its field unchanged, decoding goes on, and the first such error is returned.
class RecordDecoder {
 public:
  /// `record_name` appears in the wrong-type error texts.
  explicit RecordDecoder(std::string record_name);
  RecordDecoder& Text(std::string key, std::string* out);
  /// Integer fields refuse a fraction, an exponent and values outside 64 bits.
  RecordDecoder& Integer(std::string key, int64_t* out);
  RecordDecoder& Number(std::string key, double* out);
  RecordDecoder& Boolean(std::string key, bool* out);
  /// Any JSON value, kept as decoded (null included).
  RecordDecoder& Any(std::string key, Value* out);
  /// A field of its own kind: `take` returns false when the value has the wrong kind.
  RecordDecoder& Custom(std::string key, std::function<bool(const Value&)> take);
  /// The same, with the field's type as the error texts name it (for example "[]string").
  RecordDecoder& Custom(std::string key, std::function<bool(const Value&)> take,
                        std::string type_name);

  /// Decodes one JSON text. A syntax error decodes nothing and returns the reader's error; a
  /// top-level null decodes nothing and is no error; another non-object is an error.
  Error Decode(std::string_view text) const;
  /// Decodes members already read (input order matters for duplicates).
  Error DecodeMembers(const Members& members) const;
  /// Decodes a decoded object (its keys are unique and sorted).
  Error DecodeObject(const Object& object) const;

 private:
  struct Field {
    std::string key;
    std::function<bool(const Value&)> take;
    std::string type_name;
  };
  Error DecodeMember(const std::string& key, const Value& value) const;

  std::string record_name_;
  std::vector<Field> fields_;
};

/// Reads the members of a top-level object in input order, duplicates kept. A top-level null
/// gives nullopt; any other non-object is an error.
Result<std::optional<Members>> ParseMembers(std::string_view text);

}  // namespace base::json
