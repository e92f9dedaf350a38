/*
 * Checks md5_hex against fixed lowercase hex digests, first for short texts, then for lengths
 * around the 64-byte block edge.
 */
#include "core/md5.h"

#include <gtest/gtest.h>

namespace rewindo {
namespace {

TEST(Md5, MatchesTheReferenceVectors) {
  // The last two inputs, 62 and 80 bytes, each take two blocks; only the 80-byte one carries
  // message bytes into the second.
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, digest] : cases) {
    // EXPECT_EQ prints only the digests, so the trace adds the failing input.
    SCOPED_TRACE(input);
    EXPECT_EQ(md5_hex(input), digest);
  }
}

TEST(Md5, PaddingBoundaries) {
  // 55 bytes fit one block with the length; 56 and 64 need a second one.
  EXPECT_EQ(md5_hex(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
  // Padding adds at least a 0x80 byte and an 8-byte length: 55 + 1 + 8 = 64, but 56 + 1 + 8 = 65.
  EXPECT_EQ(md5_hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  // The message fills the first block, leaving the second with padding and length alone.
  EXPECT_EQ(md5_hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

}  // namespace
}  // namespace rewindo
