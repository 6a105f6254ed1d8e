// Appearance and behaviour: defaults, presets, the old-record conversion and
// the application to `ap` and the idle timer.
#include "gui/apbe/apbe.h"

#include <cstring>

#include "core/log/log.h"
#include "core/mac/mac.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "core/time/time.h"
#include "gui/fonts/fonts.h"
#include "gui/pen/pen.h"

namespace {

// Fills the two settings records, with defaults, preset colours or values taken from the older
// byte layout, and carries finished records into `ap`, the timebase, the log setup and the idle
// timer. Filling and applying are separate steps: a preset or conversion changes just the record,
// and nothing reaches `ap` until the matching apply function runs. The core calls in through a
// table of function pointers, which ZK_APBE_INSTALL extends with the entries of this module.
// Within the appearance step later assignments replace earlier ones, so the order of its lines
// matters.
constexpr RGBColor kWhite{0xFFFF, 0xFFFF, 0xFFFF};

// Copies a length-prefixed name into a 64-byte field or `ap`, its length
// clamped to 63: a stored record may carry any length byte.
void copy_name(u8* dst, const u8* src) {
  // A length byte of 200 becomes 63, so with the length byte itself at most 64 bytes are written.
  // In the old record this also keeps the read inside the name's own 64 bytes.
  u8 n = src[0] > 63 ? 63 : src[0];
  dst[0] = n;
  std::memcpy(dst + 1, src + 1, n);
}

void set_name(u8* field, const char* name) { copy_name(field, PStr(name)); }

// A font counts as installed when the font layer finds a font whose name
// compares equal to it.
bool font_installed(const char* name) {
  // A non-null entry is not enough: its name is compared with the wanted one before the font
  // counts as found.
  ZK_FONT_ENTRY* e = ZK_FONTS_FIND_BY_NAME(PStr(name), nullptr);
  return e && STR_COMPARE(e->name, PStr(name)) == 0;
}

// Clears as well as sets, so a converted bit replaces the default either way: word 6 with bit 1
// off becomes 4, and bit 2 is untouched.
void set_bit(u32& word, u32 bit, bool on) {
  if (on) word |= (1u << bit);
  else word &= ~(1u << bit);
}

// `flags` counts only with setFlags, and `selection` only without systemSelection; otherwise the
// row's value is ignored.
struct Preset {
  u16 scheme;
  bool setFlags;
  u32 flags;
  RGBColor text, listBack;
  bool systemSelection;
  RGBColor selection, base, editField, helpTag, scheme2;
};

// Row n - 1 holds preset n. Rows for presets 1 to 6 take the system selection colour, the rest
// bring their own; presets 8 to 10 also replace the flags. After the selection the colours run
// base, editField, helpTag, scheme2, in the order of the struct.
const Preset kPresets[10] = {
    {1, false, 0, {0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF}, true, {}, {0xFFFF, 0xFFFF, 0xFFFF},
     {0xFFFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF, 0xCECE}, {0xFFFF, 0xFFFF, 0xFFFF}},
    {1, false, 0, {0xD9FB, 0xD766, 0x3F9D}, {0x61A8, 0x61A8, 0x61A8}, true, {}, {0x4E20, 0x4E20, 0x4E20},
     {0x46A8, 0x4773, 0x75C2}, {0x46A8, 0x4773, 0x75C2}, {0xFFFF, 0xFFFF, 0xFFFF}},
    {1, false, 0, {0, 0, 0}, {0xE3E3, 0xD5D5, 0x9999}, true, {}, {0xD9D9, 0xC497, 0x7171},
     {0xD9D9, 0xC497, 0x7171}, {0xFFFF, 0xFFFF, 0xCECE}, {0xFFFF, 0xFFFF, 0xFFFF}},
    {5, false, 0, {0, 0, 0}, {0xC728, 0xCCB0, 0xFFFF}, true, {}, {0xFFFF, 0xF4D7, 0xA2D0},
     {0xFFFF, 0xF4D7, 0xA2D0}, {0xFFFF, 0xFFFF, 0xCECE}, {0xFFFF, 0xFFFF, 0xFFFF}},
    {6, false, 0, {0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF}, true, {}, {0xFFFF, 0xFFFF, 0xFFFF},
     {0xFFFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF, 0xCECE}, {0xFFFF, 0xFFFF, 0xFFFF}},
    {2, false, 0, {0xD9FB, 0xD766, 0x3F9D}, {0x61A8, 0x61A8, 0x61A8}, true, {}, {0x4E20, 0x4E20, 0x4E20},
     {0x46A8, 0x4773, 0x75C2}, {0x46A8, 0x4773, 0x75C2}, {0x51EB, 0x31F9, 0x374D}},
    {2, false, 0, {0x3333, 0, 0}, {0x8080, 0x5E5E, 0x5E5E}, false, {0xFFFF, 0xF4F4, 0xAAAA},
     {0xA8A8, 0xF4F4, 0xE3E3}, {0xB5B5, 0xE8E8, 0xDCDC}, {0xBCBC, 0xA5A5, 0xA5A5}, {0x9494, 0xADAD, 0xBABA}},
    {1, true, 0x10, {0, 0, 0}, {0xE67D, 0xEF45, 0xFE6F}, false, {0xF82F, 0xB4C0, 0x0346},
     {0xB5C2, 0xD1EB, 0xFFFF}, {0xE67D, 0xEF45, 0xFE6F}, {0xEE13, 0xDFA1, 0x7247}, {0xFFFF, 0xFFFF, 0xFFFF}},
    {1, true, 0x30, {0xB38B, 0xB38B, 0xB38B}, {0x56E0, 0x56E0, 0x56E0}, false, {0xE30A, 0xDCB9, 0x9481},
     {0x5DD4, 0x5DD4, 0x5DD4}, {0x39EB, 0x39EB, 0x39EB}, {0xCCDD, 0xC968, 0xAA76}, {0xFFFF, 0xFFFF, 0xFFFF}},
    {1, true, 0x40000021, {0, 0, 0}, {0x56E0, 0x56E0, 0x56E0}, false, {0, 0, 0}, {0xB0B0, 0xB4B4, 0xBABA},
     {0xC1C1, 0xC3C3, 0xC6C6}, {0xCCDD, 0xC968, 0xAA76}, {0, 0, 0}},
};

// memcpy because fields of the old record need not be aligned: its 32-bit flag word starts at
// offset 18. The bytes are taken in host order.
u16 rd16(const u8* p) { u16 v; std::memcpy(&v, p, 2); return v; }
i32 rd32(const u8* p) { i32 v; std::memcpy(&v, p, 4); return v; }
RGBColor rdrgb(const u8* p) { return RGBColor{rd16(p), rd16(p + 2), rd16(p + 4)}; }

}  // namespace

