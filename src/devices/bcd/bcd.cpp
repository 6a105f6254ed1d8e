/*
 * Converts timecode fields to and from four packed BCD bytes.
 */
#include "devices/bcd/bcd.h"

void BCD_TC_TO_BYTES(SMPTERec t, u8 out[4]) {
  out[0] = BCD_FROM_NUM(SMPTE_FRAMES(t));
  out[1] = BCD_FROM_NUM(SMPTE_SECONDS(t));
  out[2] = BCD_FROM_NUM(SMPTE_MINUTES(t));
  out[3] = BCD_FROM_NUM(SMPTE_HOURS(t));
}

void BCD_BYTES_TO_TC(const u8 in[4], SMPTERec* t) {
  // SMPTE_MAKE takes hours first, so the bytes are read from last to first.
  SMPTERec fields = SMPTE_MAKE(BCD_TO_NUM(in[3]), BCD_TO_NUM(in[2]), BCD_TO_NUM(in[1]), BCD_TO_NUM(in[0]));
  *t = (*t & SMPTE_SPARE_MASK) | fields;
}
