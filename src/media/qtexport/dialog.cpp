// The movie exporter's settings dialog: video codec, depth, quality, frame
// rate, key frames and size; sound format, sample size, channels and rate.
// The video part is off for a movie without a video track, the sound part
// for one without a sound track. A value the menus lack (settings of another
// writer) is shown as an extra item and kept.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/res/res.h"
#include "gui/dlg/dlg.h"
#include "gui/element/element.h"
#include "gui/menu/menu.h"
#include "gui/popup/popup.h"
#include "gui/slider/slider.h"
#include "gui/tn/tn.h"
#include "gui/wind/wind.h"
#include "media/qtexport/qtexport_internal.h"

namespace {

constexpr i16 kTexts = i16(kQT_EXPORT_DIALOG);
enum : u16 {
  kOK = 1, kCancel = 2, kVideoTitle = 3, kCodec = 4, kDepth = 5, kQuality = 6, kQualityName = 7, kRate = 8,
  kKeyFrames = 9, kWidth = 10, kHeight = 11, kSoundTitle = 12, kFormat = 13, kBits = 14, kChannels = 15,
  kSampleRate = 16,
};
// Strings of the list: 1 "Video", 2 "Sound", 3 the quality slider's title,
// 4-9 the quality steps, 10-12 the field labels, 13-16 the texts of values
// the menus lack.
enum : i16 { kStrVideo = 1, kStrSound = 2, kStrQuality = 3, kStrQualityFirst = 4, kStrKeyFrames = 10,
             kStrWidth = 11, kStrHeight = 12, kStrOtherCodec = 13, kStrOtherBits = 14, kStrOtherChannels = 15,
             kStrOtherRate = 16 };

// The codecs, in the order of menu 4731. Depth bits: 1 8, 2 16, 4 24, 8 32.
// A fixed raster carries its size and time mode; 0 leaves them free.
struct CodecRow {
  OSTYPE codec;
  u8 depths;
  u16 width, height;
  u32 timeMode;
};
constexpr u8 k24 = 4;
const CodecRow kCodecs[] = {
    {FOURCC("dvc "), k24, 720, 480, 3},  {FOURCC("dvcp"), k24, 720, 576, 1}, {FOURCC("dvpp"), k24, 720, 576, 1},
    {FOURCC("dv5n"), k24, 720, 480, 3},  {FOURCC("dv5p"), k24, 720, 576, 1}, {FOURCC("mx5p"), k24, 720, 576, 1},
    {FOURCC("mx4p"), k24, 720, 576, 1},  {FOURCC("mx3p"), k24, 720, 576, 1}, {FOURCC("mx5n"), k24, 720, 486, 3},
    {FOURCC("mx4n"), k24, 720, 486, 3},  {FOURCC("mx3n"), k24, 720, 486, 3}, {FOURCC("apco"), k24, 0, 0, 0},
    {FOURCC("apcs"), k24, 0, 0, 0},      {FOURCC("apcn"), k24, 0, 0, 0},     {FOURCC("apch"), k24, 0, 0, 0},
    {FOURCC("ap4h"), k24 | 8, 0, 0, 0},  {FOURCC("avc1"), k24, 0, 0, 0},     {FOURCC("jpeg"), k24, 0, 0, 0},
    {FOURCC("rle "), 2 | k24 | 8, 0, 0, 0}, {FOURCC("raw "), 2 | k24 | 8, 0, 0, 0},
};
const u32 kDepths[] = {8, 16, 24, 32};
// Spatial quality of the slider's steps.
const u32 kQualities[] = {0x000, 0x100, 0x200, 0x300, 0x3FF, 0x400};
// Frame rates by time mode, 0 the source's rate; menu 4733.
const u32 kRateModes[] = {0, 8, 4, 1, 3, 2, 7, 5, 6};
const u32 kFormats[] = {FOURCC("twos"), FOURCC("sowt"), FOURCC("in24"), FOURCC("fl32"), FOURCC("ima4"),
                        FOURCC("ulaw"), FOURCC("alaw"), FOURCC("mp4a")};
const u32 kBitsValues[] = {8, 16, 24, 32};
const u32 kChannelValues[] = {1, 2, 4, 6, 8};
const u32 kSampleRates[] = {DEF_RATE_32K, DEF_RATE_44K1, DEF_RATE_48K, DEF_RATE_96K};

// A popup over a list of values: item k stands for values[k - 1]; a value
// the list lacks is added as a last item of its own.
struct Choice {
  N_Popup popup{};
  std::vector<u32> values;

