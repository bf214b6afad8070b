// SPDX-License-Identifier: Apache-2.0
// The reader: the library parses, an event handler builds the Value with an explicit stack; the
// repair pass runs before it and the syntax-error texts explain a refusal.
#include "base/json_reader.h"

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/json_check.h"
#include "base/json_repair.h"
#include "base/json_syntax.h"
#include "base/json_value_impl.h"

namespace base::json {
namespace {

// The library's event handler that fills a Value with an explicit stack.
class Builder {
 public:
  explicit Builder(bool members_mode) : members_mode_(members_mode) {}

  // Strings decoded before reading, by their position among all strings and keys.
  void set_lifted(std::vector<std::pair<size_t, std::string>>* lifted) { lifted_ = lifted; }

  // Event handler interface of the library.
  bool null() { return Add(Value()); }
  bool boolean(bool b) { return Add(Value(b)); }
  bool number_integer(int64_t n) {
    // Only negative literals arrive here, so zero was written "-0".
    if (n == 0) return Add(ValueAccess::MakeNumber(-0.0, 0, true));
    return Add(ValueAccess::MakeNumber(static_cast<double>(n), n, true));
  }
  bool number_unsigned(uint64_t n) {
    const bool exact = n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return Add(ValueAccess::MakeNumber(static_cast<double>(n), exact ? static_cast<int64_t>(n) : 0,
                                       exact));
  }
  bool number_float(double n, const std::string& /*literal*/) {
    return Add(ValueAccess::MakeNumber(n, 0, false));
  }
  bool string(std::string& s) { return Add(Value(TakeString(s))); }
  bool binary(nlohmann::json::binary_t& /*unused*/) { return false; }
  bool start_object(size_t /*unknown*/) { return Open(Value(Object())); }
  bool key(std::string& k) {
    key_ = TakeString(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(size_t /*unknown*/) { return Open(Value(Array())); }
  bool end_array() { return Close(); }
  bool parse_error(size_t /*position*/, const std::string& token,
                   const nlohmann::detail::exception& ex) {
    if (error_.empty()) {
      // The only refusal that is not a syntax error: a number beyond the range of a double.
      error_ = ex.id == 406
                   ? "json: cannot unmarshal number " + token + " into Go value of type float64"
                   : ex.what();
    }
    return false;
  }

  Value& root() { return root_; }
  bool root_is_members() const { return root_is_members_; }
  Members& members() { return members_; }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    ValueAccess::Impl* impl;  // nullptr for the top-level object read as members
  };

  std::string TakeString(std::string& s) {
    const size_t ordinal = strings_++;
    if (lifted_ != nullptr && next_lifted_ < lifted_->size() &&
        (*lifted_)[next_lifted_].first == ordinal) {
      return std::move((*lifted_)[next_lifted_++].second);
    }
    return std::move(s);
  }

  bool Add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    ValueAccess::Impl* top = stack_.back().impl;
    if (top == nullptr) {
      members_.emplace_back(std::move(key_), std::move(v));
    } else if (auto* a = std::get_if<Array>(&top->data)) {
      a->push_back(std::move(v));
    } else {
      std::get<Object>(top->data).insert_or_assign(std::move(key_), std::move(v));
    }
    return true;
  }

  bool Open(Value container) {
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
      error_ = "exceeded max depth";
      return false;
    }
    if (members_mode_ && stack_.empty() && container.is_object()) {
      root_is_members_ = true;
      stack_.push_back({nullptr});
      return true;
    }
    // The Impl stays where it is when the Value moves into its parent.
    ValueAccess::Impl* impl = ValueAccess::Representation(container);
    Add(std::move(container));
    stack_.push_back({impl});
    return true;
  }

  bool Close() {
    stack_.pop_back();
    return true;
  }

  bool members_mode_;
  bool root_is_members_ = false;
  std::vector<std::pair<size_t, std::string>>* lifted_ = nullptr;
  size_t next_lifted_ = 0;
  size_t strings_ = 0;
  std::vector<Frame> stack_;
  std::string key_;
  Value root_;
  Members members_;
  std::string error_;
};

bool startsWithBOM(std::string_view text) {
  return text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF";
}

}  // namespace

Result<ParsedTop> ReadText(std::string_view text, bool first_only, bool members_mode) {
  // The library skips a byte-order mark; the host tool refuses it, and so do we.
  if (startsWithBOM(text)) {
    return Error::New("invalid character " + QuoteByte(0xEF) + " looking for beginning of value");
  }
  // The library takes a NUL byte for the end of the input; anywhere in a whole text it is an
  // error (raw in a string as well as outside).
  if (!first_only && std::memchr(text.data(), '\0', text.size()) != nullptr) {
    std::string message = SyntaxError(text, first_only);
    return Error::New(message.empty() ? "invalid character '\\x00'" : std::move(message));
  }
  Preparer preparer(text);
  const std::string_view input = preparer.Run();
  Builder builder(members_mode);
  builder.set_lifted(&preparer.lifted());
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(input.begin(), input.end(), &builder,
                                   nlohmann::json::input_format_t::json, /*strict=*/!first_only);
  } catch (const std::exception& e) {
    return Error::New(std::string("json: ") + e.what());
  }
  if (!ok) {
    std::string message = SyntaxError(input, first_only);
    if (message.empty()) message = builder.error();
    if (message.empty()) message = "invalid JSON input";
    return Error::New(std::move(message));
  }
  ParsedTop parsed;
  if (builder.root_is_members()) {
    parsed.members = std::move(builder.members());
  } else {
    parsed.root = std::move(builder.root());
  }
  return parsed;
}

const char* KindWord(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  return "value";
}

Result<Value> Parse(std::string_view text) {
  Result<ParsedTop> parsed = ReadText(text, /*first_only=*/false, /*members_mode=*/false);
  if (!parsed) return parsed.error();
  return std::move(parsed->root);
}

Result<Value> ParseFirst(std::string_view text) {
  Result<ParsedTop> parsed = ReadText(text, /*first_only=*/true, /*members_mode=*/false);
  if (!parsed) return parsed.error();
  return std::move(parsed->root);
}

// The streaming check answers; the syntax-error grammar only explains refusals, and a test holds
// the two to the same language.
bool IsSingleJSONText(std::string_view text) { return TextChecker::Check(text); }

Result<std::optional<Members>> ParseMembers(std::string_view text) {
  Result<ParsedTop> parsed = ReadText(text, /*first_only=*/false, /*members_mode=*/true);
  if (!parsed) return parsed.error();
  if (parsed->members) return std::optional<Members>(std::move(*parsed->members));
  if (parsed->root.is_null()) return std::optional<Members>();
  return Error::New(std::string("json: cannot unmarshal ") + KindWord(parsed->root.kind()) +
                    " into Go value of type map[string]interface {}");
}
}  // namespace base::json
