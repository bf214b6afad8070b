// SPDX-License-Identifier: Apache-2.0
// Message translation: the embedded catalogues, the choice of catalogue for a locale, and the
// process-wide translation function kit::i18n::T.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kit::i18n {

/// Values for the {{.Name}} placeholders of a message, by name.
using Values = std::map<std::string, std::string, std::less<>>;

/// A translation function: the message in its language with the placeholders filled, or the
/// message id itself when the language has no (or an empty) translation for it.
using TranslateFunc = std::function<std::string(std::string_view id, const Values& values)>;

/// Translates with the process-wide function (English until the start routine installs another).
std::string T(std::string_view id);
std::string T(std::string_view id, const Values& values);

/// Installs `translate` as the process-wide translation function.
void SetT(TranslateFunc translate);

/// Replaces the process-wide translation function for the lifetime of the object (tests).
class ScopedT {
 public:
  explicit ScopedT(TranslateFunc translate);
  ~ScopedT();
  ScopedT(const ScopedT&) = delete;
  ScopedT& operator=(const ScopedT&) = delete;

 private:
  TranslateFunc previous_;
};

/// The translation function for the first of `sources` (locale texts such as "de_DE" or
/// "fr_FR.UTF-8") that has a catalogue, trying each candidate from its most specific prefix to
/// its language alone; English when none has. Loads the chosen catalogue.
TranslateFunc Tfunc(const std::vector<std::string>& sources);

/// The translation function for `language` ("de-de") of the loaded catalogues; it looks the
/// catalogue up at each call.
TranslateFunc Translator(std::string language);

/// Loads the embedded catalogue `name` into the process's catalogues. A missing or damaged
/// catalogue ends the process with status 1 after a message on the error output.
void loadAsset(std::string_view name);

/// Normalised locale ("de-de", "zh-hans") to embedded catalogue name, for every catalogue.
std::map<std::string, std::string> supportedLocales();

/// Underscores become hyphens, then everything is lower-cased: "zh_Hans" -> "zh-hans".
std::string normalizeLocale(std::string_view locale);

/// Fills {{.Name}} placeholders from `values`; a name without a value gives "<no value>".
std::string FillPlaceholders(std::string_view text, const Values& values);

/// Reads a catalogue (a JSON list of {"id", "translation"}) into the catalogues under
/// `language`; a text that is not such a list is an error and loads nothing.
base::Error AddCatalogue(std::string_view language, std::string_view json_text);

}  // namespace kit::i18n
