// SPDX-License-Identifier: Apache-2.0
// Looking up and decompressing the embedded files.
#include "kit/resources/resources.h"

#include <zlib.h>

#include <algorithm>

#include "base/format.h"

namespace kit::resources {

namespace {

// The two bytes that open every gzip stream.
constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};

std::string readFailure(std::string_view name, std::string_view reason) {
  return base::fmt::Format("Read %q: %v", name, reason);
}

}  // namespace

base::Result<std::string> Gunzip(std::string_view name, std::span<const unsigned char> data) {
  // The size is tested first, so the two bytes are never read from a shorter span. Empty or
  // one-byte input counts as cut short, not as a bad header.
  if (data.size() < 2 || data[0] != kGzipMagic[0] || data[1] != kGzipMagic[1]) {
    return base::Error::New(
        readFailure(name, data.size() < 2 ? "unexpected EOF" : "gzip: invalid header"));
  }
  // Zeroed because zlib reads the allocator fields during set-up; null there selects its default
  // allocator.
  z_stream stream{};
  // 16 + MAX_WBITS: a gzip wrapper only, checked header and trailer.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    return base::Error::New(readFailure(name, "gzip: cannot start decompression"));
  }
  // zlib declares the input pointer as non-const but does not write through it.
  stream.next_in = const_cast<unsigned char*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  unsigned char chunk[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    // avail_out is the space left over, so with 384 bytes free 16000 are appended. This comes
    // before the status is acted on, so the last piece of a finished stream is kept.
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - stream.avail_out);
    // No progress with input used up: the stream was cut short.
    if (status == Z_BUF_ERROR ||
        (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)) {
      status = Z_BUF_ERROR;
    }
  }
  // Copied before inflateEnd, while the stream's state still exists.
  std::string message = stream.msg != nullptr ? stream.msg : "";
  // Each way out of the loop passes here, so a return added above it would leak the decompressor's
  // memory.
  inflateEnd(&stream);
  // Bytes after the end of the first gzip stream are ignored.
  if (status == Z_STREAM_END) return out;
  if (status == Z_BUF_ERROR) return base::Error::New(readFailure(name, "unexpected EOF"));
  // zlib reports bad data with one status code, so only its message text tells a wrong trailer
  // from a wrong header or body. The strings must match zlib's exactly.
  if (message == "incorrect data check" || message == "incorrect length check") {
    return base::Error::New(readFailure(name, "gzip: invalid checksum"));
  }
  if (message == "incorrect header check" || message == "unknown compression method" ||
      message == "unknown header flags set" || message == "header crc mismatch") {
    return base::Error::New(readFailure(name, "gzip: invalid header"));
  }
  return base::Error::New(readFailure(name, "flate: corrupt input"));
}

base::Result<std::string> Asset(std::string_view name) {
  std::string key(name);
  // Embedded names use forward slashes, so a Windows-style name is converted before the
  // comparison.
  std::replace(key.begin(), key.end(), '\\', '/');
  for (const EmbeddedAsset& asset : EmbeddedAssets()) {
    if (key != asset.name) continue;
    auto bytes = Gunzip(key, std::span<const unsigned char>(asset.data, asset.size));
    if (!bytes) {
      // The outer text shows the name as the caller wrote it, while the inner "Read" part shows
      // the converted key.
      return base::Error::New(
          base::fmt::Format("Asset %s can't read by error: %v", name, bytes.error()));
    }
    return bytes;
  }
  return base::Error::New(base::fmt::Format("Asset %s not found", name));
}

std::vector<std::string> AssetNames() {
  std::vector<std::string> names;
  for (const EmbeddedAsset& asset : EmbeddedAssets()) names.emplace_back(asset.name);
  return names;
}

}  // namespace kit::resources