void ZK_APBE_APPE_DEFAULT(ZK_APBE_APPE* a) {
  if (!a) return;
  // Clears the reserved bytes and the unused tails of the names too, since the record is stored
  // byte for byte.
  std::memset(a, 0, sizeof(*a));
  a->flags = 1;
  a->scheme = 1;
  // Indexed like fontNames: slot 1 gets 12 points with Osaka or Chicago, slot 2 gets 9 with
  // Monaco.
  const u16 sizes[5] = {9, 12, 9, 9, 12};
  std::memcpy(a->fontSizes, sizes, sizeof(sizes));
  set_name(a->fontNames[0], "Geneva");
  set_name(a->fontNames[1], font_installed("Osaka") ? "Osaka" : "Chicago");
  set_name(a->fontNames[2], "Monaco");
  set_name(a->fontNames[3], font_installed("Verdana") ? "Verdana" : "Geneva");
  set_name(a->fontNames[4], "Helvetica");
  a->text = RGBColor{0, 0, 0};
  a->listBack = kWhite;
  // Fetched now so the record holds a usable colour, but with flags bit 0 set the apply step
  // fetches it again for its slot.
  _GDI_GET_SYS_HILITE_COLOR(&a->selection);
  a->base = kWhite;
  a->editField = kWhite;
  a->helpTag = RGBColor{0xFFFF, 0xFFFF, 0xCECE};
  a->scheme2Content = kWhite;
  // Last, so the hook sees a complete record and its changes are not overwritten.
  ZK_CORE_APP_HOOK(13, reinterpret_cast<uintptr_t>(a));
}

