// SPDX-License-Identifier: Apache-2.0
// PEM text to blocks of bytes.
#include "base/pem.h"

#include <optional>
#include <utility>

#include "base/base64.h"

namespace base {
namespace {

std::string_view trimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace

std::vector<PEMBlock> ReadPEMBlocks(std::string_view text) {
  std::vector<PEMBlock> blocks;
  constexpr std::string_view kBegin = "-----BEGIN ";
  size_t pos = 0;
  while (true) {
    size_t begin = text.find(kBegin, pos);
    while (begin != std::string_view::npos && begin != 0 && text[begin - 1] != '\n') {
      begin = text.find(kBegin, begin + 1);
    }
    if (begin == std::string_view::npos) break;
    pos = begin + kBegin.size();
    size_t line_end = text.find('\n', pos);
    if (line_end == std::string_view::npos) break;
    std::string_view type_line = trimLineEnd(text.substr(pos, line_end - pos));
    if (!type_line.ends_with("-----")) continue;
    std::string_view type = type_line.substr(0, type_line.size() - 5);
    std::string end_marker = "-----END " + std::string(type) + "-----";
    size_t end = text.find(end_marker, line_end + 1);
    if (end == std::string_view::npos) continue;
    std::string_view body = text.substr(line_end + 1, end - line_end - 1);
    pos = end + end_marker.size();

    // A colon on the first line marks a header: the block is encrypted or annotated.
    if (body.substr(0, body.find('\n')).find(':') != std::string_view::npos) continue;
    Result<std::string> bytes = Base64Decode(body);
    if (!bytes) continue;
    blocks.push_back(PEMBlock{std::string(type), std::move(*bytes)});
  }
  return blocks;
}

}  // namespace base
