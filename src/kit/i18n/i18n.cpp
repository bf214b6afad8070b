// SPDX-License-Identifier: Apache-2.0
// Catalogue choice, catalogue storage and lookup with placeholder filling.
#include "kit/i18n/i18n.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "kit/resources/resources.h"
#include "kit/terminal/output.h"

namespace kit::i18n {

namespace {

// Translates messages by looking up an id in a map kept per language and filling the placeholders
// of the text found there. Tfunc matches locale texts against the embedded asset names, loads the
// matching asset through loadAsset and AddCatalogue, and returns a Translator closure that holds
// just the language key. T calls the function kept in currentT, which SetT and ScopedT overwrite.
// The map and the current function are function-local statics used without a lock, so loading or
// installing must not overlap with translating on another thread.
constexpr std::string_view kEnglishAsset = "i18n/resources/en_US.all.json";
constexpr std::string_view kEnglish = "en-us";
constexpr std::string_view kAssetSuffix = ".all.json";

// The two-letter ISO 639-1 languages: a locale part whose language is not one of these (the
// "UTF-8" of "fr_FR.UTF-8", say) is no candidate for a catalogue.
const std::set<std::string_view>& knownLanguages() {
  static const std::set<std::string_view> languages = {
      "aa", "ab", "ae", "af", "ak", "am", "an", "ar", "as", "av", "ay", "az", "ba", "be", "bg",
      "bh", "bi", "bm", "bn", "bo", "br", "bs", "ca", "ce", "ch", "co", "cr", "cs", "cu", "cv",
      "cy", "da", "de", "dv", "dz", "ee", "el", "en", "eo", "es", "et", "eu", "fa", "ff", "fi",
      "fj", "fo", "fr", "fy", "ga", "gd", "gl", "gn", "gu", "gv", "ha", "he", "hi", "ho", "hr",
      "ht", "hu", "hy", "hz", "ia", "id", "ie", "ig", "ii", "ik", "io", "is", "it", "iu", "ja",
      "jv", "ka", "kg", "ki", "kj", "kk", "kl", "km", "kn", "ko", "kr", "ks", "ku", "kv", "kw",
      "ky", "la", "lb", "lg", "li", "ln", "lo", "lt", "lu", "lv", "mg", "mh", "mi", "mk", "ml",
      "mn", "mr", "ms", "mt", "my", "na", "nb", "nd", "ne", "ng", "nl", "nn", "no", "nr", "nv",
      "ny", "oc", "oj", "om", "or", "os", "pa", "pi", "pl", "ps", "pt", "qu", "rm", "rn", "ro",
      "ru", "rw", "sa", "sc", "sd", "se", "sg", "si", "sk", "sl", "sm", "sn", "so", "sq", "sr",
      "ss", "st", "su", "sv", "sw", "ta", "te", "tg", "th", "ti", "tk", "tl", "tn", "to", "tr",
      "ts", "tt", "tw", "ty", "ug", "uk", "ur", "uz", "ve", "vi", "vo", "wa", "wo", "xh", "yi",
      "yo", "za", "zh", "zu"};
  return languages;
}

// The catalogues loaded so far: language ("fr-fr") to message id to translation.
std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>& catalogues() {
  // The transparent comparator std::less<> lets find take a string_view id without building a
  // string for each lookup.
  static std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> all;
  return all;
}

TranslateFunc& currentT() {
  // The initialiser runs once, at the first use by T, SetT or ScopedT, so English is loaded even
  // when another function is installed straight away. Tfunc must not call currentT, or this
  // initialisation would enter itself.
  static TranslateFunc current = [] {
    loadAsset(kEnglishAsset);
    return Tfunc({"en_US"});
  }();
  return current;
}

std::string_view trimBlanks(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  // A blank or empty text has no first character to keep; without this return, substr would throw
  // on npos.
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

// The language named by an asset's file name: the part before the first point, normalised.
std::string assetLanguage(std::string_view name) {
  size_t slash = name.find_last_of('/');
  std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // "i18n/resources/zh_Hans.all.json" gives "zh-hans". The result must equal the key
  // supportedLocales makes for the same asset, because Tfunc loads under this one and looks up
  // under that one.
  return normalizeLocale(file.substr(0, file.find('.')));
}

// The candidate tags of one locale text: split at commas, points and semicolons, trimmed,
// only those of a known language, normalised, without repeats, in order.
std::vector<std::string> candidateTags(std::string_view source) {
  std::vector<std::string> tags;
  size_t start = 0;
  // The bound is inclusive so that an empty last piece is handled like the others; start then
  // becomes size + 1 and ends the loop. For "xx, ko-KR; q=0.8" the pieces are "xx", "ko-kr", "q=0"
  // and "8", and only "ko-kr" has a known language.
  while (start <= source.size()) {
    size_t end = source.find_first_of(",.;", start);
    if (end == std::string_view::npos) end = source.size();
    std::string tag = normalizeLocale(trimBlanks(source.substr(start, end - start)));
    std::string language = tag.substr(0, tag.find('-'));
    if (knownLanguages().count(language) != 0 &&
        std::find(tags.begin(), tags.end(), tag) == tags.end()) {
      tags.push_back(std::move(tag));
    }
    start = end + 1;
  }
  return tags;
}

// Chinese regions name their script's catalogue.
std::string chineseScript(std::string tag) {
  // Without this mapping "zh-tw" would be shortened to "zh", which matches zh-hans first, the
  // wrong script. Tags that already name a script, such as "zh-hant-tw", pass unchanged and are
  // matched by prefix.
  if (tag == "zh-cn" || tag == "zh-sg") return "zh-hans";
  if (tag == "zh-hk" || tag == "zh-tw") return "zh-hant";
  return tag;
}

// Prefixes of a tag at its hyphens, most specific first: zh-hans-cn, zh-hans, zh.
std::vector<std::string> prefixesMostSpecificFirst(const std::string& tag) {
  std::vector<std::string> prefixes;
  for (size_t pos = tag.find('-'); pos != std::string::npos; pos = tag.find('-', pos + 1)) {
    prefixes.push_back(tag.substr(0, pos));
  }
  prefixes.push_back(tag);
  // A prefix sorts before every longer text that extends it, so ascending order is shortest first
  // and the reversal puts the full tag in front.
  std::sort(prefixes.begin(), prefixes.end());
  std::reverse(prefixes.begin(), prefixes.end());
  return prefixes;
}

}  // namespace

// The closure owns its copy of the language and no catalogue data, so it may be made before the
// catalogue is loaded and sees entries added later.
TranslateFunc Translator(std::string language) {
  return [language = std::move(language)](std::string_view id, const Values& values) {
    const auto& all = catalogues();
    auto catalogue = all.find(language);
    // The id comes back as written here, with its placeholders unfilled.
    if (catalogue == all.end()) return std::string(id);
    auto entry = catalogue->second.find(id);
    if (entry == catalogue->second.end()) return std::string(id);
    std::string filled = FillPlaceholders(entry->second, values);
    // An empty result stands for a missing translation, since AddCatalogue stores an empty text
    // for an entry that has none.
    return filled.empty() ? std::string(id) : filled;
  };
}

namespace {

// std::exit runs the destructors of static objects but not those of locals in the calling
// functions.
[[noreturn]] void stopProcess(const std::string& message) {
  std::string line = message + "\n";
  terminal::ErrOutput().write(line.data(), static_cast<std::streamsize>(line.size()));
  std::exit(1);
}

}  // namespace

// With no values, a placeholder in the translation comes out as "<no value>".
std::string T(std::string_view id) { return currentT()(id, Values()); }

std::string T(std::string_view id, const Values& values) { return currentT()(id, values); }

// An empty function is accepted here, but the next T would throw std::bad_function_call.
void SetT(TranslateFunc translate) { currentT() = std::move(translate); }

// The previous function is copied before the body replaces it. Nested objects must end in reverse
// order of creation, or an older function is put back too early.
ScopedT::ScopedT(TranslateFunc translate) : previous_(currentT()) {
  currentT() = std::move(translate);
}

ScopedT::~ScopedT() { currentT() = std::move(previous_); }

std::string normalizeLocale(std::string_view locale) {
  std::string out(locale);
  for (char& c : out) {
    // Only ASCII letters change, whatever the C locale; other bytes are kept.
    if (c == '_') c = '-';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::map<std::string, std::string> supportedLocales() {
  std::map<std::string, std::string> locales;
  for (const std::string& name : resources::AssetNames()) {
    std::string_view file = name;
    if (size_t slash = file.find_last_of('/'); slash != std::string_view::npos) {
      file = file.substr(slash + 1);
    }
    if (file.ends_with(kAssetSuffix)) file.remove_suffix(kAssetSuffix.size());
    // emplace keeps the first asset when two names normalise to the same locale.
    locales.emplace(normalizeLocale(file), name);
  }
  return locales;
}

TranslateFunc Tfunc(const std::vector<std::string>& sources) {
  // This fallback loads nothing itself: until currentT or a match on en-us has loaded English, it
  // returns the ids.
  TranslateFunc english = Translator(std::string(kEnglish));
  const std::map<std::string, std::string> supported = supportedLocales();
  for (const std::string& source : sources) {
    if (source.empty()) continue;
    // Exactly this spelling ends the search, so {"en_US", "de_DE"} stays English. Other spellings,
    // such as "en-US", go through the candidate search.
    if (source == "en_US") return english;
    for (const std::string& candidate : candidateTags(source)) {
      for (const std::string& prefix : prefixesMostSpecificFirst(chineseScript(candidate))) {
        // The locales are searched in sorted order, so a bare "zh" finds zh-hans.
        for (const auto& [locale, asset] : supported) {
          // The match may be another region's catalogue: "de-at" finds nothing, then "de" matches
          // de-de.
          if (!locale.starts_with(prefix)) continue;
          loadAsset(asset);
          return Translator(locale);
        }
      }
    }
  }
  return english;
}

void loadAsset(std::string_view name) {
  base::Result<std::string> bytes = resources::Asset(name);
  if (!bytes) {
    stopProcess(base::fmt::Format("Could not load asset '%s': %s", name, bytes.error().text()));
  }
  if (base::Error err = AddCatalogue(assetLanguage(name), *bytes)) {
    stopProcess(base::fmt::Format("Could not load translations '%s': %s", name, err.text()));
  }
}

base::Error AddCatalogue(std::string_view language, std::string_view json_text) {
  base::Result<base::json::Value> parsed = base::json::Parse(json_text);
  if (!parsed) return parsed.error();
  if (!parsed->is_array()) return base::Error::New("a catalogue must be a list of translations");
  // Entries are gathered here first, so a bad entry in the middle of the list leaves the stored
  // catalogue untouched.
  std::map<std::string, std::string, std::less<>> entries;
  for (const base::json::Value& item : parsed->as_array()) {
    const base::json::Value* id = item.Find("id");
    const base::json::Value* translation = item.Find("translation");
    if (id == nullptr || !id->is_string()) {
      return base::Error::New("a catalogue entry must have a text \"id\"");
    }
    // An entry without a translation keeps the id (lookup returns the id for empty texts).
    std::string text;
    if (translation != nullptr && translation->is_string()) text = translation->as_string();
    // When an id occurs twice in the list, the later text wins.
    entries[id->as_string()] = std::move(text);
  }
  // The entries are merged: ids already stored and absent from the new list remain. An empty list
  // still creates the language's catalogue.
  auto& catalogue = catalogues()[std::string(language)];
  for (auto& [id, text] : entries) catalogue[id] = std::move(text);
  return base::Error();
}

std::string FillPlaceholders(std::string_view text, const Values& values) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("{{", pos);
    // A missing opening pair passes its npos on to close, so the one test below covers both a text
    // without placeholders and an unclosed one.
    size_t close = open == std::string_view::npos ? open : text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    std::string_view action = trimBlanks(text.substr(open + 2, close - open - 2));
    out.append(text.substr(pos, open - pos));
    // At least one character must follow the point: "{{ .Error }}" looks up "Error", while "{{.}}"
    // and "{{Path}}" are kept.
    if (action.size() > 1 && action[0] == '.') {
      auto value = values.find(action.substr(1));
      out.append(value == values.end() ? "<no value>" : value->second);
    } else {
      // Not a placeholder: keep the text as written.
      out.append(text.substr(open, close + 2 - open));
    }
    // Scanning goes on after the closing pair in the source text, so braces inside an inserted
    // value are never expanded.
    pos = close + 2;
  }
  // Appends what follows the last closed pair, including an unclosed "{{". pos is at most the
  // text's size, where substr gives an empty view.
  out.append(text.substr(pos));
  return out;
}

}  // namespace kit::i18n