  void Init(ZKWIND* w, u16 index, const u32* table, size_t count) {
    values.assign(table, table + count);
    N_PU_INIT(&popup, i16(kQT_EXPORT_DIALOG + index), w, index, 0);
  }
  // Shows a value; one the list lacks becomes an item titled text (none
  // with a null text).
  void Show(u32 value, const u8* text) {
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i] == value) return N_PU_SETVAL(&popup, u16(i + 1));
    if (!popup.menu || !text) return;
    ZK_MENU_APPEND_ITEM(popup.menu, text, 0, 0);
    values.push_back(value);
    N_PU_MENU_CHANGED(&popup, 0);
    N_PU_SETVAL(&popup, u16(values.size()));
  }
  u32 Value() const {
    const u16 k = N_PU_GETVAL(&popup);
    return (k >= 1 && k <= values.size()) ? values[k - 1] : values.empty() ? 0 : values[0];
  }
};

struct State {
  QT_EXPORT_SETTINGS* settings;
  const QT_EXPORT_MOVIE* movie;
  u8 created = 0;
  u32 otherRate = 0;  // a stored rate of no time mode, kept unless another is chosen
  Choice codec, depth, rate, format, bits, channels, sampleRate;
  N_TextField keyFrames{}, width{}, height{};
};

// The text of a value the menus lack: the list's template with the value in
// place of its '#'.
void Other(i16 index, const char* value, u8* out) {
  const u8* t = GETRESSTR(kTexts, index);
  std::string pattern(reinterpret_cast<const char*>(t + 1), t[0]);
  char text[256];
  const size_t at = pattern.find('#');
  if (at == std::string::npos) pattern += ' ', pattern += value;
  else pattern.replace(at, 1, value);
  std::snprintf(text, sizeof text, "%s", pattern.c_str());
  const size_t n = std::strlen(text) > 255 ? 255 : std::strlen(text);
  out[0] = u8(n);
  std::memcpy(out + 1, text, n);
}
void OtherNumber(i16 index, u32 value, u8* out) {
  char v[16];
  std::snprintf(v, sizeof v, "%u", value);
  Other(index, v, out);
}
void OtherCode(i16 index, OSTYPE code, u8* out) {
  char v[8] = {'\'', char(code >> 24), char(code >> 16), char(code >> 8), char(code), '\'', 0};
  for (int i = 1; i < 5; ++i)
    if (u8(v[i]) < 0x20) v[i] = '?';
  Other(index, v, out);
}

const CodecRow* CodecOf(OSTYPE codec) {
  for (const CodecRow& r : kCodecs)
    if (r.codec == codec) return &r;
  return nullptr;
}

u16 QualityStep(u32 quality) {
  u16 best = 0;
  for (u16 i = 0; i < 6; ++i)
    if (kQualities[i] <= quality) best = i;
  return best;
}

void ShowQualityName(ZKWIND* w) {
  _ZK_ELEMENT_SETTEXT(w, kQualityName, GETRESSTR(kTexts, i16(kStrQualityFirst + ZK_ELEMENT_GETVAL(w, kQuality))));
}

