// SPDX-License-Identifier: Apache-2.0
// Tests for catalogue choice, lookup and the embedded catalogues.
#include "kit/i18n/i18n.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "kit/resources/resources.h"
#include "tests/support/test_support.h"

namespace kit::i18n {
namespace {

// The id of a message is its English text, so this constant has to match the catalogue entry byte
// for byte, placeholders and line breaks included. The tests of T look it up, and the catalogue
// test expects it as the second id in sorted order.
const std::string kLogFileMessage =
    "An error occurred when creating log file '{{.Path}}':\n{{.Error}}\n\n";

// Only the underscore and the letter case change. An encoding suffix stays, so "fr_FR.UTF-8"
// becomes "fr-fr.utf-8" and the choice of a catalogue has to cope with the tail.
TEST(normalizeLocale, HyphenatesAndLowerCases) {
  EXPECT_EQ(normalizeLocale("zh_Hans"), "zh-hans");
  EXPECT_EQ(normalizeLocale("fr_FR.UTF-8"), "fr-fr.utf-8");
  EXPECT_EQ(normalizeLocale(""), "");
}

// Each key is the normalised form of the file's locale: "zh_Hans.all.json" is found under
// "zh-hans". The maps are compared whole, so adding or dropping a catalogue means changing this
// list too.
TEST(supportedLocales, HasOneEntryPerCatalogue) {
  std::map<std::string, std::string> want = {
      {"de-de", "i18n/resources/de_DE.all.json"},
      {"en-us", "i18n/resources/en_US.all.json"},
      {"es-es", "i18n/resources/es_ES.all.json"},
      {"fr-fr", "i18n/resources/fr_FR.all.json"},
      {"it-it", "i18n/resources/it_IT.all.json"},
      {"ja-jp", "i18n/resources/ja_JP.all.json"},
      {"ko-kr", "i18n/resources/ko_KR.all.json"},
      {"pt-br", "i18n/resources/pt_BR.all.json"},
      {"zh-hans", "i18n/resources/zh_Hans.all.json"},
      {"zh-hant", "i18n/resources/zh_Hant.all.json"},
  };
  EXPECT_EQ(supportedLocales(), want);
}

TEST(Tfunc, ChoosesTheCatalogueForTheLocale) {
  struct Case {
    std::vector<std::string> sources;
    std::string failed;
  };
  // Sources are tried in order and the first that leads to a catalogue wins: {"", "nl_NL",
  // "it_IT"} passes over the empty and the Dutch entry and gives Italian, while {"en_US", "de_DE"}
  // stops at English. A region without its own catalogue falls back on its language, as de_AT does
  // on German, and one source may itself be a list with q-values.
  const Case kCases[] = {
      {{}, "FAILED"},
      {{""}, "FAILED"},
      {{"en_US"}, "FAILED"},
      {{"de_DE"}, "FEHLGESCHLAGEN"},
      {{"de_AT"}, "FEHLGESCHLAGEN"},
      {{"de"}, "FEHLGESCHLAGEN"},
      {{"zh_CN"}, "失败"},
      {{"zh_SG"}, "失败"},
      {{"zh_Hans"}, "失败"},
      {{"zh_TW"}, "失敗"},
      {{"zh_HK"}, "失敗"},
      {{"zh-Hant-TW"}, "失敗"},
      {{"pt_PT"}, "FALHA"},
      {{"pt_BR"}, "FALHA"},
      {{"en_GB"}, "FAILED"},
      {{"nl_NL"}, "FAILED"},
      {{"fr_FR.UTF-8"}, "ÉCHEC"},
      {{"es_ES"}, "FALLIDO"},
      {{"it_IT"}, "NON RIUSCITO"},
      {{"ja_JP"}, "失敗"},
      {{"ko_KR"}, "실패"},
      {{"C.UTF-8"}, "FAILED"},
      {{"e"}, "FAILED"},  // not a language: no prefix search
      {{"", "nl_NL", "it_IT"}, "NON RIUSCITO"},
      {{"en_US", "de_DE"}, "FAILED"},
      {{"xx, ko-KR; q=0.8"}, "실패"},
  };
  for (const Case& c : kCases) {
    std::string sources;
    // The brackets keep empty sources visible in a failure message: {"", "nl_NL", "it_IT"} shows
    // as "[][nl_NL][it_IT]".
    for (const auto& s : c.sources) sources += "[" + s + "]";
    SCOPED_TRACE(sources);
    EXPECT_EQ(Tfunc(c.sources)("FAILED", Values()), c.failed);
  }
}

// "zh" fits both zh-hans and zh-hant, so either script is accepted; a bare "de" has only one
// candidate.
TEST(Tfunc, BareChineseTakesOneOfTheChineseCatalogues) {
  std::string failed = Tfunc({"zh"})("FAILED", Values());
  EXPECT_TRUE(failed == "失败" || failed == "失敗") << failed;
}

TEST(T, IsEnglishByDefaultAndFillsPlaceholders) {
  EXPECT_EQ(T("OK"), "OK");
  EXPECT_EQ(T(kLogFileMessage, {{"Path", "/x/t.log"}, {"Error", "open /x/t.log: denied"}}),
            "An error occurred when creating log file '/x/t.log':\nopen /x/t.log: denied\n\n");
  EXPECT_EQ(T("Please enter a number between 1 to {{.Count}}.", {{"Count", "3"}}),
            "Please enter a number between 1 to 3.");
}

TEST(T, FollowsTheInstalledFunction) {
  {
    // The inner block bounds the lifetime of the French function; the check after it relies on the
    // destructor having run.
    ScopedT french(Tfunc({"fr_FR"}));
    EXPECT_EQ(T(kLogFileMessage, {{"Path", "p"}, {"Error", "e"}}),
              "Une erreur s'est produite lors de la création du fichier journal 'p' :\ne\n\n");
    EXPECT_EQ(
        T("Remote server error. Status code: {{.StatusCode}}, error code: {{.ErrorCode}}, "
          "message: {{.Message}}",
          {{"StatusCode", "500"}, {"ErrorCode", "E1"}, {"Message", "down"}}),
        "Erreur du serveur distant. Code de statut : 500, code d'erreur : E1, message : down");
  }
  // With French still installed this would give "ÉCHEC".
  EXPECT_EQ(T("FAILED"), "FAILED");
}

TEST(Translator, ReturnsTheIdForMissingOrEmptyTranslations) {
  // AddCatalogue returns an error that tests true on failure, so ASSERT_FALSE means the catalogue
  // was accepted.
  ASSERT_FALSE(AddCatalogue("xx-test", R"([{"id": "Gone", "translation": ""},
                                          {"id": "Hi {{.Name}}", "translation": "Salut {{.Name}}"}])"));
  TranslateFunc xx = Translator("xx-test");
  EXPECT_EQ(xx("Hi {{.Name}}", {{"Name", "Ana"}}), "Salut Ana");
  // The entry exists, but an empty translation counts as missing, so the user never gets a blank
  // message.
  EXPECT_EQ(xx("Gone", {}), "Gone");
  EXPECT_EQ(xx("tfd: not in the catalogue", {}), "tfd: not in the catalogue");
  // An unknown locale still yields a callable function, which hands back the id.
  EXPECT_EQ(Translator("yy-none")("OK", {}), "OK");
  EXPECT_EQ(T("tfd: not a catalogue message"), "tfd: not a catalogue message");
}

TEST(FillPlaceholders, ReplacesNamedValues) {
  Values values = {{"Path", "a"}, {"Error", "b"}};
  EXPECT_EQ(FillPlaceholders("{{.Path}}-{{ .Error }}-{{.Path}}", values), "a-b-a");
  // A well-formed placeholder without a value is replaced by a visible marker rather than left in
  // place.
  EXPECT_EQ(FillPlaceholders("{{.Count}} left", values), "<no value> left");
  // Without the leading dot or the closing braces the text is not a placeholder and passes through
  // unchanged.
  EXPECT_EQ(FillPlaceholders("{{Path}} {{ unclosed", values), "{{Path}} {{ unclosed");
  EXPECT_EQ(FillPlaceholders("no placeholders", {}), "no placeholders");
}

// True means refused: broken JSON, an object where a list is expected, and an entry without an id.
// An empty list is a valid catalogue.
TEST(AddCatalogue, RefusesTextsThatAreNotCatalogues) {
  EXPECT_TRUE(AddCatalogue("xx-bad", "{"));
  EXPECT_TRUE(AddCatalogue("xx-bad", R"({"id": "a"})"));
  EXPECT_TRUE(AddCatalogue("xx-bad", R"([{"translation": "a"}])"));
  EXPECT_FALSE(AddCatalogue("xx-good", "[]"));
}

TEST(loadAssetDeathTest, StopsTheProcessForAMissingAsset) {
  // The death test style is read when EXPECT_EXIT runs, so it has to be settled first.
  testing_support::UseThreadsafeDeathTestsUnlessChosen();
  // The call runs in a child process, so its exit does not end the test run. The last argument is
  // a pattern matched against the child's stderr.
  EXPECT_EXIT(loadAsset("i18n/resources/nl_NL.all.json"), testing::ExitedWithCode(1),
              "Could not load asset 'i18n/resources/nl_NL.all.json': Asset "
              "i18n/resources/nl_NL.all.json not found");
}

// The catalogues themselves: same ids everywhere, sorted, English identical, placeholders kept.
TEST(Catalogues, HoldTheSameTwentyIdsWithMatchingPlaceholders) {
  auto english = resources::Asset("i18n/resources/en_US.all.json");
  ASSERT_TRUE(english) << english.error().text();
  auto english_list = base::json::Parse(*english);
  ASSERT_TRUE(english_list);
  std::vector<std::string> ids;
  for (const auto& entry : english_list->as_array()) {
    ids.push_back(entry.Find("id")->as_string());
    // English translations equal their ids, so falling back on the id reads the same as the
    // English catalogue.
    EXPECT_EQ(entry.Find("translation")->as_string(), ids.back());
  }
  // This stops the test on a wrong count, because the lines below index into the list.
  ASSERT_EQ(ids.size(), 20u);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // A line feed sorts before letters, which puts this id first.
  EXPECT_EQ(ids[0], "\nEnter a number");
  EXPECT_EQ(ids[1], kLogFileMessage);

  const std::regex placeholder(R"(\{\{\.[A-Za-z]+\}\})");
  auto placeholders = [&](const std::string& text) {
    // A multiset ignores order, which a translation may change, but counts repeats: dropping one
    // of two equal placeholders still fails.
    std::multiset<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder);
         it != std::sregex_iterator(); ++it) {
      found.insert(it->str());
    }
    return found;
  };
  // This walks every embedded asset, English included, so each one has to be a catalogue.
  for (const std::string& name : resources::AssetNames()) {
    SCOPED_TRACE(name);
    auto bytes = resources::Asset(name);
    ASSERT_TRUE(bytes);
    auto list = base::json::Parse(*bytes);
    ASSERT_TRUE(list);
    ASSERT_TRUE(list->is_array());
    ASSERT_EQ(list->as_array().size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      const base::json::Value& entry = list->as_array()[i];
      ASSERT_EQ(entry.as_object().size(), 2u);
      // Ids are compared by position, so each catalogue must keep the English order as well as the
      // same set.
      EXPECT_EQ(entry.Find("id")->as_string(), ids[i]);
      const std::string& translation = entry.Find("translation")->as_string();
      EXPECT_FALSE(translation.empty());
      EXPECT_EQ(placeholders(translation), placeholders(ids[i])) << translation;
      // Line breaks at the start and end carry the layout; they must survive translation.
      EXPECT_EQ(translation.front() == '\n', ids[i].front() == '\n') << translation;
      // Both endings are needed: "x\n" for an id "x\n\n" fails only here, and "x" for an id "x\n"
      // fails only in the next check.
      EXPECT_EQ(translation.ends_with("\n\n"), ids[i].ends_with("\n\n")) << translation;
      EXPECT_EQ(translation.ends_with("\n"), ids[i].ends_with("\n")) << translation;
    }
  }
}

}  // namespace
}  // namespace kit::i18n
