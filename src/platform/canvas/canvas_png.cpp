// PNG output for people to look at (screenshots, test pictures): 8-bit RGB,
// each row filter 0, the image data in stored (uncompressed) deflate blocks.
#include <cstdio>

#include "platform/canvas/canvas_internal.h"

namespace {

// Writes a canvas as a PNG file, assembled whole in memory before the file is opened. CV_WRITE_PNG
// flattens the pixels into rows, wraps them in a zlib stream and passes the parts to chunk, which
// frames them using put32 and crc32. Alpha is not written.
uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  static uint32_t table[256];
  static bool made = [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return true;
  }();
  (void)made;
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x >> 24)); v.push_back(uint8_t(x >> 16)); v.push_back(uint8_t(x >> 8)); v.push_back(uint8_t(x));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  // The length counts the data alone, whereas the checksum also covers the four type bytes.
  put32(out, uint32_t(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, crc32(body.data(), body.size()));
}

}  // namespace

int CV_WRITE_PNG(const CANVAS* c, const char* path) {
  if (!c || !path) return 0;
  std::vector<uint8_t> raw;
  raw.reserve(size_t(c->height) * (size_t(c->width) * 3 + 1));
  for (int32_t y = 0; y < c->height; ++y) {
    // The filter byte that starts each row, counted by the + 1 in the reserve above.
    raw.push_back(0);
    for (int32_t x = 0; x < c->width; ++x) {
      CV_RGB p;
      CV_GET_PIXEL(c, x, y, &p);
      raw.push_back(uint8_t(p.red >> 8)); raw.push_back(uint8_t(p.green >> 8)); raw.push_back(uint8_t(p.blue >> 8));
    }
  }
  std::vector<uint8_t> z{0x78, 0x01};
  uint32_t a = 1, b = 0;
  // Adler-32 over the uncompressed bytes, filter bytes included; reducing at each step keeps both
  // sums within 32 bits.
  for (uint8_t x : raw) { a = (a + x) % 65521; b = (b + a) % 65521; }
  size_t pos = 0;
  do {
    // A stored block's length field has 16 bits, so 100000 bytes become blocks of 65535 and 34465,
    // the second flagged as last. The length goes low byte first, followed by its complement.
    size_t n = std::min<size_t>(65535, raw.size() - pos);
    bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(uint8_t(n)); z.push_back(uint8_t(n >> 8));
    z.push_back(uint8_t(~n)); z.push_back(uint8_t(~n >> 8));
    z.insert(z.end(), raw.begin() + long(pos), raw.begin() + long(pos + n));
    pos += n;
  } while (pos < raw.size());
  put32(z, (b << 16) | a);

  std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  put32(ihdr, uint32_t(c->width));
  put32(ihdr, uint32_t(c->height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, filter 0, no interlace
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  FILE* f = std::fopen(path, "wb");
  if (!f) return 0;
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // Closing comes first in the expression, so the file is closed even after a short write, and an
  // error while flushing counts as failure. A failed write can leave a partial file.
  ok = std::fclose(f) == 0 && ok;
  return ok ? 1 : 0;
}