// The chosen codec's limits: its depths, and for a fixed raster its size and
// rate, which the fields then show and the user cannot change.
void ApplyCodec(ZKWIND* w, State* s, u8 videoOn) {
  const CodecRow* row = CodecOf(s->codec.Value());
  const u8 depths = row ? row->depths : 0xF;
  for (u16 i = 0; i < 4; ++i) ZK_MENU_SET_ITEM_ENABLE(s->depth.popup.menu, u16(i + 1), (depths >> i) & 1);
  const u32 depth = s->depth.Value();
  for (u16 i = 0; i < 4; ++i)
    if (kDepths[i] == depth && !((depths >> i) & 1)) s->depth.Show(24, nullptr);
  const bool fixed = row && row->width;
  if (fixed) {
    N_TN_SETVAL(&s->width, row->width);
    N_TN_SETVAL(&s->height, row->height);
    s->rate.Show(row->timeMode, nullptr);
  }
  ZK_ELEMENT_SETSTATE(w, kWidth, videoOn && !fixed);
  ZK_ELEMENT_SETSTATE(w, kHeight, videoOn && !fixed);
  ZK_ELEMENT_SETSTATE(w, kRate, videoOn && !fixed);
}

void Create(ZKWIND* w, State* s) {
  const QT_EXPORT_SETTINGS& st = *s->settings;
  const QT_EXPORT_TRACK* video = QT_EXPORT_MOVIE_TRACK(s->movie, FOURCC("vide"));
  const QT_EXPORT_TRACK* sound = QT_EXPORT_MOVIE_TRACK(s->movie, FOURCC("soun"));
  u8 text[256];
  _ZK_ELEMENT_SETTEXT(w, kVideoTitle, GETRESSTR(kTexts, kStrVideo));
  _ZK_ELEMENT_SETTEXT(w, kSoundTitle, GETRESSTR(kTexts, kStrSound));

  u32 codecs[sizeof kCodecs / sizeof kCodecs[0]];
  for (size_t i = 0; i < sizeof kCodecs / sizeof kCodecs[0]; ++i) codecs[i] = kCodecs[i].codec;
  s->codec.Init(w, kCodec, codecs, sizeof kCodecs / sizeof kCodecs[0]);
  OtherCode(kStrOtherCodec, st.codec, text);
  s->codec.Show(st.codec, text);
  s->depth.Init(w, kDepth, kDepths, 4);
  OtherNumber(kStrOtherBits, st.depth, text);
  s->depth.Show(st.depth, text);
  N_SL_INIT(nullptr, w, GETRESSTR(kTexts, kStrQuality), kQuality, N_SL_KIND_HSLIDER, 5, 0, nullptr);
  ZK_ELEMENT_SETVAL(w, kQuality, QualityStep(st.spatialQuality));
  ShowQualityName(w);

  s->rate.Init(w, kRate, kRateModes, sizeof kRateModes / sizeof kRateModes[0]);
  u32 mode = 0;
  if (!ZK_QT_TIMEMODE_OF_RATE(st.frameRate, &mode)) s->otherRate = st.frameRate;
  s->rate.Show(mode, nullptr);

  N_TN_INIT_STR(&s->keyFrames, w, kKeyFrames, kTexts, kStrKeyFrames, N_TN_INTEGER, N_TN_SINGLE_LINE, nullptr,
                nullptr, 0, 0, 100000);
  N_TN_SETVAL(&s->keyFrames, st.keyFrameRate);
  N_TN_INIT_STR(&s->width, w, kWidth, kTexts, kStrWidth, N_TN_INTEGER, N_TN_SINGLE_LINE, nullptr, nullptr, 0, 0,
                8192);
  N_TN_INIT_STR(&s->height, w, kHeight, kTexts, kStrHeight, N_TN_INTEGER, N_TN_SINGLE_LINE, nullptr, nullptr, 0,
                0, 8192);
  // No size of its own: the source's.
  N_TN_SETVAL(&s->width, st.width ? st.width : video ? video->width : 0);
  N_TN_SETVAL(&s->height, st.height ? st.height : video ? video->height : 0);

  s->format.Init(w, kFormat, kFormats, sizeof kFormats / sizeof kFormats[0]);
  OtherCode(kStrOtherCodec, st.soundFormat, text);
  s->format.Show(st.soundFormat, text);
  s->bits.Init(w, kBits, kBitsValues, 4);
  OtherNumber(kStrOtherBits, st.sampleSize, text);
  s->bits.Show(st.sampleSize, text);
  s->channels.Init(w, kChannels, kChannelValues, 5);
  OtherNumber(kStrOtherChannels, st.channels, text);
  s->channels.Show(st.channels, text);
  s->sampleRate.Init(w, kSampleRate, kSampleRates, 4);
  OtherNumber(kStrOtherRate, st.sampleRate >> 16, text);
  s->sampleRate.Show(st.sampleRate, text);

  const u8 videoOn = video ? 1 : 0, soundOn = sound ? 1 : 0;
  for (u16 i : {kCodec, kDepth, kQuality, kKeyFrames}) ZK_ELEMENT_SETSTATE(w, i, videoOn);
  for (u16 i : {kFormat, kBits, kChannels, kSampleRate}) ZK_ELEMENT_SETSTATE(w, i, soundOn);
  ApplyCodec(w, s, videoOn);
  for (u16 i : {kCodec, kDepth, kQuality, kRate, kKeyFrames, kWidth, kHeight, kFormat, kBits, kChannels, kSampleRate})
    ZK_WIND_ADD_FOCUS(w, i16(i));
}

