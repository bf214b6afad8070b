// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes to the JSON reader, the writers, the value notation and the record decoder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/json.h"
#include "base/json_syntax.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace base;

  // The grammar behind the syntax-error texts and the streaming check accept the same texts.
  check(json::SyntaxError(text, /*first_only=*/false).empty() == json::IsSingleJSONText(text));

  Result<json::Value> value = json::Parse(text);
  // The syntax check and the reader agree; only a number beyond the range of a double is
  // well-formed yet refused.
  if (value) check(json::IsSingleJSONText(text));
  if (!value && json::IsSingleJSONText(text)) {
    check(value.error().text().find("cannot unmarshal number") != std::string::npos);
  }
  if (value) {
    // What we write reads back to the same value, and writes the same again.
    const std::string written = json::Write(*value);
    Result<json::Value> again = json::Parse(written);
    check(again.has_value());
    check(*again == *value);
    check(json::Write(*again) == written);
    Result<json::Value> indented = json::Parse(json::WriteIndented(*value));
    check(indented.has_value() && *indented == *value);
    const json::Value copy = *value;
    check(copy == *value);
    (void)fmt::Notation(*value);
    (void)fmt::Format("%s %v %d %q %T", *value, *value, *value, *value, *value);
  }

  Result<json::Value> first = json::ParseFirst(text);
  if (value) check(first.has_value() && *first == *value);

  std::string label = "PRE";
  std::string stage;
  int64_t exp = 42;
  double number = 0;
  bool flag = false;
  json::Value any;
  Error err = json::RecordDecoder("Record")
                  .Text("label", &label)
                  .Text("lifecycle_stage", &stage)
                  .Integer("exp", &exp)
                  .Number("number", &number)
                  .Boolean("flag", &flag)
                  .Any("any", &any)
                  .Decode(text);
  (void)err;
  (void)fmt::Quote(text);
  return 0;
}
