// SPDX-License-Identifier: Apache-2.0
// Tests of the plug-in store: conversions of the typed getters, the file, and its failures.
#include "kit/plugin/plugin_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/i18n/i18n.h"
#include "tests/support/test_support.h"

namespace kit::plugin {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using testing_support::ReadFile;
using testing_support::TempDir;

// A store held in memory, for the getters.
class MemoryPluginConfig final : public PluginConfig {
 public:
  // The parse result is dereferenced unchecked, so the text must be a valid JSON object.
  explicit MemoryPluginConfig(const std::string& object_json)
      : values_(json::Parse(object_json)->as_object()) {}
  std::optional<json::Value> Get(std::string_view key) override {
    auto it = values_.find(std::string(key));
    // Null counts as absent, as in the file store, so the getters meet the same rule in both.
    if (it == values_.end() || it->second.is_null()) return std::nullopt;
    return it->second;
  }
  base::Error Set(std::string_view key, json::Value value) override {
    values_[std::string(key)] = std::move(value);
    return {};
  }
  base::Error Erase(std::string_view key) override {
    values_.erase(std::string(key));
    return {};
  }

 private:
  json::Object values_;
};

// An empty string means that the getter reported no error.
std::string errorOf(const auto& typed) { return typed.Err ? typed.Err->Error() : ""; }

// Runs each stored value through all four scalar getters, so one row shows how the conversions
// differ for the same input.
TEST(PluginConfig, ConvertsScalarsAsTheHostToolDoes) {
  MemoryPluginConfig store(R"({
    "text":"abc", "int_text":"0x1F", "under":"1_000", "float_text":"1e3", "bool_text":"T",
    "yes":"yes", "num":-2.7, "big":1e21, "tenth":0.1, "t":true, "null":null, "list":[1],
    "obj":{"a":1}
  })");
  const struct {
    const char* key;
    // In this and the next three fields, a leading "!" marks an expected error and is followed by
    // the type name the error reports.
    std::string text;  // GetString, or the error
    std::string integer;
    std::string floating;
    std::string boolean;
  } kCases[] = {
      {"text", "abc", "!string", "!string", "!string"},
      {"int_text", "0x1F", "31", "!string", "!string"},
      {"under", "1_000", "1000", "1000", "!string"},
      {"float_text", "1e3", "!string", "1000", "!string"},
      {"bool_text", "T", "!string", "!string", "true"},
      {"yes", "yes", "!string", "!string", "!string"},
      {"num", "-2.7", "-2", "-2.7", "!float64"},
      {"big", "1000000000000000000000", "-9223372036854775808", "1e+21", "!float64"},
      {"tenth", "0.1", "0", "0.1", "!float64"},
      {"t", "true", "!bool", "!bool", "true"},
      {"null", "", "0", "0", "false"},
      {"missing", "", "0", "0", "false"},
      {"list", "![]interface {}", "![]interface {}", "![]interface {}", "![]interface {}"},
      {"obj", "!map[string]interface {}", "!map[string]interface {}", "!map[string]interface {}",
       "!map[string]interface {}"},
  };
  auto show = [](const auto& typed, const std::string& value) {
    if (!typed.Err) return value;
    std::string text = typed.Err->Error();
    // The 8 is the length of "but got ", so a message ending in "but got string" is shown as
    // "!string".
    return "!" + text.substr(text.rfind("but got ") + 8);
  };
  for (const auto& c : kCases) {
    // Adds the key to a failure message, which would otherwise not tell which row failed.
    SCOPED_TRACE(c.key);
    EXPECT_EQ(show(store.GetString(c.key), store.GetString(c.key).Value), c.text);
    EXPECT_EQ(show(store.GetInt(c.key), std::to_string(store.GetInt(c.key).Value)), c.integer);
    auto floating = store.GetFloat(c.key);
    // The number is compared in its JSON form, which explains "1e+21" here beside the plain digits
    // that GetString gives for the same value.
    EXPECT_EQ(show(floating, json::Write(json::Value(floating.Value))), c.floating);
    auto boolean = store.GetBool(c.key);
    EXPECT_EQ(show(boolean, boolean.Value ? "true" : "false"), c.boolean);
  }
}

TEST(PluginConfig, TypeErrorNamesKeyExpectedTypeAndFoundType) {
  MemoryPluginConfig store(R"({"k":"abc","l":[1,"x"],"m":{"a":[]}})");
  Typed<bool> typed = store.GetBoolWithDefault("k", true);
  EXPECT_TRUE(typed.Value);  // the default comes back with the error
  EXPECT_EQ(errorOf(typed),
            "plugin config: invalid type of value for key 'k', expected type bool, but got string");
  // Only "x" fails to convert, yet the error names the type of the whole list, since that is the
  // value stored under the key.
  EXPECT_EQ(errorOf(store.GetIntSlice("l")),
            "plugin config: invalid type of value for key 'l', expected type []int, but got "
            "[]interface {}");
  // The member "a" is a list and has no text form, so the whole object is refused.
  EXPECT_EQ(errorOf(store.GetStringMapString("m")),
            "plugin config: invalid type of value for key 'm', expected type map[string]string, "
            "but got map[string]interface {}");
  EXPECT_EQ(store.GetStringWithDefault("missing", "d").Value, "d");
  // "abc" is no integer, so the default 7 comes back; the accompanying error is not looked at
  // here.
  EXPECT_EQ(store.GetIntWithDefault("k", 7).Value, 7);
}