void ZK_APBE_BEHA_DEFAULT(ZK_APBE_BEHA* b) {
  if (!b) return;
  std::memset(b, 0, sizeof(*b));
  b->generalFlags = 1;
  // 6 sets bits 1 and 2: hide floaters in the background and restore window positions.
  b->windowFlags = 6;
  b->controlFlags = 2;
  b->fileFlags = 2;
  b->logFlags = 4;
  b->beamSync = 1;
  b->popup2021 = 4;
  b->timebase = 1;
  // Gives v = 101 - 86 = 15, so 225 firings a second while there is no burst.
  b->idleSpeed = 86;
  // Must come before the hook, which could otherwise not adjust the log settings.
  _ZK_APBE_LOG_DEFAULT(b);
  ZK_CORE_APP_HOOK(14, reinterpret_cast<uintptr_t>(b));
}

void _ZK_APBE_LOG_DEFAULT(ZK_APBE_BEHA* b) {
  if (!b) return;
  // The settings are copied as raw bytes into a plain byte array, so both sizes must agree.
  static_assert(sizeof(b->logSettings) == sizeof(ZK_LOG_SETTINGS));
  ZK_LOG_SETTINGS s;
  // Without a settings folder yet (before `ap` names it) the folder stays
  // empty; reading the stored records fills the defaults in again.
  ZK_LOG_SETTINGS_INIT(&s);
  // Empties the name first, because STR_ADD appends to what is there.
  s.name[0] = 0;
  STR_ADD(s.name, PStr("Main Log"));
  std::memcpy(s.indexName, s.name, sizeof s.name);
  s.newFilePerPeriod = 1;
  s.periodIndex = 6;  // every 24 hours
  s.deleteOld = 1;
  s.keepCode = 4;     // 7 days
  std::memcpy(b->logSettings, &s, sizeof s);
}

void ZK_APBE_PRESET(ZK_APBE_APPE* a, i16 preset) {
  if (!a || preset < 1 || preset > 10) return;
  // Presets count from 1 and rows from 0; the range check above keeps the index in 0 to 9.
  const Preset& p = kPresets[preset - 1];
  a->scheme = p.scheme;
  if (p.setFlags) a->flags = p.flags;
  a->text = p.text;
  a->listBack = p.listBack;
  if (p.systemSelection) _GDI_GET_SYS_HILITE_COLOR(&a->selection);
  else a->selection = p.selection;
  a->base = p.base;
  a->editField = p.editField;
  a->helpTag = p.helpTag;
  a->scheme2Content = p.scheme2;
}

