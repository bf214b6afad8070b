// SPDX-License-Identifier: Apache-2.0
// Column tables for the terminal, aligned by display width.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kit::terminal {

/// The text without colour sequences: ESC "[" with an optional code or code pair of one or two
/// digits each, then "m", "K" or "|".
std::string StripColors(std::string_view text);

/// Columns the text takes on a terminal once colour sequences are removed: East Asian wide and
/// fullwidth characters count two, combining marks and control characters zero, every other
/// character (or byte that is not UTF-8) one.
size_t DisplayWidth(std::string_view text);

/// A table of rows under headers.
class Table {
 public:
  virtual ~Table() = default;
  /// Adds a row; a cell holding line breaks spreads over as many table rows as it has lines.
  virtual void Add(const std::vector<std::string>& row) = 0;
  /// Prints the header (the first time) and the rows added since the last Print.
  virtual void Print() = 0;
};

/// Prints aligned columns: each cell but the last column's is padded with blanks to its column's
/// width, every cell is followed by three blanks, header cells are bold and each row's first
/// cell cyan bold. Column widths only grow over the life of the table.
class PrintableTable final : public Table {
 public:
  PrintableTable(std::ostream& writer, std::vector<std::string> headers);

  void Add(const std::vector<std::string>& row) override;
  void Print() override;

 private:
  void printRow(const std::vector<std::string>& row, bool is_header);

  std::ostream& writer_;
  std::vector<std::string> headers_;
  bool headerPrinted_ = false;
  std::vector<size_t> maxSizes_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace kit::terminal
