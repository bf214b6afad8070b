// SPDX-License-Identifier: Apache-2.0
// Tests of base64 encoding and URL-safe decoding.
#include "base/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {
namespace {

// Checks base64 encoding against fixed texts and a bit-by-bit reference, and two decoders against
// fixed texts, exact error offsets and, for the padded form, the encoder's own output.
// BitwiseBase64 gives the expected text for random data, while encodeInPieces feeds one kernel
// that data cut at chosen places. An encoder holds bytes over between Update calls, so its output
// is complete only after Finish. The random generators have fixed seeds, so the same data and cuts
// come back on each run.
TEST(Base64Encode, PadsStandardAlphabet) {
  struct Case {
    std::string input;
    std::string want;
  };
  // The bytes fb ff reach both symbols: their bits split into 111110, 111111 and 1111 padded with
  // 00, which is 62, 63 and 60, or "+/8". The NUL bytes need an explicit length, since a bare
  // literal would convert to an empty string.
  const Case kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"\xfb\xff", "+/8="},
      {"\xff\xfe\xfd", "//79"},
      {"tok:", "dG9rOg=="},
      {std::string("\0\0\0\0", 4), "AAAAAA=="},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Base64Encode(c.input), c.want);
    EXPECT_EQ(Base64EncodedLength(c.input.size()), c.want.size());
  }
}

TEST(Base64Encoder, AnySplitOfTheInputGivesTheWholeEncoding) {
  std::string data;
  // 37 is odd, so any 256 consecutive bytes of this pattern hold every byte value once.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>((i * 37 + 11) & 0xff);
  const std::string want = Base64Encode(data);
  for (size_t piece : {1u, 2u, 3u, 4u, 5u, 7u, 64u, 999u, 4096u}) {
    SCOPED_TRACE(piece);
    Base64Encoder encoder;
    std::string out;
    // substr stops at the end of the data: with pieces of 64, the last one starts at 960 and has
    // 40 bytes. A piece of 4096 takes everything in one call.
    for (size_t at = 0; at < data.size(); at += piece) {
      encoder.Update(std::string_view(data).substr(at, piece), out);
    }
    // An empty piece must neither write text nor lose what is pending: 1000 bytes are 333 groups
    // of three and one byte over.
    encoder.Update("", out);
    encoder.Finish(out);
    EXPECT_EQ(out, want);
  }
  // Finish leaves the encoder ready for a new stream.
  Base64Encoder encoder;
  std::string out;
  encoder.Update("fo", out);
  encoder.Finish(out);
  encoder.Update("f", out);
  encoder.Finish(out);
  EXPECT_EQ(out, "Zm8=Zg==");
}

// Base64 the slow way, one bit at a time: nothing shared with the encoder under test.
std::string BitwiseBase64(std::string_view data) {
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (size_t bit = 0; bit < data.size() * 8; ++bit) {
    // Bits are read from the top of each byte down, so the first one read ends up highest in the
    // six-bit value.
    value = value << 1 | ((static_cast<unsigned char>(data[bit / 8]) >> (7 - bit % 8)) & 1);
    if (++bits == 6) {
      out += alphabet[value];
      value = 0;
      bits = 0;
    }
  }
  // One byte over leaves 2 bits and two bytes leave 4, filled up with zeros on the right. For "f"
  // (01100110), 011001 gives 'Z', then 10 becomes 100000, which is 32 or 'g', and two '=' complete
  // "Zg==".
  if (bits > 0) out += alphabet[value << (6 - bits)];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

TEST(Base64Encoder, RandomPiecesOfRandomBytesEncodeAsTheWhole) {
  std::mt19937 random(20240501);
  for (int round = 0; round < 200; ++round) {
    std::string data(random() % 300, '\0');
    for (char& c : data) c = static_cast<char>(random() & 0xff);
    const std::string want = BitwiseBase64(data);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(data.size()) + " bytes");
    // The whole encoding is checked first, so a failure further down points at the handling of
    // pieces.
    ASSERT_EQ(Base64Encode(data), want);
    Base64Encoder encoder;
    std::string out;
    for (size_t at = 0; at < data.size();) {
      // A piece may be empty; the position then stays put and the loop draws again, which puts
      // empty updates anywhere in the stream.
      const size_t piece = std::min<size_t>(random() % 20, data.size() - at);
      const std::string_view bytes = std::string_view(data).substr(at, piece);
      if (random() % 2 == 0) {
        encoder.Update(bytes, out);
      } else {
        // Into a buffer of the room the encoder asks for, filled with a byte it must overwrite.
        std::string room(Base64EncodedLength(piece + 2), '?');
        // Up to two bytes can be waiting from earlier pieces, hence the room for piece + 2: one
        // new byte may complete a group and write four characters. Only the text before the
        // returned end is kept.
        const char* end = encoder.Update(bytes, room.data());
        out.append(room.data(), static_cast<size_t>(end - room.data()));
      }
      at += piece;
    }
    encoder.Finish(out);
    ASSERT_EQ(out, want);
  }
}

