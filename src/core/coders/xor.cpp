#include "core/coders/coders.h"

// Each byte takes the XOR of its successor; the last takes the new first.
// No key is involved: this only hides data from casual reading.
void MEM_ENCRYPT(void* data, i32 length) {
  if (!data || length < 2) return;
  u8* b = static_cast<u8*>(data);
  for (i32 i = 0; i < length - 1; ++i) b[i] ^= b[i + 1];
  b[length - 1] ^= b[0];
}

void MEM_DECRYPT(void* data, i32 length) {
  if (!data || length < 2) return;
  u8* b = static_cast<u8*>(data);
  b[length - 1] ^= b[0];
  for (i32 i = length - 2; i >= 0; --i) b[i] ^= b[i + 1];
}
