// SPDX-License-Identifier: Apache-2.0
// The name rewrite: the text Expat is given, in which each character outside ASCII that may be
// part of a name stands as a unit Expat's older name tables judge as XML does today; the units
// turned back into the document's characters; and places counted in the document's characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tfd::commands::xml {

/// Reads UTF-8, refuses what is no UTF-8 or no XML character, and rewrites the characters
/// outside ASCII as xml_names.cpp tells. Follows the prolog far enough to know when it is inside
/// the value of an entity declaration, where character references are rewritten as well.
class NameRewriter {
 public:
  /// Appends the rewritten form of `in` to `out`; false at bytes that cannot be in a document.
  bool Rewrite(std::string_view in, std::string& out);

  /// False when the text ended inside a character.
  bool Finish() const { return pending_.empty(); }

  /// Once Rewrite answered false: why, and how much of `out` was written before the fault.
  const std::string& Fault() const { return fault_; }
  size_t FaultOut() const { return fault_out_; }

 private:
  bool rewrite(std::string_view in, std::string& out);

  bool notUTF8(char byte);

  // Where the prolog reader is. It only needs to be right for documents that are well-formed
  // so far: once one is not, Expat refuses it whatever follows.
  enum class State : uint8_t {
    kTop,           // between the items of the prolog
    kLess,          // after "<"
    kBang,          // after "<!": reading "--" or a keyword
    kInstruction,   // inside "<?...?>"
    kComment,       // inside "<!--...-->"
    kDoctype,       // in the document type declaration, outside its internal subset
    kDoctypeQuote,  // inside a literal there
    kSubset,        // in the internal subset between declarations
    kDeclaration,   // inside a declaration, outside literals
    kQuote,         // inside a literal of a declaration that is no entity value
    kEntity,        // in an entity declaration before its first literal
    kValue,         // inside an entity value
    kBody,          // past the prolog: nothing more to follow
  };

  // One whole sequence whose length its lead byte gives.
  bool nonASCII(std::string_view s, std::string& out);

  // A character reference in an entity value, read so far. Its leading zeros are dropped: the
  // reference Expat is given instead stands for the same character, or is wrong the same way.
  struct Reference {
    int stage = 0;  // 0: none; 1: after "&"; 2: after "&#"; 3: after "&#x"; 4: in the digits
    bool hex = false;
    std::string digits;  // without leading zeros; more than 8 only counted in `overflow`
    bool overflow = false;
  };

  void flushReference(std::string& out);

  // The reference ended with ";": rewritten when it stands for a character that may be part of
  // a name, kept for Expat to judge otherwise.
  void endReference(std::string& out);

  // Inside an entity value: rewrites character references.
  void value(char c, std::string& out);

  // Outside the literals of a declaration: a quote opens one, read in `literal`, and ">" ends
  // the declaration, going on in `after`. False for any other character.
  bool declarationMark(char c, State literal, State after);

  // Reads one ASCII character of the prolog and appends it, or what it turns into, to `out`
  // (nullptr: a character outside ASCII, appended by the caller).
  void prolog(char c, std::string* out);

  std::string pending_;  // the start of a character cut by the end of a piece
  std::string fault_;
  size_t fault_out_ = 0;
  State state_ = State::kTop;
  State after_ = State::kTop;  // where a comment or an instruction returns to
  bool in_subset_ = false;
  std::string word_;  // the keyword after "<!"
  char quote_ = '"';
  char last_ = ' ';
  char before_last_ = ' ';
  int words_ = 0;  // the words of an entity declaration before its first literal
  bool in_word_ = false;
  bool percent_ = false;  // the word read is "%"
  Reference reference_;
};

/// A place in the text Expat reads, counted in characters of the document: a name character
/// rewritten (U+00C0 or U+00B7 and six hex digits) is one.
struct Place {
  uint64_t lines = 0;
  uint64_t column = 0;  // characters after the last line break
  bool after_cr = false;
  unsigned char lead = 0;  // the first byte of a possible unit that ended the last text
  size_t skip = 0;         // bytes of a unit still to come

  /// Moves the place past `text`, the next bytes of Expat's text.
  void Advance(std::string_view text);
};

/// The name of an element as the document writes it: the rewritten units turned back.
std::string RestoreName(std::string_view name);

}  // namespace tfd::commands::xml
