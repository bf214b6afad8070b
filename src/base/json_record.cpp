// Decoding JSON objects into records with declared fields.
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/json_reader.h"
#include "base/unicode.h"

namespace base::json {

RecordDecoder::RecordDecoder(std::string record_name) : record_name_(std::move(record_name)) {}

RecordDecoder& RecordDecoder::Text(std::string key, std::string* out) {
  fields_.push_back({std::move(key),
                     [out](const Value& v) {
                       if (v.is_null()) return true;
                       if (!v.is_string()) return false;
                       *out = v.as_string();
                       return true;
                     },
                     "string"});
  return *this;
}

RecordDecoder& RecordDecoder::Integer(std::string key, int64_t* out) {
  fields_.push_back({std::move(key),
                     [out](const Value& v) {
                       if (v.is_null()) return true;
                       std::optional<int64_t> n = v.exact_integer();
                       if (!n) return false;
                       *out = *n;
                       return true;
                     },
                     "int64"});
  return *this;
}

RecordDecoder& RecordDecoder::Number(std::string key, double* out) {
  fields_.push_back({std::move(key),
                     [out](const Value& v) {
                       if (v.is_null()) return true;
                       if (!v.is_number()) return false;
                       *out = v.as_number();
                       return true;
                     },
                     "float64"});
  return *this;
}

RecordDecoder& RecordDecoder::Boolean(std::string key, bool* out) {
  fields_.push_back({std::move(key),
                     [out](const Value& v) {
                       if (v.is_null()) return true;
                       if (!v.is_bool()) return false;
                       *out = v.as_bool();
                       return true;
                     },
                     "bool"});
  return *this;
}

RecordDecoder& RecordDecoder::Any(std::string key, Value* out) {
  fields_.push_back({std::move(key),
                     [out](const Value& v) {
                       *out = v;
                       return true;
                     },
                     "interface {}"});
  return *this;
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
  if (parsed->root.is_null()) return Error();
  return Error::New(std::string("json: cannot unmarshal ") + KindWord(parsed->root.kind()) +
                    " into Go value of type " + record_name_);
}

Error RecordDecoder::DecodeMembers(const Members& members) const {
  Error first;
  for (const auto& [key, value] : members) {
    if (Error err = DecodeMember(key, value); err && !first) first = std::move(err);
  }
  return first;
}

Error RecordDecoder::DecodeObject(const Object& object) const {
  Error first;
  for (const auto& [key, value] : object) {
    if (Error err = DecodeMember(key, value); err && !first) first = std::move(err);
  }
  return first;
}

Error RecordDecoder::DecodeMember(const std::string& key, const Value& value) const {
  const Field* field = nullptr;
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
  if (field == nullptr || field->take(value)) return Error();
  std::string what = KindWord(value.kind());
  if (value.is_number() && field->type_name == "int64") {
    what += ' ';
    AppendNumber(what, value.as_number());
  }
  return Error::New("json: cannot unmarshal " + what + " into Go struct field " + record_name_ +
                    "." + field->key + " of type " + field->type_name);
}

}  // namespace base::json
