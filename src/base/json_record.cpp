// SPDX-License-Identifier: Apache-2.0
// Decoding JSON objects into records with declared fields.
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/json_reader.h"
#include "base/unicode.h"

namespace base::json {

// Fills caller-owned variables from a JSON object. Registration calls such as Text and Integer end
// in Custom, which appends a key, a callback and a type name to fields_. Decode has ReadText parse
// the text, then DecodeMembers passes the members in turn to DecodeMember, which picks a field and
// runs its callback. Fields have to be registered before decoding, and the output pointers must
// stay valid for as long as the decoder is used.
RecordDecoder::RecordDecoder(std::string record_name) : record_name_(std::move(record_name)) {}

namespace {

// A field that null leaves as it is; `read` gives the value, or nothing when its kind is wrong.
template <typename Field, typename Read>
std::function<bool(const Value&)> unlessNull(Field* out, Read read) {
  return [out, read](const Value& v) {
    // Null counts as success, so a default the caller stored beforehand survives.
    if (v.is_null()) return true;
    std::optional<Field> got = read(v);
    if (!got) return false;
    *out = std::move(*got);
    return true;
  };
}

std::optional<std::string> asText(const Value& v) {
  return v.is_string() ? std::optional(v.as_string()) : std::nullopt;
}

// The reader marks 1.0, 1e3 and integers above the int64 range as not exact, although they are
// numbers.
std::optional<int64_t> asInteger(const Value& v) { return v.exact_integer(); }

std::optional<double> asNumber(const Value& v) {
  return v.is_number() ? std::optional(v.as_number()) : std::nullopt;
}

std::optional<bool> asBoolean(const Value& v) {
  return v.is_bool() ? std::optional(v.as_bool()) : std::nullopt;
}

// Decodes each pair in turn and returns the first error.
template <typename Pairs, typename DecodeOne>
Error decodeEach(const Pairs& pairs, DecodeOne decode) {
  Error first;
  for (const auto& [key, value] : pairs) {
    // The loop goes on after an error, so later members still reach their fields. Duplicates are
    // decoded in turn: {"a":1,"a":2} leaves 2, while {"a":1,"a":null} leaves 1 in an Integer
    // field.
    if (Error err = decode(key, value); err && !first) first = std::move(err);
  }
  return first;
}

}  // namespace

RecordDecoder& RecordDecoder::Text(std::string key, std::string* out) {
  return Custom(std::move(key), unlessNull(out, asText), "string");
}

RecordDecoder& RecordDecoder::Integer(std::string key, int64_t* out) {
  return Custom(std::move(key), unlessNull(out, asInteger), "int64");
}

RecordDecoder& RecordDecoder::Number(std::string key, double* out) {
  return Custom(std::move(key), unlessNull(out, asNumber), "float64");
}

RecordDecoder& RecordDecoder::Boolean(std::string key, bool* out) {
  return Custom(std::move(key), unlessNull(out, asBoolean), "bool");
}

// Bypasses unlessNull, so a null is stored and replaces the old value.
RecordDecoder& RecordDecoder::Any(std::string key, Value* out) {
  return Custom(std::move(key), [out](const Value& v) {
    *out = v;
    return true;
  });
}

RecordDecoder& RecordDecoder::Custom(std::string key, std::function<bool(const Value&)> take) {
  return Custom(std::move(key), std::move(take), "interface {}");
}

RecordDecoder& RecordDecoder::Custom(std::string key, std::function<bool(const Value&)> take,
                                     std::string type_name) {
  fields_.push_back({std::move(key), std::move(take), std::move(type_name)});
  return *this;
}

Error RecordDecoder::Decode(std::string_view text) const {
  Result<ParsedTop> parsed = ReadText(text, /*first_only=*/false, /*members_mode=*/true);
  if (!parsed) return parsed.error();
  if (parsed->members) return DecodeMembers(*parsed->members);
  // A top-level null succeeds and touches no field.
  if (parsed->root.is_null()) return Error();
  return Error::New(std::string("json: cannot unmarshal ") + KindWord(parsed->root.kind()) +
                    " into Go value of type " + record_name_);
}

Error RecordDecoder::DecodeMembers(const Members& members) const {
  return decodeEach(members, [this](const std::string& key, const Value& value) {
    return DecodeMember(key, value);
  });
}

// An Object built by the reader has already dropped earlier duplicates, so unlike DecodeMembers
// this sees the last value of a key.
Error RecordDecoder::DecodeObject(const Object& object) const {
  return decodeEach(object, [this](const std::string& key, const Value& value) {
    return DecodeMember(key, value);
  });
}

Error RecordDecoder::DecodeMember(const std::string& key, const Value& value) const {
  const Field* field = nullptr;
  // Exact matches are tried over all fields before folded ones: with fields "id" and "ID", the key
  // "ID" reaches its own field whatever the registration order.
  for (const Field& f : fields_) {
    if (f.key == key) {
      field = &f;
      break;
    }
  }
  if (field == nullptr) {
    for (const Field& f : fields_) {
      if (unicode::EqualFoldKey(f.key, key)) {
        field = &f;
        break;
      }
    }
  }
  // A key without a field is ignored. The callback runs inside this condition, and false from it
  // means the wrong kind.
  if (field == nullptr || field->take(value)) return Error();
  std::string what = KindWord(value.kind());
  // An int64 field can refuse a number for its value, so the text shows the number too.
  if (value.is_number() && field->type_name == "int64") {
    what += ' ';
    AppendNumber(what, value.as_number());
  }
  return Error::New("json: cannot unmarshal " + what + " into Go struct field " + record_name_ +
                    "." + field->key + " of type " + field->type_name);
}

}  // namespace base::json