// Old layout: three colours at 0, 6 and 12, a flag word at 18, numbers from 22, two 64-byte names
// at 30 and 94, then a byte at 158 and three numbers from 160 to the end at 166. Fields with no
// source there, such as editField, helpTag and the appearance flags, keep what the caller put in.
void _ZK_APBE_LOOK_CONVERT(const u8* L, ZK_APBE_APPE* a, ZK_APBE_BEHA* b) {
  if (!L || !a || !b) return;
  a->text = rdrgb(L + 0);
  a->listBack = rdrgb(L + 6);
  a->base = rdrgb(L + 12);
  // The sign is the top bit of the flag word. On this little-endian host that is bit 0x80 of
  // L[21], the byte the tests below also read.
  set_bit(b->windowFlags, 0, rd32(L + 18) < 0);
  set_bit(b->windowFlags, 4, L[20] & 0x80);
  set_bit(b->windowFlags, 3, L[21] & 0x04);
  set_bit(b->windowFlags, 1, L[21] & 0x20);
  set_bit(b->keyboardFlags, 1, L[21] & 0x40);
  set_bit(b->fileFlags, 1, L[21] & 0x01);
  b->popup2021 = rd16(L + 22);
  // The old record counts schemes from 0, the new one from 1.
  a->scheme = u16(rd16(L + 24) + 1);
  // The old record has two fonts: the first serves these four slots, the second slot 1 alone.
  for (int f : {0, 2, 3, 4}) {
    a->fontSizes[f] = rd16(L + 26);
    copy_name(a->fontNames[f], L + 30);
  }
  a->fontSizes[1] = rd16(L + 28);
  copy_name(a->fontNames[1], L + 94);
  set_bit(b->windowFlags, 5, L[158] != 0);
  b->timebase = rd16(L + 160);
  b->idleSpeed = rd16(L + 162);
  b->extraPasses = rd16(L + 164);
  _ZK_APBE_LOG_DEFAULT(b);
}

u32 ZK_APBE_IDLE_RATE(const ZK_APBE_BEHA* b) {
  if (!b) return 0;
  // 64 bits wide, because burst + 100 could wrap in 32 bits: 4294967295 would give 99.
  i64 v;
  if (b->idleSpeed == 0) v = 200;
  else if (b->burst != 0) v = i64(b->burst) + 100;
  else v = 101 - i64(b->idleSpeed);
  // Speed 101 and above would stop the idle timer, a large burst overflow
  // v x v: keep v in 1 to 200.
  if (v < 1) v = 1;
  if (v > 200) v = 200;
  return u32(v * v);
}

void ZK_APBE_BEHA_APPLY(ZK_APBE_BEHA* b) {
  if (!b) return;
  SMPTE_SET_FORMAT(b->timebase);
  ap.proportionalThumbs = (b->controlFlags & 1) ? 1 : 0;
  ap.idleSpeed = b->idleSpeed;
  ap.idleBurst = u16(b->burst);
  // The rate is worked out from the record itself, not from the copies just put into `ap`.
  _Mac_SetIdleResolution(ZK_APBE_IDLE_RATE(b));
  if (b->beamSync == 0) {
    // No beam-synchronised updates to turn off on this host; the message stays.
    ZK_CORE_MESSAGE(PStr("Beam Sync Disabled"), 0, nullptr, PStr("ZK"), 0, 1);
  }
}

void ZK_APBE_BEHA_APPLY_LOG(ZK_APBE_BEHA* b) {
  if (!b) return;
  // With the default flags of 4 this passes 1, and the file setup below gets 0.
  ZK_CORE_ERROR_WIND_SETUP((b->logFlags >> 2) & 1);
  ZK_CORE_ERROR_FILE_SETUP(b->logSettings, (b->logFlags >> 1) & 1);
}

