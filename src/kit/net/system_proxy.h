// SPDX-License-Identifier: Apache-2.0
// The proxy a system setting names for a URL, in the form Windows keeps it: a proxy list
// ("host:port", or "http=host:port;https=host:port;socks=host:port") and a bypass list
// ("*.corp.example;10.*;<local>").
#pragma once

#include <string>
#include <string_view>

namespace kit::net {

/// The proxy for a request to `host` over `scheme` ("http", "https") under the setting `proxy`
/// with the exceptions `bypass`, as a libcurl proxy URL ("http://proxy:8080",
/// "socks4://proxy:1080"); "" for a direct connection.
std::string SystemProxyFor(std::string_view proxy, std::string_view bypass, std::string_view scheme,
                           std::string_view host);

/// Whether `host` matches an entry of `bypass`: entries separated by ";" (or blanks or commas),
/// "*" standing for any run of characters, letter case ignored; "<local>" matches a host name
/// without a dot.
bool BypassesProxy(std::string_view bypass, std::string_view host);

}  // namespace kit::net