f64 Value(N_TextField* f) {
  _N_TN_TEXTTOVAL(f);
  return f->value;
}

void Confirm(ZKWIND* w, State* s) {
  QT_EXPORT_SETTINGS& st = *s->settings;
  st.codec = s->codec.Value();
  st.depth = u16(s->depth.Value());
  st.spatialQuality = kQualities[ZK_ELEMENT_GETVAL(w, kQuality) % 6];
  const u32 mode = s->rate.Value();
  st.frameRate = (mode == 0 && s->otherRate) ? s->otherRate : ZK_QT_RATE_OF_TIMEMODE(mode);
  st.keyFrameRate = u32(Value(&s->keyFrames));
  st.width = u32(Value(&s->width));
  st.height = u32(Value(&s->height));
  st.soundFormat = s->format.Value();
  st.sampleSize = u16(s->bits.Value());
  st.channels = u16(s->channels.Value());
  st.sampleRate = s->sampleRate.Value();
}

u32 Hook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t user) {
  auto* s = reinterpret_cast<State*>(user);
  switch (message) {
    case ZK_WMSG_CREATE:
      s->created = 1;
      Create(w, s);
      return 0;
    case ZK_WMSG_VALUE_CHANGED:
      if (index == kCodec) ApplyCodec(w, s, QT_EXPORT_MOVIE_TRACK(s->movie, FOURCC("vide")) ? 1 : 0);
      if (index == kQuality) ShowQualityName(w);
      if (index == kRate) s->otherRate = 0;
      break;
    case ZK_WMSG_HIT:
      if (index == kOK) {
        Confirm(w, s);
        ZK_DLG_DONE(w, 1);
        return 0;
      }
      if (index == kCancel) {
        ZK_DLG_DONE(w, 2);
        return 0;
      }
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

}  // namespace

i32 _QT_EXPORT_DIALOG(QT_EXPORT_SETTINGS* settings, const QT_EXPORT_MOVIE* movie, u8* canceled) {
  *canceled = 1;
  QT_EXPORT_MOVIE none;
  State s;
  QT_EXPORT_SETTINGS edited = *settings;
  s.settings = &edited;
  s.movie = movie ? movie : &none;
  const u8 result = ZK_DLG_DO(kQT_EXPORT_DIALOG, ZK_DLG_VIEW_FLAG, Hook, reinterpret_cast<uintptr_t>(&s));
  if (!s.created) return -1;
  if (result == 1) {
    *settings = edited;
    *canceled = 0;
  }
  return 0;
}