// Derived shades and plain colours are filled in first, then the text, system selection and scheme
// cases overwrite single slots. Moving a case above the plain copies would lose its effect.
void ZK_APBE_APPE_APPLY(ZK_APBE_APPE* a) {
  if (!a) return;
  for (int i = 0; i < 5; ++i) {
    copy_name(ap.fontNames[i], a->fontNames[i]);
    ap.fontSizes[i] = a->fontSizes[i];
  }
  ap.colorScheme = a->scheme;
  RGBColor* slot = ap.colors;  // slot n is ap.colors[n - 1]
  GDI_FADE_RGB(&a->base, &slot[0], 33);
  GDI_FADE_RGB(&a->base, &slot[1], 86);
  GDI_FADE_RGB(&a->base, &slot[2], 93);
  GDI_FADE_RGB(&a->base, &slot[4], 73);
  GDI_FADE_RGB(&a->base, &slot[5], 86);
  GDI_FADE_RGB(&a->base, &slot[3], 61);
  slot[6] = a->listBack;
  slot[7] = a->text;
  slot[8] = a->base;
  slot[9] = a->selection;
  slot[10] = a->editField;
  slot[11] = a->editField;
  slot[12] = a->helpTag;
  // Dark text changes slot 11 and leaves slot 12 at the plain field colour; lighter text does the
  // reverse.
  if (GDI_RGB_LIGHTNESS(&a->text) <= 50) GDI_FADE_RGB(&a->editField, &slot[10], 150);
  else GDI_FADE_RGB(&a->editField, &slot[11], 50);
  // Replaces the selection copied above, so a record's own selection colour shows only while bit 0
  // is clear.
  if (a->flags & 1) _GDI_GET_SYS_HILITE_COLOR(&slot[9]);
  // The fallback changes `ap` alone; the record keeps scheme 5 or 6, so storing it does not lose
  // the choice.
  if (!SYSTEM85UP() && (ap.colorScheme == 5 || ap.colorScheme == 6)) ap.colorScheme = 1;
  // slot[4] is the button background. These schemes replace the shade faded from the base, and the
  // test uses the scheme after the fallback.
  if (ap.colorScheme == 2) slot[4] = a->scheme2Content;
  else if (ap.colorScheme == 3) slot[4] = RGBColor{0xAFFF, 0xAFFF, 0xAFFF};
  else if (ap.colorScheme == 4) slot[4] = kWhite;
  ap.styleFlags[0] = (a->flags >> 5) & 1;
  ap.styleFlags[1] = (a->flags >> 1) & 1;
  ap.styleFlags[2] = (a->flags >> 2) & 1;
  ap.drawThroughCG = (a->flags >> 30) & 1;
  // Bit 31 counts only together with bit 30: flags 0x80000000 leave both settings off.
  ap.transientFontMatching = ap.drawThroughCG ? u8((a->flags >> 31) & 1) : 0;
  // The view layer re-reads the colour slots into its pens (ZK_VIEW_CHANGE_COLORS).
}

void _ZK_APBE_INIT() {
  ap.appearanceManager = 0;  // no Appearance Manager, no theme thumb style here
}

// The table passes records as void pointers, so each lambda casts back to the real type; having no
// captures, they convert to plain function pointers. Other entries of the table stay as they are.
void ZK_APBE_FILL_GUI_PROCS(ZK_CORE_GUI_PROCS* p) {
  if (!p) return;
  p->appeDefault = [](void* a) { ZK_APBE_APPE_DEFAULT(static_cast<ZK_APBE_APPE*>(a)); };
  p->behaDefault = [](void* b) { ZK_APBE_BEHA_DEFAULT(static_cast<ZK_APBE_BEHA*>(b)); };
  p->apbeRead = [](void* a, void* b) { return ZK_APBE_READ(static_cast<ZK_APBE_APPE*>(a), static_cast<ZK_APBE_BEHA*>(b)); };
  p->apbeStore = [](void* a, void* b) { ZK_APBE_STORE(static_cast<ZK_APBE_APPE*>(a), static_cast<ZK_APBE_BEHA*>(b)); };
  p->appeApply = [](void* a) { ZK_APBE_APPE_APPLY(static_cast<ZK_APBE_APPE*>(a)); };
  p->behaApply = [](void* b) { ZK_APBE_BEHA_APPLY(static_cast<ZK_APBE_BEHA*>(b)); };
  p->behaApplyLog = [](void* b) { ZK_APBE_BEHA_APPLY_LOG(static_cast<ZK_APBE_BEHA*>(b)); };
}

void ZK_APBE_INSTALL() {
  // Starts from a copy of the current table so that entries filled by other modules survive when
  // it is set as a whole.
  ZK_CORE_GUI_PROCS p = gZK_GUI;
  ZK_APBE_FILL_GUI_PROCS(&p);
  ZK_CORE_SET_GUI(&p);
}
