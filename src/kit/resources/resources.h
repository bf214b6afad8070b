// SPDX-License-Identifier: Apache-2.0
// The files embedded in the program: the gzip-compressed translation catalogues.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kit::resources {

/// The decompressed bytes of the embedded file `name` (backslashes count as slashes).
/// Fails with "Asset <name> not found", or "Asset <name> can't read by error: Read "<name>": ..."
/// when the stored bytes do not decompress.
base::Result<std::string> Asset(std::string_view name);

/// The names of all embedded files ("i18n/resources/de_DE.all.json", ...), in no fixed order.
std::vector<std::string> AssetNames();

/// Decompresses one gzip stream; fails with `Read "<name>": <reason>` (reasons: "gzip: invalid
/// header", "gzip: invalid checksum", "flate: corrupt input", "unexpected EOF").
base::Result<std::string> Gunzip(std::string_view name, std::span<const unsigned char> data);

/// One embedded file as stored: its name and its gzip-compressed bytes.
struct EmbeddedAsset {
  const char* name;
  const unsigned char* data;
  size_t size;
};

/// Every embedded file; defined by the source generated from resources/i18n at build time.
std::span<const EmbeddedAsset> EmbeddedAssets();

}  // namespace kit::resources
