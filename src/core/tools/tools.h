// Small services used throughout the system: byte-order swaps between the
// big-endian file and wire formats and this little-endian host, packed BCD
// for device protocols, 16.16 fixed point for platform media values, the
// process-wide unique-id counter, a callback-driven quicksort, binary searches
// over row arrays, and bit helpers.
//
// The swaps, BCD and fixed-point conversions are pure and may be called from
// any thread; GET_UID belongs to the main thread.
#pragma once

#include <cstring>

#include "core/base/base.h"

// ---- Byte order (each swap is its own inverse) --------------------------------------

// The two bytes exchanged, sign-extended.
constexpr i16 M2I_S(u16 v) { return i16(u16((v << 8) | (v >> 8))); }
// The four bytes reversed.
constexpr u32 M2I_L(u32 v) { return __builtin_bswap32(v); }
// The eight bytes reversed.
constexpr u64 M2I_LL(u64 v) { return __builtin_bswap64(v); }
// Reverses the four bytes of the float in place.
inline void M2I_F(f32* v) {
  u32 bits;
  std::memcpy(&bits, v, 4);
  bits = __builtin_bswap32(bits);
  std::memcpy(v, &bits, 4);
}

// ---- Packed BCD: one decimal digit per 4 bits, most significant first --------------

u8 BCD2DEC_C(u8 bcd);     // 2 digits -> 0..99
u8 DEC2BCD_C(u8 value);   // 0..99 (taken modulo 100)
u16 BCD2DEC_S(u16 bcd);   // 4 digits -> 0..9999
u16 DEC2BCD_S(u16 value); // 0..9999 (taken modulo 10^4)
u32 BCD2DEC_L(u32 bcd);   // 8 digits
u32 DEC2BCD_L(u32 value); // the value modulo 10^8

// ---- Fixed point: 16.16, integer part in the high half ------------------------------
// Both directions scale the fraction by 65535 (not 65536). A negative value is
// the two's complement of its magnitude, so the high half reads as signed and
// a fixed value survives FIXED_TO_FLOAT then FLOAT_TO_FIXED (while |x| < 256,
// where a float still resolves every fraction step; a low half of 65535 reads
// as the next whole number). |x| stays below 32768.

f32 FIXED_TO_FLOAT(i32 fixed);
// Integer part of |x| in the high half, the fraction times 65535 truncated in
// the low half, negated for a negative x.
i32 FLOAT_TO_FIXED(f32 x);

// ---- Unique ids -------------------------------------------------------------------------

// The next id to hand out.
extern u32 gUID;
// Returns gUID and raises it by one. Once the core has started, the raised
// counter is stored as the preference "Last UniqueID" (4 bytes, host order,
// in the settings sub-folder of `ap`) when 5 seconds of framework time have
// passed since the last store, so a restart goes on from there.
u32 GET_UID();
// At framework start: the counter becomes the framework time in seconds
// since 1904, or the stored "Last UniqueID" when there is one other than 0.
void _INIT_TOOLS();
// At framework end: stores the counter once more.
void _EXIT_TOOLS();

// ---- Sorting and searching --------------------------------------------------------------

using QSORT_COMPARE = i16 (*)(i32 i, i32 j, void* data);
using QSORT_SWAP = void (*)(i32 i, i32 j, void* data);
// Sorts the items first..end-1 in place through the callbacks; nothing when
// end <= 1 or end - 1 <= first. Equal items are never swapped with each other.
void QSORT(i32 first, i32 end, QSORT_COMPARE compare, QSORT_SWAP swap, void* data);

using BSEARCH_COMPARE = i16 (*)(const void* key, const void* row);
using BSEARCH_COMPARE_EX = i16 (*)(const void* key, const void* row, void* a, void* b);
// Binary search of a sorted row array (a pointer block of rowSize rows).
// *index is in: the lowest row to consider; out: the FIRST matching row (result
// 1), or the position the key would take (result 0).
u8 BSEARCH(const void* key, u32* index, const void* rows, u32 rowSize, BSEARCH_COMPARE compare);
// The same with two values passed through to the callback and an explicit
// count (0: the row array's own count), so that plain arrays can be searched.
u8 BSEARCH_EXEXTENDED(const void* key, u32* index, const void* rows, u32 rowSize, BSEARCH_COMPARE_EX compare,
                      void* a, void* b, u32 count);

// ---- Bits -------------------------------------------------------------------------------------

// The bit's value within the byte (non-zero when set, not 0/1).
u8 BB_GETBIT(u8 byte, u8 bit);
// Sets the bit of the 16-bit value.
void BB_SETBIT(u16* value, u8 bit);
// Bits first..last of the value, shifted down to bit 0.
u16 BB_GETBITFIELDVALUE(u16 value, u8 first, u8 last);

// ---- User input (main thread) -------------------------------------------------------

// The system alert sound (the duration in ticks is the caller's wish). The
// host has no alert sound of its own: each beep is counted (tests read it).
extern u32 gSYS_BEEP_COUNT;
void SYS_BEEP(u16 duration);
// Blocks for 2 * n ticks of 1/60 s (n frames of 1/30 s).
void WAIT_FRAMES(u32 n);
// Discards pending mouse-down, mouse-up, key-down, key-up and auto-key
// events.
void FLUSH_EVENTS();
// With the button down: waits for its release, a second press and its
// release, all within the double-click time from now: 1 for a double
// click, else 0, and pending clicks and keys are discarded. A mouse that
// moves more than 3 pixels while the button is still held first is a drag:
// 0 at once, with its events left queued.
u8 WAIT_DBLCLICK();
// 1 when the modifier is held: 0 option, 1 command, 2 control, 3 shift,
// 4 caps lock; 0 for other n.
u8 TEST_KEYMODIFIER(u16 n);
// Plays the 'snd ' resource with that id through the sound procedure of the
// upward table (ZK_CORE_SET_SOUND_PROC) and releases the resource; nothing
// when it is missing or no sound procedure is set.
void PLAY_SND(i16 id);
