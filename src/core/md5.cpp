// RFC 1321, written out here so that the executable links no checksum library.
#include "core/md5.h"

#include <array>
#include <cstdint>

namespace rewindo {

namespace {

constexpr std::array<uint32_t, 64> SINES = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Four amounts per round, picked by round * 4 + i % 4: step 17 is in round 1 and takes SHIFTS[5],
// 9.
constexpr std::array<int, 16> SHIFTS = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// n must stay within 1 to 31, since a shift by 32 is undefined; SHIFTS holds 4 to 23.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Reads exactly 64 bytes from `block` and folds them into `h`, so blocks must come in message
// order.
void compress(std::array<uint32_t, 4>& h, const unsigned char* block) {
  uint32_t m[16];
  // Words are built low byte first by shifts, so the host's byte order and the block's alignment
  // don't matter.
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
           uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int g;
    if (round == 0) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (round == 1) {
      f = (d & b) | (~d & c);
      // Each round's formula visits all 16 words once; here step 16 takes word 1 and step 17 word
      // 6.
      g = (5 * i + 1) % 16;
    } else if (round == 2) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The sums rely on unsigned wrap-around modulo 2^32.
    const uint32_t next = b + rotl(a + f + SINES[i] + m[g], SHIFTS[round * 4 + i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
}

}  // namespace

std::string md5_hex(std::string_view bytes) {
  std::array<uint32_t, 4> h = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::string data(bytes);
  const uint64_t bits = uint64_t(bytes.size()) * 8;
  // The marker goes in even when the length already fits: 55 bytes fill one block, 56 spill into a
  // second.
  data.push_back(char(0x80));
  while (data.size() % 64 != 56) data.push_back('\0');
  // The length before padding, in bits and low byte first, completes the last block.
  for (int i = 0; i < 8; ++i) data.push_back(char(bits >> (8 * i)));
  for (size_t off = 0; off < data.size(); off += 64)
    compress(h, reinterpret_cast<const unsigned char*>(data.data() + off));

  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  // Each word prints low byte first, high digit first within a byte: 0x67452301 would give
  // "01234567".
  for (uint32_t word : h)
    for (int i = 0; i < 4; ++i) {
      const auto byte = (word >> (8 * i)) & 0xff;
      out += HEX[byte >> 4];
      out += HEX[byte & 0xf];
    }
  return out;
}

}  // namespace rewindo
