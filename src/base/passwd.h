// SPDX-License-Identifier: Apache-2.0
// The home folder of an account, read from the text of a password file (/etc/passwd).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

/// The home folder of the first entry for user id `uid` in `entries`, the text of a password
/// file: lines of seven fields, name:password:uid:gid:comment:home:shell. Lines that are not such
/// an entry (blank, a comment, an include marker of the network user databases, a line with fewer
/// fields or an id that is not a number) are passed over. "" when no entry has that id, or when
/// its home folder is empty.
std::string HomeFromPasswordEntries(std::string_view entries, uint64_t uid);

}  // namespace base
