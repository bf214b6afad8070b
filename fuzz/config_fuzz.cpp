// SPDX-License-Identifier: Apache-2.0
// Fuzz target: arbitrary bytes as a host or Cloud Foundry configuration file and as the payload
// of an access token. Loading must never crash, and after a load that reports no error the file
// on disk must decode cleanly.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/json.h"
#include "kit/configuration/cf_config_data.h"
#include "kit/configuration/cr_config_data.h"
#include "kit/configuration/persistor.h"
#include "kit/configuration/token_info.h"

namespace {

namespace fs = std::filesystem;
using namespace kit::configuration;

void removeWorkDir();

// A folder of its own for the files the loads write, removed when the process ends.
const fs::path& workDir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "tfd-config-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  // Registered after the path exists, so the removal runs before the path is destroyed.
  static const bool registered = (std::atexit(removeWorkDir), true);
  (void)registered;
  return dir;
}

void removeWorkDir() {
  std::error_code ec;
  fs::remove_all(workDir(), ec);
}

template <class Record>
void loadFromDisk(std::string_view bytes, Record fresh) {
  fs::path file = workDir() / "config.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  Record record = fresh;
  DiskPersistor persistor(file.string());
  if (!persistor.Load(record)) {
    std::ifstream in(file, std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Record again = fresh;
    if (again.Unmarshal(written)) std::abort();  // a load that succeeded left a bad file
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(workDir(), ec)) fs::remove(entry.path(), ec);
}

void tokenPayload(std::string_view bytes) {
  std::string raw_part = "Bearer h." + std::string(bytes) + ".s";
  (void)NewIAMTokenInfo(raw_part);
  (void)NewUAATokenInfo(raw_part);
  // The same bytes as a well-encoded payload reach the JSON decoding.
  std::string encoded = base::Base64Encode(bytes);
  for (char& c : encoded) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  (void)NewIAMTokenInfo("Bearer h." + encoded + ".s");
  (void)NewUAATokenInfo("Bearer h." + encoded + ".s");
}

void indentKeepsTheValue(std::string_view bytes) {
  base::Result<base::json::Value> value = base::json::Parse(bytes);
  if (!value) return;
  std::string compact = base::json::Write(*value);
  base::Result<base::json::Value> again = base::json::Parse(IndentJSON(compact));
  if (!again || !(*again == *value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CRConfigData host;
  (void)host.Unmarshal(bytes);
  (void)host.Marshal();
  CFConfigData cf = CFConfigData::Fresh(/*with_default_repo=*/true);
  (void)cf.Unmarshal(bytes);
  (void)cf.Marshal();
  loadFromDisk(bytes, CRConfigData{});
  loadFromDisk(bytes, CFConfigData::Fresh(/*with_default_repo=*/true));
  tokenPayload(bytes);
  indentKeepsTheValue(bytes);
  return 0;
}
