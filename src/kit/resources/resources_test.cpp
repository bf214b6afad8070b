// SPDX-License-Identifier: Apache-2.0
// Tests for the embedded files and their decompression.
#include "kit/resources/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kit::resources {
namespace {

const EmbeddedAsset& english() {
  for (const EmbeddedAsset& asset : EmbeddedAssets()) {
    if (std::string(asset.name) == "i18n/resources/en_US.all.json") return asset;
  }
  // ADD_FAILURE is used because the fatal ASSERT macros need a function returning void. The test
  // is marked as failed, and the first asset gives the caller a valid reference, which requires a
  // table that is not empty.
  ADD_FAILURE() << "no English catalogue";
  return EmbeddedAssets().front();
}

// A copy, because the embedded bytes are constant and each damaged variant needs its own.
std::vector<unsigned char> storedEnglish() {
  const EmbeddedAsset& asset = english();
  return std::vector<unsigned char>(asset.data, asset.data + asset.size);
}

TEST(AssetNames, ListsTheTenCatalogues) {
  std::vector<std::string> names = AssetNames();
  // The table has no fixed order. The expected list is written in sorted order, so a new locale
  // must be inserted at its sorted place.
  std::sort(names.begin(), names.end());
  std::vector<std::string> want;
  for (const char* locale : {"de_DE", "en_US", "es_ES", "fr_FR", "it_IT", "ja_JP", "ko_KR", "pt_BR",
                             "zh_Hans", "zh_Hant"}) {
    want.push_back(std::string("i18n/resources/") + locale + ".all.json");
  }
  EXPECT_EQ(names, want);
}

TEST(Asset, DecompressesAndAcceptsBackslashes) {
  auto plain = Asset("i18n/resources/en_US.all.json");
  ASSERT_TRUE(plain) << plain.error().text();
  // The doubled backslash stands for the two characters \n inside the JSON text, while the other
  // newlines are real line breaks of the file.
  EXPECT_TRUE(plain->starts_with("[\n  {\n    \"id\": \"\\nEnter a number\","));
  auto windows = Asset("i18n\\resources\\en_US.all.json");
  ASSERT_TRUE(windows);
  EXPECT_EQ(*windows, *plain);
}

TEST(Asset, ReportsAnUnknownName) {
  auto missing = Asset("i18n/resources/nl_NL.all.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Asset i18n/resources/nl_NL.all.json not found");
}

TEST(Gunzip, ReportsDamagedStreams) {
  std::vector<unsigned char> bad_header = storedEnglish();
  // Spoils the first magic byte, so the input is refused before decompression starts.
  bad_header[0] = 'x';
  std::vector<unsigned char> cut = storedEnglish();
  // The header stays whole, so the failure appears only when the input runs out halfway.
  cut.resize(cut.size() / 2);
  std::vector<unsigned char> bad_checksum = storedEnglish();
  // The trailer is four bytes of checksum and four of length, so this is the first checksum byte.
  // The data still decompresses in full and fails only at the final comparison.
  bad_checksum[bad_checksum.size() - 8] ^= 0xff;  // the CRC-32 in the trailer

  struct Case {
    std::string name;
    std::vector<unsigned char> data;
    std::string want;
  };
  const Case kCases[] = {
      {"header", bad_header, "Read \"x.json\": gzip: invalid header"},
      {"cut", cut, "Read \"x.json\": unexpected EOF"},
      {"empty", {}, "Read \"x.json\": unexpected EOF"},
      {"checksum", bad_checksum, "Read \"x.json\": gzip: invalid checksum"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto result = Gunzip("x.json", c.data);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.want);
  }
}

}  // namespace
}  // namespace kit::resources