TEST(PluginConfig, ConvertsListsAndObjectsElementByElement) {
  MemoryPluginConfig store(
      R"({"l":[1,"2",true,2.5],"n":["1","0x10",-3.9],"m":{"a":1,"b":"x","c":false}})");
  EXPECT_EQ(store.GetStringSlice("l").Value, (std::vector<std::string>{"1", "2", "true", "2.5"}));
  // Texts and numbers may be mixed: "0x10" is read with its base prefix as 16, and -3.9 is cut
  // toward zero to -3.
  EXPECT_EQ(store.GetIntSlice("n").Value, (std::vector<int64_t>{1, 16, -3}));
  EXPECT_EQ(store.GetFloatSlice("n").Err.has_value(), true);  // "0x10" is no float text
  EXPECT_EQ(store.GetStringMapString("m").Value,
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "x"}, {"c", "false"}}));
  EXPECT_EQ(store.GetStringMap("m").Value.size(), 3u);
  // A missing list gives an empty one.
  EXPECT_TRUE(store.GetIntSlice("missing").Value.empty());
}

TEST(NewPluginConfig, SavesTheWholeStoreSortedAndIndented) {
  TempDir dir;
  fs::path file = dir.path() / "plugins" / "tfd" / "config.json";
  std::unique_ptr<PluginConfig> store = NewPluginConfig(file.string());
  // The folders do not exist yet. The default handler would end the process, so getting past this
  // line shows that a missing file is no load failure.
  EXPECT_FALSE(store->Exists("b"));
  ASSERT_FALSE(store->Set("b", json::Value("<x>")));
  ASSERT_FALSE(store->Set("a", json::Value(json::Array{1, true})));
  ASSERT_FALSE(store->Set("n", json::Value()));
  EXPECT_EQ(
      ReadFile(file),
      "{\n  \"a\": [\n    1,\n    true\n  ],\n  \"b\": \"\\u003cx\\u003e\",\n  \"n\": null\n}");
  EXPECT_TRUE(store->Exists("b"));
  EXPECT_FALSE(store->Exists("n"));  // null counts as absent
  ASSERT_FALSE(store->Erase("a"));
  // The null entry survives the save after Erase, although Exists reports it as absent.
  EXPECT_EQ(ReadFile(file), "{\n  \"b\": \"\\u003cx\\u003e\",\n  \"n\": null\n}");

  // A later run reads what was saved.
  EXPECT_EQ(NewPluginConfig(file.string())->GetString("b").Value, "<x>");
}

TEST(NewPluginConfig, FailedSaveKeepsTheChangeAndExplains) {
  TempDir dir;
  fs::path file = dir.path() / "config.json";
  std::unique_ptr<PluginConfig> store = NewPluginConfig(file.string());
  EXPECT_FALSE(store->Exists("k"));  // loads (and creates) the file
  fs::remove(file);
  // A folder in the file's place makes the next save fail, while the store has already loaded and
  // will not read the path again.
  fs::create_directories(file);
  // The brackets show which part of the message passes through translation: the prefix does, the
  // cause after it does not.
  kit::i18n::ScopedT translation(
      [](std::string_view id, const kit::i18n::Values&) { return "[" + std::string(id) + "]"; });
  base::Error err = store->Set("k", json::Value(1));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(),
            "[Unable to save plugin config: ]open " + file.string() + ": is a directory");
  // The failed save did not undo the change in memory.
  EXPECT_EQ(store->GetInt("k").Value, 1);
}

TEST(NewPluginConfig, FailedLoadGoesToTheHandlerWithTheErrorAlone) {
  TempDir dir;
  fs::path file = dir.path() / "config.json";
  // A folder at the file's path makes the very first load fail.
  fs::create_directories(file);
  std::vector<std::string> seen;
  // This handler returns instead of ending the process, so the Get that triggered the load carries
  // on and finds nothing.
  std::unique_ptr<PluginConfig> store =
      NewPluginConfig(file.string(), [&](const base::Error& e) { seen.push_back(e.text()); });
  EXPECT_FALSE(store->Get("k").has_value());
  EXPECT_EQ(seen, std::vector<std::string>{"open " + file.string() + ": is a directory"});
}

TEST(ExitOnPluginConfigLoadFailure, WritesTheTextAndEndsWithStatus2) {
  // The call runs in a child process, since it does not return. The pattern is anchored at both
  // ends, so a prefix before the error's text would fail the test.
  EXPECT_EXIT(ExitOnPluginConfigLoadFailure(base::Error::New("open x: permission denied")),
              ::testing::ExitedWithCode(2), "^open x: permission denied\n$");
}

}  // namespace
}  // namespace kit::plugin
