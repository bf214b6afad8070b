// SPDX-License-Identifier: Apache-2.0
// Reading the names a server is reached by, for checking them against its certificate.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kit::net {

/// The address bytes of an IP literal host, as a certificate's iPAddress name holds them: 4 bytes
/// for dotted IPv4 ("127.0.0.1"), 16 for IPv6 ("::1", with or without brackets, a zone after "%"
/// ignored). nullopt when `host` is a host name.
std::optional<std::string> IPAddressBytes(std::string_view host);

}  // namespace kit::net
