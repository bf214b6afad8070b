// SPDX-License-Identifier: Apache-2.0
// PEM text: the armoured blocks ("-----BEGIN CERTIFICATE-----" ...) of certificate and key files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

/// One block: its type ("CERTIFICATE") and the bytes its Base64 body stands for (DER, usually).
struct PEMBlock {
  std::string Type;
  std::string Bytes;
};

/// The blocks of a PEM text in order. A block begins with "-----BEGIN <type>-----" at the start
/// of a line (blanks and CR after it allowed) and ends at the next "-----END <type>-----"; text
/// around blocks is ignored. Blocks with headers ("Name: value" lines before the body, as in
/// encrypted keys) and blocks whose body is not valid Base64 are left out.
std::vector<PEMBlock> ReadPEMBlocks(std::string_view text);

}  // namespace base