// Every kernel this processor runs, named for the traces; the plain one always.
std::vector<std::pair<Base64Kernel, std::string>> availableKernels() {
  std::vector<std::pair<Base64Kernel, std::string>> kernels;
  for (const auto& [kernel, name] :
       {std::pair{Base64Kernel::kPlain, "plain"}, std::pair{Base64Kernel::kSSSE3, "SSSE3"},
        std::pair{Base64Kernel::kAVX2, "AVX2"}}) {
    // A kernel the processor lacks is dropped without a failure, so a passing run covers just the
    // kernels listed here.
    if (Base64KernelAvailable(kernel)) kernels.emplace_back(kernel, name);
  }
  return kernels;
}

// Each piece is copied into an allocation of exactly its size, so that a kernel reading a byte
// before or after its input is caught by the address sanitizer.
std::string encodeInPieces(Base64Kernel kernel, std::string_view data,
                           const std::vector<size_t>& pieces, bool into_buffers) {
  Base64Encoder encoder(kernel);
  std::string out;
  size_t at = 0;
  for (size_t piece : pieces) {
    // The allocation lasts for one round of the loop, so bytes the encoder holds over must be its
    // own copy, not a view of this one.
    std::unique_ptr<char[]> exact = std::make_unique<char[]>(piece);
    // Nothing checks the bounds here: the pieces must add up to the size of the data, or the copy
    // runs past its end or the tail is never encoded.
    std::copy_n(data.data() + at, piece, exact.get());
    const std::string_view bytes(exact.get(), piece);
    at += piece;
    if (!into_buffers) {
      encoder.Update(bytes, out);
      continue;
    }
    // Into a buffer of the room the encoder asks for, filled with a byte it must overwrite.
    std::string room(Base64EncodedLength(piece + 2), '?');
    const char* end = encoder.Update(bytes, room.data());
    out.append(room.data(), static_cast<size_t>(end - room.data()));
  }
  encoder.Finish(out);
  return out;
}

TEST(Base64Encoder, EveryKernelAgreesAtEveryLengthWholeAndInPieces) {
  const auto kernels = availableKernels();
  std::string names;
  for (const auto& kernel : kernels) names += " " + kernel.second;
  std::cout << "kernels on this processor:" << names << "\n";
  std::mt19937 random(20261215);
  for (size_t n = 0; n <= 200; ++n) {
    for (int round = 0; round < 4; ++round) {
      std::string data(n, '\0');
      // Random bytes, and rounds of only the extreme values that border the alphabet's ranges.
      for (char& c : data) {
        // Groups made of 00 and ff bytes yield just the six-bit values 0, 3, 15, 48, 60 and 63.
        c = static_cast<char>(round == 3 ? (random() % 2 ? 0xff : 0x00) : random() & 0xff);
      }
      const std::string want = BitwiseBase64(data);
      std::vector<size_t> pieces;
      // For n = 0 the list stays empty, so Finish alone must produce the empty text.
      for (size_t at = 0; at < n;) {
        // Mostly short pieces, some long enough for the widest kernel's steps.
        const size_t piece =
            std::min<size_t>(random() % 4 == 0 ? random() % 80 : random() % 8, n - at);
        pieces.push_back(piece);
        at += piece;
      }
      for (const auto& [kernel, name] : kernels) {
        SCOPED_TRACE(name + ", " + std::to_string(n) + " bytes, round " + std::to_string(round));
        // {n} is a list of one piece of n bytes, not n pieces.
        ASSERT_EQ(encodeInPieces(kernel, data, {n}, false), want);
        ASSERT_EQ(encodeInPieces(kernel, data, {n}, true), want);
        ASSERT_EQ(encodeInPieces(kernel, data, pieces, round % 2 == 0), want);
      }
    }
  }
}

TEST(Base64Encoder, EveryKernelAgreesOnLongRuns) {
  std::mt19937 random(7);
  std::string data(64 * 1024 + 17, '\0');
  for (char& c : data) c = static_cast<char>(random() & 0xff);
  const std::string want = BitwiseBase64(data);
  for (const auto& [kernel, name] : availableKernels()) {
    SCOPED_TRACE(name);
    // Pieces of every remainder modulo three, and an odd one that shifts every later group.
    EXPECT_EQ(encodeInPieces(kernel, data, {data.size()}, true), want);
    // The first four sizes add up to 9004, hence the subtraction. The bytes pending at the four
    // cuts are 1, 1, 2 and 1.
    EXPECT_EQ(encodeInPieces(kernel, data, {1, 3000, 3001, 3002, data.size() - 9004}, false), want);
  }
}

TEST(Base64Encoder, AKernelTheProcessorLacksFallsBackToPlain) {
  // Every kernel yields the same text, so whichever one runs, the result is the same.
  for (Base64Kernel kernel :
       {Base64Kernel::kBest, Base64Kernel::kPlain, Base64Kernel::kSSSE3, Base64Kernel::kAVX2}) {
    Base64Encoder encoder(kernel);
    std::string out;
    encoder.Update(std::string(100, 'x'), out);
    encoder.Finish(out);
    EXPECT_EQ(out, BitwiseBase64(std::string(100, 'x')));
  }
  // These two must hold on any processor; the answer for the other kernels depends on the machine,
  // so it is not asserted.
  EXPECT_TRUE(Base64KernelAvailable(Base64Kernel::kBest));
  EXPECT_TRUE(Base64KernelAvailable(Base64Kernel::kPlain));
}

// Both decoders: what each reads (its alphabet, its padding, the blanks and line breaks it skips)
// and, for what it refuses, the input byte the refusal names.
TEST(Base64Decoders, ReadTheirFormAndNameTheOffendingByte) {
  enum class Form { kURL, kStandard };
  struct Case {
    Form form;
    std::string input;
    std::string want;  // the bytes read, when `offset` is -1
    int offset;        // the refused byte, or -1
  };
  const Form kURL = Form::kURL;
  const Form kStd = Form::kStandard;
  const Case kCases[] = {
      // The unpadded URL alphabet; line breaks are skipped.
      {kURL, "eyJhIjoxfQ", "{\"a\":1}", -1},
      {kURL, "-_8", "\xfb\xff", -1},
      {kURL, "Zm9vYg", "foob", -1},
      {kURL, "Zm9vYmE", "fooba", -1},
      {kURL, "Zm9v\nYmFy", "foobar", -1},
      {kURL, "Zm9v\r\nYmFy", "foobar", -1},
      {kURL, "\nZg", "f", -1},
      {kURL, "QR", "A", -1},
      {kURL, "QUJ", "AB", -1},
      {kURL, "", "", -1},
      {kURL, "\r\n", "", -1},
      {kURL, "Zm9vYg==", "", 6},
      {kURL, "Zm9=", "", 3},
      {kURL, "+/8", "", 0},
      {kURL, "Zm9v YmFy", "", 4},
      {kURL, "Zm9v\tYmFy", "", 4},
      {kURL, "Zm9vY", "", 4},
      {kURL, "Zm9v.", "", 4},
      {kURL, "Zm9vY\n", "", 5},
      // The padded standard form; blanks and line breaks are skipped.
      {kStd, "Zm9vYmFy", "foobar", -1},
      {kStd, "Zm9vYg==", "foob", -1},
      {kStd, "Zm9vYmE=", "fooba", -1},
      {kStd, "+/8=", "\xfb\xff", -1},
      {kStd, " Zm9v\r\n\tYmFy \n", "foobar", -1},
      {kStd, "Zm9vYg=\n=\n", "foob", -1},
      {kStd, "QR==", "A", -1},
      {kStd, "", "", -1},
      {kStd, " \r\n", "", -1},
      {kStd, "Zm9vYg", "", 5},
      {kStd, "Zm9vY", "", 4},
      {kStd, "Zg=", "", 2},
      {kStd, "Zm9vYg==Zg==", "", 8},
      {kStd, "Zm9=v", "", 4},
      {kStd, "Z===", "", 1},
      {kStd, "Zm9vYmE==", "", 8},
      {kStd, "-_8=", "", 0},
      {kStd, "Zm9v.", "", 4},
      {kStd, "=", "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE((c.form == kURL ? "URL " : "standard ") + c.input);
    Result<std::string> got = c.form == kURL ? Base64URLDecode(c.input) : Base64Decode(c.input);
    if (c.offset < 0) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(),
                "illegal base64 data at input byte " + std::to_string(c.offset));
    }
  }
}

TEST(Base64Decode, UndoesTheEncoderAtEveryLengthAndLineWidth) {
  std::string data;
  for (int i = 0; i < 200; ++i) data += static_cast<char>(i * 37 + 11);
  for (size_t n = 0; n <= data.size(); ++n) {
    std::string encoded = Base64Encode(data.substr(0, n));
    std::string wrapped;
    // Lines of 64 characters hold 16 whole groups, or 48 bytes, so these breaks fall between
    // groups. All 200 bytes give 268 characters, four full lines and one of 12.
    for (size_t at = 0; at < encoded.size(); at += 64) wrapped += encoded.substr(at, 64) + "\n";
    for (const std::string& text : {encoded, wrapped}) {
      Result<std::string> got = Base64Decode(text);
      ASSERT_TRUE(got) << n << ": " << got.error().text();
      ASSERT_EQ(*got, data.substr(0, n)) << n;
    }
  }
}

}  // namespace
}  // namespace base
