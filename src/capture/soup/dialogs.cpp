// The "Soup Settings" dialog with its two preset trees, and the ingest and
// playout preset editors with their track lists.
#include "capture/soup/dialogs.h"

#include <cstring>

#include "capture/kona/kona.h"
#include "capture/tspl/tspl.h"
#include "core/core/core.h"
#include "core/str/str.h"
#include "core/time/time.h"
#include "gui/dlg/dlg.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/menu/menu.h"
#include "gui/popup/popup.h"
#include "gui/stddlg/stddlg.h"
#include "gui/tn/tn.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "media/qtexport/qtexport.h"

namespace {

// Mask tested against the modifier key word. Holding the key lifts the timebase filter on profiles
// and makes the settings command start from empty settings.
constexpr u32 kModOption = 2;
bool Option() { return (ZK_CORE_GET_MODKEYS() & kModOption) != 0; }

// Marks the preset lists as changed. It may be called while gSOUP is null, in which case there is
// nothing to mark.
void Changed() {
  if (gSOUP) gSOUP->presetsChanged = 1;
}

// Names here are length-prefixed: p[0] holds the byte count and the characters start at p + 1, so
// the result does not depend on a terminating zero.
std::string Text(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Turns a placeholder element into a titled group box.
void Group(ZKWIND* w, u16 index, const char* title) {
  Rect r{};
  if (ZK_ELEMENT_GETPOS(w, index, &r)) ZK_ELEMENT_ADD(w, ZK_ELEM_GROUP_BOX, index, &r, 0, PStr(title), 0);
}

// Builds a single-line text field on the element, with min and max as its limits, and enters it in
// the window's focus list. The field may come back null, so the unit is set only on a real one;
// FieldOf finds the same field again when OK is handled.
N_TextField* Field(ZKWIND* w, u16 index, const char* label, u16 kind, f64 min, f64 max, const char* unit = nullptr) {
  N_TextField* f = N_TN_INIT(nullptr, w, index, PStr(label), kind, N_TN_SINGLE_LINE, nullptr, nullptr, 0, min, max);
  if (f && unit) ZK_ELEMENT_SET_PROPERTY(w, index, 46, const_cast<u8*>(static_cast<const u8*>(PStr(unit))));
  ZK_WIND_ADD_FOCUS(w, i16(index));
  return f;
}

// Converts the typed text into the field's number before reading it, since the value member alone
// need not match what stands in the field. A missing field counts as 0.
f64 Value(N_TextField* f) {
  if (!f) return 0;
  _N_TN_TEXTTOVAL(f);
  return f->value;
}

N_TextField* FieldOf(ZKWIND* w, u16 index) { return N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, index)); }

// A check box per bit of a word.
struct Box {
  u16 element;
  u32 bit;
};

void ShowBoxes(ZKWIND* w, const Box* boxes, size_t n, u32 word) {
  for (size_t i = 0; i < n; ++i) ZK_ELEMENT_SETVAL(w, boxes[i].element, (word & boxes[i].bit) ? 1 : 0);
}
// Changes only the bits that have a box and keeps the others of `word`. With boxes for 0x10 (off)
// and 0x20 (on), 0x4010 becomes 0x4020. A caller that wants the other bits gone passes a word
// without them.
u32 ReadBoxes(ZKWIND* w, const Box* boxes, size_t n, u32 word) {
  for (size_t i = 0; i < n; ++i) {
    if (ZK_ELEMENT_GETVAL(w, boxes[i].element)) word |= boxes[i].bit;
    else word &= ~boxes[i].bit;
  }
  return word;
}

// The name of a field of the dialog, cut to `max`, into a zero-filled
// length-prefixed field of `size` bytes.
void ReadName(ZKWIND* w, u16 index, u8* field, size_t size, u16 max) {
  // The buffer has room for the longest length-prefixed string, one length byte plus 255
  // characters. The length is cut to `max` before the copy, so `size` must be at least max + 1.
  // Clearing the target first leaves no remains of a longer old name behind the new one.
  u8 text[256] = {0};
  if (N_TextField* f = FieldOf(w, index)) N_TN_GETTEXTMAX(f, text, max);
  if (text[0] > max) text[0] = u8(max);
  std::memset(field, 0, size);
  std::memcpy(field, text, text[0] + 1u);
}

// A popup whose items stand for values: shows the item of the stored value,
// item 1 for any other.
N_Popup* PopupOf(ZKWIND* w, u16 element) {
  // The type is checked before the cast because hookRef is read as an N_Popup, which holds only
  // for popup elements. Any other or missing element gives null.
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, element);
  return e && e->type == ZK_ELEM_POPUP ? reinterpret_cast<N_Popup*>(e->hookRef) : nullptr;
}
// Items count from 1 while the table counts from 0, so values[i] belongs to item i + 1. In
// kVideoEssences, 0x2000 stands at index 2 and shows item 3. The order of a table must therefore
// follow the order of its menu.
void ShowPopup(ZKWIND* w, u16 element, i16 menu, const u32* values, u16 count, u32 value) {
  N_Popup* p = N_PU_INIT(nullptr, menu, w, element, 0);
  u16 item = 1;
  for (u16 i = 0; i < count; ++i)
    if (values[i] == value) {
      item = u16(i + 1);
      break;
    }
  if (p) N_PU_SETVAL(p, item);
}
u16 PopupItem(ZKWIND* w, u16 element) { return N_PU_GETVAL(PopupOf(w, element)); }

}  // namespace

// ==== Profile filter ===================================================================

u8 _SOUP_PREFS_PRESET_FILTER_MODE(u32 timebase) {
  // With the Option key held, profiles of any timebase pass.
  if (Option()) return 1;
  const u32 house = SMPTE_GET_FORMAT();
  // Formats 1 and 7 accept each other's profiles, and so do 3 and 5; any other house format needs
  // an exact match. House format 7 accepts timebase 1, while house format 2 rejects it.
  if (house == 1 || house == 7) return timebase == 1 || timebase == 7;
  if (house == 3 || house == 5) return timebase == 3 || timebase == 5;
  return timebase == house;
}

// ==== Track cells ========================================================================

namespace {

bool IsPlayout(const _SOUP_PRESET_* p) { return p->flags & SOUP_PRESET_PLAYOUT; }

// The kind a track's channel is looked up with.
_SOUP_CHANNEL_* ChannelOf(const _SOUP_TRACK_CONFIG_& t) {
  // Null both for a track without a channel and when the lookup finds none, so callers must be
  // ready for null in either case.
  return SUID_IS_NONE(t.channel) ? nullptr : _SOUP_FIND_CHANNEL(t.channel, t.kind);
}

template <class T>
T* InList(T* list, SUID id) {
  // An unset id must not be searched for: profile lists hold separators whose id is also unset,
  // and the first of them would be taken for a match.
  if (SUID_IS_NONE(id)) return nullptr;
  for (T* x = list; x; x = x->next)
    if (x->id == id) return x;
  return nullptr;
}

// The numbers from `from` to `to`, both included, with single spaces between them: 1 and 4 give "1
// 2 3 4". If `to` is below `from` the text is empty, as with a profile of 0 channels.
std::string Numbers(u32 from, u32 to) {
  std::string s;
  for (u32 i = from; i <= to; ++i) s += (s.empty() ? "" : " ") + std::to_string(i);
  return s;
}

// Builds the label from the track's kind and its place in the list, so moving or deleting one
// track can rename others. `mode` matters only for audio tracks of ingest presets.
std::string TypeCell(const _SOUP_PRESET_* p, u32 row, u32 mode) {
  const _SOUP_TRACK_CONFIG_& t = p->tracks[row];
  if (IsPlayout(p)) {
    if (t.kind == SOUP_KIND_TIMECODE) return "Timecode";
    if (t.kind == SOUP_KIND_PLAYOUT) return row == 0 ? "Playout (Main)" : "Playout (Superimpose)";
    return "Off";
  }
  // The position among the tracks of the same kind.
  u32 n = 0;
  // Counts only the rows above, so the first track of a kind has n = 0. In a list of video, audio,
  // audio, the third row has n = 1 and reads "Audio 2".
  for (u32 i = 0; i < row; ++i)
    if (p->tracks[i].kind == t.kind) ++n;
  switch (t.kind) {
    case SOUP_KIND_TIMECODE: return "Timecode";
    case SOUP_KIND_VIDEO: return n == 0 ? "Video (Main)" : n == 1 ? "Video (Proxy)" : "Video " + std::to_string(n + 1);
    case SOUP_KIND_AUDIO: {
      std::string s = "Audio " + std::to_string(n + 1);
      const _SOUP_CHANNEL_* c = ChannelOf(t);
      const _SOUP_CHANNEL_PROFILE_* pr = c ? InList(c->profiles, t.profile) : nullptr;
      if (!pr) return s;
      // The list in brackets shows which channels of the profile the track takes. In pairs mode
      // the track with n = 1 takes 3 and 4; a channel the profile lacks is written as 0, so a
      // profile of 3 channels gives "3 0". Eight mode stops at channel 8, and with no mode bit the
      // full channel count is listed.
      const u32 channels = pr->audio.channels;
      std::string list;
      if (mode == SOUP_PRESET_AUDIO_SINGLE) list = std::to_string(n + 1);
      else if (mode == SOUP_PRESET_AUDIO_PAIRS)
        list = std::to_string(2 * n + 1 <= channels ? 2 * n + 1 : 0) + " " +
               std::to_string(2 * n + 2 <= channels ? 2 * n + 2 : 0);
      else if (mode == SOUP_PRESET_AUDIO_EIGHT) list = Numbers(1, channels < 8 ? channels : 8);
      else list = Numbers(1, channels);
      return s + " [" + list + "]";
    }
    case SOUP_KIND_VBI: return "VBI";
    case SOUP_KIND_MARKER: return "Marker";
    default: return "Off";
  }
}

}  // namespace

// Writes the cell's text to `out` and returns 1 if the cell is to be drawn dimmed. The text is
// cleared first, so a null preset, a row past the end or an unknown column leaves an empty,
// undimmed cell.
u8 _SOUP_PREFS_PRESET_CELL(const _SOUP_PRESET_* p, u32 row, u16 column, u32 mode, std::string* out) {
  out->clear();
  if (!p || row >= p->trackCount) return 0;
  const _SOUP_TRACK_CONFIG_& t = p->tracks[row];
  const _SOUP_CHANNEL_* c = ChannelOf(t);
  switch (column) {
    case SOUP_COL_TYPE: *out = TypeCell(p, row, mode); return 0;
    case SOUP_COL_CHANNEL:
      if (!c) {
        *out = "not selected";
        return 1;
      }
      *out = Text(c->name);
      // Playout cells also name the interface that drives the device. An apiKind other than these
      // three adds nothing to the channel name.
      if (IsPlayout(p)) {
        if (c->apiKind == SOUP_API_KONA) *out += " - AJA API";
        else if (c->apiKind == SOUP_API_QTVO) *out += " - QuickTime Video Out";
        else if (c->apiKind == SOUP_API_FWDV) *out += " - FireWire DV";
      }
      return 0;
    case SOUP_COL_INPUT: {
      // Input and profile ids are looked up in the lists of the track's own channel, so without a
      // channel neither can be resolved and the cell falls back to its placeholder.
      const _SOUP_CHANNEL_INPUT_* in = c ? InList(c->inputs, t.input) : nullptr;
      *out = in ? Text(in->name) : "-";
      return 0;
    }
    case SOUP_COL_PROFILE: {
      if (const _SOUP_CHANNEL_PROFILE_* pr = c ? InList(c->profiles, t.profile) : nullptr) {
        *out = Text(pr->name);
        return 0;
      }
      const bool audio = t.kind == SOUP_KIND_AUDIO;
      *out = audio ? "not selected" : "-";
      // A missing profile is dimmed for audio tracks, in playout presets, and where the channel
      // marks its profile as optional. For other ingest tracks the "-" keeps the normal text
      // colour.
      return audio || IsPlayout(p) || (c && (c->flags & SOUP_CHANNEL_PROFILE_OPTIONAL));
    }
    // The checks go from the general to the particular: no channel, a channel without settings,
    // stored settings shown by their length, and last a length of 0, which reads "as source".
    case SOUP_COL_SETTINGS:
      if (!c) *out = "-";
      else if (!(c->flags & SOUP_CHANNEL_SETTINGS)) *out = "not applicable";
      else if (t.settingsLength) *out = std::to_string(t.settingsLength);
      else *out = "as source";
      return 0;
    default: return 0;
  }
}

// ==== Track cell popups ===================================================================

namespace {

// One line of a cell's popup. Item numbers count from 1, so item n is the entry at n - 1, and
// separators take up a number too.
struct Choice {
  std::string text;
  u32 kind = 0;        // type column
  SUID id{0, 0};       // channel, input or profile
  bool separator = false;
};

// Builds the popup for one cell and sets `marked` to the item that matches the track's present
// value, or 0 if none does. An empty result means the cell has no popup, as for the settings
// column. Both the display of the menu and the handling of the choice go through here.
std::vector<Choice> Choices(const _SOUP_PRESET_* p, u32 row, u16 column, u16* marked) {
  std::vector<Choice> out;
  *marked = 0;
  if (!p || row >= p->trackCount) return out;
  const _SOUP_TRACK_CONFIG_& t = p->tracks[row];
  const bool playout = IsPlayout(p);
  switch (column) {
    case SOUP_COL_TYPE: {
      static const std::pair<const char*, u32> kIngest[] = {{"Off", 0}, {"Video", 2}, {"Audio", 3}, {"Timecode", 1}};
      static const std::pair<const char*, u32> kPlayout[] = {{"Off", 0}, {"Playout", 6}};
      for (const auto& [text, kind] : playout ? std::vector(std::begin(kPlayout), std::end(kPlayout))
                                              : std::vector(std::begin(kIngest), std::end(kIngest))) {
        out.push_back({text, kind});
        if (kind == t.kind) *marked = u16(out.size());
      }
      return out;
    }
    case SOUP_COL_CHANNEL: {
      // "Clear" must stay the first entry, because the choose function knows it by item number 1.
      // With the separator as item 2, the channels start at item 3.
      out.push_back({"Clear"});
      out.push_back({"-", 0, {0, 0}, true});
      if (!gSOUP) return out;
      const u32 direction = playout ? SOUP_DIRECTION_PLAYOUT : SOUP_DIRECTION_INGEST;
      for (_SOUP_API_* a = gSOUP->apis; a; a = a->next)
        for (_SOUP_CHANNEL_* c = a->channels; c; c = c->next) {
          // Offers a channel only if it has the track's kind and works in the preset's direction.
          // A track that is "Off" should therefore get its type first, since the kind decides
          // which channels are listed.
          if (c->kind != t.kind || c->direction != direction) continue;
          std::string s = Text(c->name) + " (" + Text(a->name) + ")";
          if (s.size() > 63) s.resize(63);
          out.push_back({s, 0, c->id});
          if (c->id == t.channel) *marked = u16(out.size());
        }
      return out;
    }
    case SOUP_COL_INPUT: {
      const _SOUP_CHANNEL_* c = ChannelOf(t);
      // A channel that works against the preset's direction has no inputs to offer here, so the
      // cell opens no popup.
      if (!c || c->direction != (playout ? SOUP_DIRECTION_PLAYOUT : SOUP_DIRECTION_INGEST)) return out;
      for (_SOUP_CHANNEL_INPUT_* in = c->inputs; in; in = in->next) {
        out.push_back({Text(in->name), 0, in->id});
        if (in->id == t.input) *marked = u16(out.size());
      }
      return out;
    }
    case SOUP_COL_PROFILE: {
      const _SOUP_CHANNEL_* c = ChannelOf(t);
      if (!c) return out;
      const u32 videoKind = playout ? SOUP_KIND_PLAYOUT : SOUP_KIND_VIDEO;
      for (_SOUP_CHANNEL_PROFILE_* pr = c->profiles; pr; pr = pr->next) {
        // A profile entry without an id is a separator. It skips the timebase filter and can never
        // be marked as the current profile.
        const bool separator = SUID_IS_NONE(pr->id);
        // The timebase filter applies to video profiles, or to playout profiles in a playout
        // preset. Audio profiles are listed whatever their timebase. A stored profile that is
        // filtered out leaves the popup without a mark.
        if (!separator && pr->kind == videoKind && !_SOUP_PREFS_PRESET_FILTER_MODE(pr->timebase)) continue;
        out.push_back({Text(pr->name), 0, pr->id, separator});
        if (!separator && pr->id == t.profile) *marked = u16(out.size());
      }
      // Separators alone offer nothing.
      bool any = false;
      for (const Choice& ch : out) any = any || !ch.separator;
      if (!any) out.clear();
      return out;
    }
    default: return out;
  }
}

}  // namespace

// Returns whether the cell has anything to choose from. Both outputs may be null; `marked` is 0
// when no entry matches the stored value. Separators are handed out as "-".
bool _SOUP_PREFS_PRESET_CELL_MENU(const _SOUP_PRESET_* p, u32 row, u16 column, std::vector<std::string>* items,
                                  u16* marked) {
  u16 m = 0;
  const std::vector<Choice> choices = Choices(p, row, column, &m);
  if (items) {
    items->clear();
    for (const Choice& c : choices) items->push_back(c.separator ? "-" : c.text);
  }
  if (marked) *marked = m;
  return !choices.empty();
}

void _SOUP_PREFS_PRESET_CELL_CHOOSE(_SOUP_PRESET_* p, u32 row, u16 column, u16 item, ZKWIND* w) {
  u16 marked = 0;
  const std::vector<Choice> choices = Choices(p, row, column, &marked);
  // Also the guard for `p` and `row`: a null preset or a row past the end yields no choices, so
  // any item number is too large and the function returns before touching p->tracks. Item 0 means
  // nothing was chosen.
  if (!item || item > choices.size() || choices[item - 1].separator) return;
  const Choice& c = choices[item - 1];
  _SOUP_TRACK_CONFIG_* t = &p->tracks[row];
  switch (column) {
    case SOUP_COL_TYPE: _SOUP_PRESET_TRACK_SET_KIND(p, t, c.kind); break;
    case SOUP_COL_CHANNEL:
      if (item == 1) {
        // Input and profile are ids from the channel's own lists and mean nothing without it, so
        // they are cleared together with the stored settings. The kind stays, so the track can be
        // given another channel of the same type at once.
        t->channel = t->input = t->profile = SUID{0, 0};
        t->settingsLength = 0;
        Changed();
        break;
      }
      // For a timecode track the box on element 30 follows the chosen channel. That box is part of
      // kIngestFlags, so the preset's flag changes only when OK reads the boxes. `w` may be null,
      // and then no box is touched.
      _SOUP_PRESET_TRACK_SET_CHANNEL(p, t, c.id);
      // The generator's "Internal Timestamp" needs no timecode box set.
      if (!IsPlayout(p) && t->kind == SOUP_KIND_TIMECODE && w)
        ZK_ELEMENT_SETVAL(w, 30, c.id == SUID{0, 1811} ? 0 : 1);
      break;
    case SOUP_COL_INPUT: _SOUP_PRESET_TRACK_SET_INPUT(p, t, c.id); break;
    case SOUP_COL_PROFILE: _SOUP_PRESET_TRACK_SET_PROFILE(p, t, c.id); break;
    default: break;
  }
}

// Opens the setup of the track's channel and passes on its answer. Returns 0 without opening
// anything if the row is past the end or the track has no channel.
u8 _SOUP_PREFS_PRESET_SETTINGS(_SOUP_PRESET_* p, u32 row) {
  if (!p || row >= p->trackCount) return 0;
  _SOUP_TRACK_CONFIG_* t = &p->tracks[row];
  _SOUP_CHANNEL_* c = ChannelOf(*t);
  if (!c) return 0;
  // Holding Option drops the stored settings, so the setup starts with a length of 0.
  if (Option()) t->settingsLength = 0;
  // Playout tracks hand over no profile. An ingest track whose profile is unset or not in the
  // channel's list passes null as well.
  _SOUP_CHANNEL_PROFILE_* profile = IsPlayout(p) ? nullptr : InList(c->profiles, t->profile);
  const u8 ok = _SOUP_APIS_SETUP(c, t, profile);
  // Marked as changed whatever the setup answers, since the stored settings may already have been
  // dropped above.
  Changed();
  return ok;
}

// ==== The editors =======================================================================

namespace {

// Ingest editor elements.
enum : u16 {
  kOK = 1, kCancel = 2, kTitle = 3, kTracks = 4, kVBar = 5, kDeleteTrack = 6, kAddTrack = 7, kName = 8,
  kRescan = 9, kFileFormat = 12, kHBar = 13, kVideoEssence = 14, kAudioEssence = 15, kChannelMode = 16,
  kBuffers = 17, kGlobal = 18, kVideoGroup = 21, kAudioGroup = 22, kSampleSize = 23, kRate = 24, kGain = 25,
  kPreRecord = 32,
};
constexpr Box kIngestFlags[] = {{19, 0x10}, {20, 0x20}, {29, 0x400}, {30, 0x800}, {31, 0x2000}, {27, 0x8000}};
constexpr Box kIngestAudio[] = {{26, 0x8}, {28, 0x10000}};
// Element numbers belong to one dialog: 14 and 21 are check boxes here, but the video essence
// popup and the video group in the ingest editor. Each table must be used only with its own
// window.
constexpr Box kPlayoutFlags[] = {{19, 0x80}, {14, 0x100}, {20, 0x1000}, {21, 0x2000}};
// In this table and the value tables below, entry n - 1 is the value of popup item n. Entry 0 is
// the value 0, which is also what a stored value outside the table is shown as.
constexpr u32 kFileFormats[] = {0, 0xFF000000u, 0xFC000000u};
constexpr u32 kVideoEssences[] = {0, 0x1000, 0x2000, 0x3000};
constexpr u32 kAudioEssences[] = {0, 0x800};
constexpr u32 kChannelModes[] = {0, SOUP_PRESET_AUDIO_PAIRS, SOUP_PRESET_AUDIO_SINGLE, SOUP_PRESET_AUDIO_EIGHT};
// The channel mode shares the flags word with the check boxes. This mask lets the mode be read and
// replaced without disturbing the other flags.
constexpr u32 kChannelModeMask = SOUP_PRESET_AUDIO_PAIRS | SOUP_PRESET_AUDIO_SINGLE | SOUP_PRESET_AUDIO_EIGHT;
constexpr u32 kSampleSizes[] = {0, 0x1, 0x2, 0x4};
// Rate items 3 to 6 and their bits, in the order the first set bit wins.
constexpr std::pair<u16, u32> kRates[] = {{3, 0x100}, {4, 0x200}, {5, 0x800}, {6, 0x400}};

// The state of one open editor. It lives on the stack of the function that opens the dialog and
// reaches the window procedure as its user value and the row view through ownerRef. The preset is
// edited in place: track changes reach it at once, while names, numbers, popups and boxes are
// written on OK.
struct Editor {
  _SOUP_PRESET_* preset;
  bool playout;  // the playout editor
  N_RowView list;
  ZKWIND* window;
};

Editor* EditorOf(N_RowView* rv) { return rv ? reinterpret_cast<Editor*>(rv->ownerRef) : nullptr; }

// Reads the popup and not the preset's flags, so the audio labels follow a new channel mode before
// OK stores it. An item outside 1 to 4 counts as no mode. The playout editor has no such popup,
// and its labels do not use the mode.
u32 ModeOf(Editor* ed) {
  if (ed->playout || !ed->window) return 0;
  const u16 item = PopupItem(ed->window, kChannelMode);
  return item >= 1 && item <= 4 ? kChannelModes[item - 1] : 0;
}

// Serves both editors: part 0 is the header and part 2 a track cell; other parts draw nothing.
void DrawCell(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8 color) {
  Editor* ed = EditorOf(rv);
  ZKGDI* gdi = N_RV_GET_GDI(rv);
  // The column check also keeps the header lookup inside the name tables, which have five entries
  // each.
  if (!ed || !gdi || column > SOUP_COL_SETTINGS) return;
  std::string s;
  u8 dimmed = 0;
  if (part == 0) {
    const bool playout = ed->playout;
    // The ingest editor over a preset marked for playout names its columns so.
    const bool out = ed->preset->flags & SOUP_PRESET_PLAYOUT;
    static const char* const kIngest[] = {"Track Type", "Ingest Channel", "Input", "Hardware Profile", "Settings"};
    static const char* const kIngestOut[] = {"Track Type", "Playout Channel", "Output", "Hardware Profile", "Settings"};
    static const char* const kPlayout[] = {"Channel", "Device", "Output", "Profile", "Settings"};
    s = playout ? kPlayout[column] : (out ? kIngestOut : kIngest)[column];
    N_RV_SET_DRAW_COLOR(rv, 0, 1, 1, color);
  } else if (part == 2) {
    dimmed = _SOUP_PREFS_PRESET_CELL(ed->preset, row, column, ModeOf(ed), &s);
    // Dimmed cells take the list's disabled text colour.
    N_RV_SET_DRAW_COLOR(rv, N_RV_GET_SELECTED(rv, row), 1, dimmed ? 0 : 1, color);
  } else {
    return;
  }
  DRW_MOVETO(gdi, i16(cell.left + 4), i16(cell.bottom - 4));
  DRW_STRING(gdi, PStr(s.c_str()));
}

// The row count is set before drawing, since adding or deleting a track changes it.
void Redraw(Editor* ed) {
  N_RV_SETMAX(&ed->list, ed->preset->trackCount);
  N_RV_REDRAW(&ed->list);
}

// A click into the track list: a popup of the cell under the mouse, or the
// settings on the row view's activation answer.
void TrackClick(ZKWIND* w, Editor* ed) {
  u16 column = 0;
  // The row view handles the click first: it updates the selection and reports the column. The row
  // is then taken from the selection, so this call has to come before it is read.
  const i16 result = N_RV_HANDLE_EXTENDED(&ed->list, nullptr, N_RV_DEFAULT_DRAG(), &column);
  u32 row = 0;
  if (!N_RV_GET_FIRST_SELECTED_X(&ed->list, &row) || row >= ed->preset->trackCount) return;
  if (result != N_RV_CLICK_SELECTION && result != N_RV_CLICK_SAME && result != N_RV_CLICK_DOUBLE) return;
  if (column == SOUP_COL_SETTINGS) {
    // Settings open on a double click only; a single click in this column just selects the row.
    if (result == N_RV_CLICK_DOUBLE) {
      _SOUP_PREFS_PRESET_SETTINGS(ed->preset, row);
      N_RV_REDRAW_ONE(&ed->list, row);
    }
    return;
  }
  std::vector<std::string> items;
  u16 marked = 0;
  if (!_SOUP_PREFS_PRESET_CELL_MENU(ed->preset, row, column, &items, &marked)) return;
  // Menu 4400 is reused if it already exists, so its items are removed before those of this cell
  // are added.
  ZK_MENU* menu = ZK_MENU_GET(4400);
  if (!menu) menu = ZK_MENU_NEW(4400, PStr("Track"));
  if (!menu) return;
  ZK_MENU_DEL_ITEMS(menu);
  for (const std::string& s : items) ZK_MENU_APPEND_ITEM(menu, PStr(s.c_str()), 0, 0);
  if (marked) ZK_MENU_SET_ITEM_CHECK(menu, marked, 1);
  Point local{}, global{};
  ZK_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(w->view, &local);
  ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, local, &global);
  // The position is packed into one word, v in the low half and h in the high half: v = 200 and h
  // = 300 give 0x012C00C8. The casts through u16 matter for negative coordinates, where sign
  // extension of v would overwrite h.
  const u16 chosen = ZK_MENU_POPUP(menu, u32(u16(global.v)) | (u32(u16(global.h)) << 16), marked, nullptr);
  ZK_MENU_KILL(menu);
  if (!chosen) return;
  // The whole list is redrawn afterwards, because a new type in one row can renumber the tracks
  // below it.
  _SOUP_PREFS_PRESET_CELL_CHOOSE(ed->preset, row, column, chosen, w);
  Redraw(ed);
}

void DeleteTrack(Editor* ed) {
  u32 row = 0;
  _SOUP_PRESET_* p = ed->preset;
  if (!N_RV_GET_FIRST_SELECTED_X(&ed->list, &row) || row >= p->trackCount) return;
  // Closes the gap by moving the later tracks down one place. Deleting row 0 of 3 moves two
  // entries; for the last row the count is 0 and nothing moves. The check above makes sure
  // trackCount is at least 1, so the subtraction cannot wrap. The freed slot at the end is then
  // zeroed.
  std::memmove(&p->tracks[row], &p->tracks[row + 1], sizeof(_SOUP_TRACK_CONFIG_) * (p->trackCount - row - 1));
  std::memset(&p->tracks[p->trackCount - 1], 0, sizeof(_SOUP_TRACK_CONFIG_));
  --p->trackCount;
  // The selected row number would now stand for the track that moved up, or for none, so the
  // selection is dropped.
  N_RV_SELECT_NONE(&ed->list, 0);
  Changed();
  Redraw(ed);
}

// What both editors handle alike: the track list, its buttons and Cancel;
// everything else goes to the standard handling.
u32 EditorCommon(ZKWIND* w, Editor* ed, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data) {
  switch (message) {
    case ZK_WMSG_HIT:
      switch (index) {
        case kTracks: TrackClick(w, ed); return 0;
        case kAddTrack:
          if (_SOUP_PRESET_TRACK_ADD(ed->preset)) Redraw(ed);
          return 0;
        case kDeleteTrack: DeleteTrack(ed); return 0;
        case kCancel: ZK_DLG_DONE(w, 0); return 0;
        default: break;
      }
      break;
    case ZK_WMSG_ROWS_SWAPPED:
      // The two row numbers arrive as `parameter` and `data`; `data` carries a plain number here
      // and must not be dereferenced.
      N_RV_HANDLE_SWAP_ITEMS(&ed->list, ed->preset->tracks, sizeof(_SOUP_TRACK_CONFIG_), u32(parameter),
                             u32(reinterpret_cast<uintptr_t>(data)));
      Changed();
      Redraw(ed);
      return 0;
    default: break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

// Sets up the track list for either editor and returns false if the row view cannot be
// initialised. ownerRef has to point to the editor, since drawing finds the preset and the window
// only through it.
bool AttachList(ZKWIND* w, Editor* ed, N_RV_DRAWPROC draw) {
  ed->window = w;
  N_RowView& rv = ed->list;
  rv = N_RowView{};
  rv.listElement = kTracks;
  rv.vBar = kVBar;
  rv.hBar = kHBar;
  rv.columnCount = 5;
  rv.ownerRef = reinterpret_cast<uintptr_t>(ed);
  // Derived from the font size: 12 gives 12 * 1.3 + 2 = 17.6, cut to 17, and a header of 19.
  rv.rowHeight = u16(f64(ap.fontSizes[3]) * 1.3 + 2);
  rv.headerHeight = u16(rv.rowHeight + 2);
  if (!N_RV_INIT_EXTENDED(&rv, w, draw, N_RV_OPT_PAINT | N_RV_OPT_HGRID | N_RV_OPT_VGRID | N_RV_OPT_HBAR)) return false;
  static const u16 kWidths[] = {130, 270, 100, 210, 95};
  for (u16 i = 0; i < 5; ++i) rv.columns[i].width = kWidths[i];
  // Sets the count without drawing, since the dialog is still being built: in the ingest editor
  // the channel mode popup, which the audio labels read, is created later.
  N_RV_SETMAX_NO_DRAW(&rv, ed->preset->trackCount);
  ZK_WIND_ADD_FOCUS(w, kTracks);
  ZK_ELEMENT_SETSTATE(w, kRescan, 0);
  return true;
}

}  // namespace

void _SOUP_PREFS_PRESET_RV(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8 color) {
  DrawCell(rv, part, row, column, cell, color);
}
void _SOUP_PREFS_PRESET_PLAYOUT_RV(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8 color) {
  DrawCell(rv, part, row, column, cell, color);
}

// On creation the controls are filled from the preset, and on OK they are read back into it.
// Messages not finished here go on to EditorCommon, which handles the track list and Cancel.
u32 _SOUP_PREFS_PRESET(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t user) {
  auto* ed = reinterpret_cast<Editor*>(user);
  _SOUP_PRESET_* p = ed->preset;
  switch (message) {
    case ZK_WMSG_CREATE: {
      Group(w, kTitle, "Capture Preset:");
      Group(w, kGlobal, "Global:");
      Group(w, kVideoGroup, "Video:");
      Group(w, kAudioGroup, "Audio:");
      ZK_ELEMENT_SETGROUP(w, 10, 1);
      ZK_ELEMENT_SETGROUP(w, 11, 1);
      if (!AttachList(w, ed, _SOUP_PREFS_PRESET_RV)) return 1;
      N_TN_SETTEXT(Field(w, kName, "Name", N_TN_TEXT, 0, SOUP_NAME_MAX), p->name);
      N_TN_SETVAL(Field(w, kBuffers, "Stream Buffer Count", N_TN_INTEGER, 25, 100000, "Frames"), p->bufferCount);
      // A gain of 0 counts as unset and is replaced by 100 in the preset itself, before the field
      // shows it.
      if (p->masterGain == 0) p->masterGain = 100.0f;
      N_TN_SETVAL(Field(w, kGain, "Hardware Master Gain", N_TN_DECIMAL, 0, 1000), p->masterGain);
      ZK_ELEMENT_SETSTATE(w, kGain, 0);
      N_TN_SETVAL(Field(w, kPreRecord, "Pre-Record Frames", N_TN_INTEGER, 0, 100000, "Frames"), p->preRecordFrames);
      ShowBoxes(w, kIngestFlags, std::size(kIngestFlags), p->flags);
      ZK_ELEMENT_SETSTATE(w, 20, 0);
      ShowBoxes(w, kIngestAudio, std::size(kIngestAudio), p->audioFormat);
      ShowPopup(w, kFileFormat, 4401, kFileFormats, 3, p->fileFormat);
      ShowPopup(w, kVideoEssence, 4402, kVideoEssences, 4, p->videoEssence);
      ShowPopup(w, kAudioEssence, 4403, kAudioEssences, 2, p->audioEssence);
      // Only the mode bits are compared. If more than one were set, the combined value would match
      // no entry and item 1 would be shown.
      ShowPopup(w, kChannelMode, 4404, kChannelModes, 4, p->flags & kChannelModeMask);
      u32 size = 0;
      // The first size bit found in table order wins: an audio format of 0x6 gives 0x2, which is
      // item 3. The 0 entry stands for no size bit and is skipped in the search.
      for (u32 bit : kSampleSizes)
        if (bit && (p->audioFormat & bit) && !size) size = bit;
      ShowPopup(w, kSampleSize, 4405, kSampleSizes, 4, size);
      u16 rate = 1;
      // Without a rate bit item 1 stays chosen. The table order decides between several bits:
      // 0xC00 holds 0x800 and 0x400, and 0x800 is tested first, so item 5 is shown.
      for (const auto& [item, bit] : kRates)
        if (p->audioFormat & bit) {
          rate = item;
          break;
        }
      if (N_Popup* pu = N_PU_INIT(nullptr, 4406, w, kRate, 0)) N_PU_SETVAL(pu, rate);
      return 0;
    }
    case ZK_WMSG_HIT:
      if (index == kOK) {
        ReadName(w, kName, p->name, sizeof p->name, SOUP_NAME_MAX);
        p->bufferCount = u32(Value(FieldOf(w, kBuffers)));
        p->masterGain = f32(Value(FieldOf(w, kGain)));
        p->preRecordFrames = u32(Value(FieldOf(w, kPreRecord)));
        p->fileFormat = kFileFormats[PopupItem(w, kFileFormat) - 1 < 3 ? PopupItem(w, kFileFormat) - 1 : 0];
        p->videoEssence = kVideoEssences[PopupItem(w, kVideoEssence) - 1 < 4 ? PopupItem(w, kVideoEssence) - 1 : 0];
        p->audioEssence = kAudioEssences[PopupItem(w, kAudioEssence) - 1 < 2 ? PopupItem(w, kAudioEssence) - 1 : 0];
        const u16 mode = PopupItem(w, kChannelMode);
        // The old mode bits are cleared before the new one is set, so the preset never ends up
        // with two modes.
        p->flags = (p->flags & ~kChannelModeMask) | (mode >= 1 && mode <= 4 ? kChannelModes[mode - 1] : 0);
        p->flags = ReadBoxes(w, kIngestFlags, std::size(kIngestFlags), p->flags);
        // The audio format word is made anew from its four controls.
        const u16 sizeItem = PopupItem(w, kSampleSize);
        // Starts from the sample size alone, so bits without a control are not carried over. Size
        // item 3, rate item 5 and the box on element 26 give 0x2 | 0x800 | 0x8 = 0x80A.
        u32 audio = sizeItem >= 1 && sizeItem <= 4 ? kSampleSizes[sizeItem - 1] : 0;
        const u16 rateItem = PopupItem(w, kRate);
        // A rate item that is not in the table, such as item 1, adds no bit.
        for (const auto& [item, bit] : kRates)
          if (item == rateItem) audio |= bit;
        p->audioFormat = ReadBoxes(w, kIngestAudio, std::size(kIngestAudio), audio);
        Changed();
        ZK_DLG_DONE(w, 1);
        return 0;
      }
      // The channel mode decides which channel numbers the audio rows show, so the list is drawn
      // again as soon as it changes.
      if (index == kChannelMode) {
        N_RV_REDRAW(&ed->list);
        return 0;
      }
      break;
    case ZK_WMSG_VALUE_CHANGED:
      if (index == kChannelMode) N_RV_REDRAW(&ed->list);
      break;
    default: break;
  }
  return EditorCommon(w, ed, message, parameter, index, e, data);
}

// Works like the ingest procedure with fewer controls: a name, a buffer count and four boxes.
// Tracks, their buttons and Cancel are left to EditorCommon.
u32 _SOUP_PREFS_PRESET_PLAYOUT(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                               uintptr_t user) {
  auto* ed = reinterpret_cast<Editor*>(user);
  _SOUP_PRESET_* p = ed->preset;
  switch (message) {
    case ZK_WMSG_CREATE:
      Group(w, kTitle, "Playout Preset:");
      Group(w, kGlobal, "Global:");
      if (!AttachList(w, ed, _SOUP_PREFS_PRESET_PLAYOUT_RV)) return 1;
      N_TN_SETTEXT(Field(w, kName, "Name", N_TN_TEXT, 0, SOUP_NAME_MAX), p->name);
      N_TN_SETVAL(Field(w, kBuffers, "Playback Buffer Count", N_TN_INTEGER, 2, 100000, "Frames"), p->bufferCount);
      ShowBoxes(w, kPlayoutFlags, std::size(kPlayoutFlags), p->flags);
      return 0;
    case ZK_WMSG_HIT:
      if (index == kOK) {
        ReadName(w, kName, p->name, sizeof p->name, SOUP_NAME_MAX);
        p->bufferCount = u32(Value(FieldOf(w, kBuffers)));
        // Starts from the present flags, so bits without a box in this editor stay as they were.
        p->flags = ReadBoxes(w, kPlayoutFlags, std::size(kPlayoutFlags), p->flags);
        Changed();
        ZK_DLG_DONE(w, 1);
        return 0;
      }
      break;
    default: break;
  }
  return EditorCommon(w, ed, message, parameter, index, e, data);
}

// Runs the ingest editor and returns 1 only if it was closed with OK. A return of 0 does not mean
// the preset is untouched, because track changes are made directly in it. The editor state is a
// local, which suffices as the dialog's result is available when the call returns.
u8 SOUP_PRESET_EDIT(_SOUP_PRESET_* preset) {
  if (!preset) return 0;
  Editor ed{preset, false, {}, nullptr};
  return ZK_DLG_DO(4402, ZK_DLG_VIEW_FLAG, _SOUP_PREFS_PRESET, reinterpret_cast<uintptr_t>(&ed)) == 1;
}

// As SOUP_PRESET_EDIT, but with the playout dialog and the playout mark set, which selects the
// other column names and turns the audio channel mode off.
u8 SOUP_PRESET_EDIT_PLAYOUT(_SOUP_PRESET_* preset) {
  if (!preset) return 0;
  Editor ed{preset, true, {}, nullptr};
  return ZK_DLG_DO(4404, ZK_DLG_VIEW_FLAG, _SOUP_PREFS_PRESET_PLAYOUT, reinterpret_cast<uintptr_t>(&ed)) == 1;
}

// ==== The settings dialog ==================================================================

namespace {

enum : u16 {
  kIngestTree = 4, kBackup = 5, kPlayoutTree = 6, kConversion = 7, kPort = 8, kKona = 12, kGlobalGroup = 13,
  kAdvancedGroup = 14, kPresetsGroup = 15, kPipelines = 25,
};
constexpr Box kSettingsFlags[] = {{9, SOUP_PREFS_IDLE_INGEST}, {10, SOUP_PREFS_IDLE_PLAYOUT},
                                  {11, SOUP_PREFS_STREAM_PLAYOUT}, {16, SOUP_PREFS_TRACE}};
constexpr Box kDisableBits[] = {{17, 0x01}, {18, 0x02}, {19, 0x04}, {20, 0x08},
                                {21, 0x10}, {22, 0x20}, {23, 0x100}, {24, 0x80}};
// Elements switched off in a read-only view. OK, Cancel and the two trees (4 and 6) are left out,
// so a preset can still be selected and the selection confirmed.
constexpr u16 kReadOnlyDisabled[] = {5, 7, 8, 9, 10, 11, 12, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};

struct Settings {
  SOUP_PREFS* settings;  // the caller's block: written on OK only
  u8 readOnly;
  SOUP_PREFS edited;     // the conversion settings are edited here until OK
  N_TreeView* trees[2];  // ingest, playout
  u16 icons[2];
};

// The pointer is the preset that was passed to N_TV_ADD_ITEM. The item does not hold a copy, so
// the cell text follows changes made by the editors.
_SOUP_PRESET_* PresetOf(N_TreeItem* item) { return item ? static_cast<_SOUP_PRESET_*>(item->userPointer) : nullptr; }

void Refresh(N_TreeView* tree) {
  N_TV_BUILD_ARRAY(tree);
  N_TV_DRAW(tree);
}

// The tree's owner messages; `ingest` tells the two trees apart.
u32 TreeMessage(N_TreeView* tree, u16 message, N_TreeItem* item, void* a, void* c, Settings* s, bool ingest) {
  // What `a` and `c` point to depends on the message: for drawing, the drawing context and the
  // column; for 23, the number of the custom command; for 3 and 15, `c` is where the answer is
  // written. They may be cast only inside the matching case.
  switch (message) {
    case 3:
      *static_cast<u16*>(c) = s->icons[ingest ? 0 : 1];
      return 1;
    case 4: {
      const _SOUP_PRESET_* p = PresetOf(item);
      if (!p) return 0;
      const u16 column = *static_cast<u16*>(c);
      // Column 0 is the name, the other the track count. The PStr is a temporary that lives until
      // the end of this statement, so it has to be built inside the call and its buffer must not
      // be kept.
      DRW_STRING(static_cast<ZKGDI*>(a), column ? PStr(std::to_string(p->trackCount).c_str()).buf : p->name);
      return 0;
    }
    case 15:
      // A read-only view offers none of the commands.
      *static_cast<u32*>(c) = s->readOnly ? 0 : 0x7C1;
      return 6;
    case 7: {  // new
      // Read-only is checked again in each command that changes presets, so the commands do
      // nothing even if the message arrives in spite of the empty command mask.
      if (s->readOnly) return 0;
      _SOUP_PRESET_* p = _SOUP_PRESET_NEW(ingest ? 1 : 0);
      if (!p) return 0;
      N_TreeItem* added = N_TV_ADD_ITEM(tree, nullptr, p, 0, 0);
      Refresh(tree);
      if (added) N_TV_SET_SELECTED(tree, added);
      return 0;
    }
    case 8:  // delete
      if (s->readOnly || !PresetOf(item)) return 0;
      if (!ZK_STDDLG_ASK_QUESTION(PStr("Do you want to Delete the selected Preset?"), 0, 0)) return 0;
      _SOUP_PRESET_DELETE(PresetOf(item));
      return 4;
    case 22:  // a double click opens the row
      return 1;
    case 20: {  // open
      _SOUP_PRESET_* p = PresetOf(item);
      if (s->readOnly || !p) return 0;
      // The row is redrawn only when the editor was closed with OK, since that is when the name is
      // stored.
      if (ingest ? SOUP_PRESET_EDIT(p) : SOUP_PRESET_EDIT_PLAYOUT(p)) N_TV_REDRAW_ITEM(tree, item, 0);
      return 0;
    }
    case 23: {  // "Export...", "Import...", "Duplicate..."
      if (s->readOnly) return 0;
      const u16 custom = *static_cast<u16*>(c);
      // Custom commands are numbered in the order MakeTree adds them: 0 is export, 1 import and 2
      // duplicate. A new command has to be added after these or the numbers here adjusted.
      if (custom < 2) {
        ZK_STDDLG_ALERT(PStr("Sorry, not yet!"), 0, 0, 0);
        return 0;
      }
      _SOUP_PRESET_* p = PresetOf(item);
      _SOUP_PRESET_* copy = p ? _SOUP_PRESET_DUPLICATE(p) : nullptr;
      if (!copy) return 0;
      u8 name[256] = {0};
      STR_COPY(name, copy->name);
      // The copy already exists when the name is asked for. Cancelling the question keeps the copy
      // under the name it was created with.
      if (ZK_STDDLG_ASK_STRING(name, PStr("Preset Name:"))) _SOUP_SET_NAME(copy->name, name);
      N_TreeItem* added = N_TV_ADD_ITEM(tree, nullptr, copy, 0, 0);
      Refresh(tree);
      if (added) N_TV_SET_SELECTED(tree, added);
      return 0;
    }
    default: return 0;
  }
}

// Fills one tree with its preset list and selects the preset stored in the settings. Returns null
// if the tree cannot be made. `s` is handed to the callback as its reference and must outlive the
// tree.
N_TreeView* MakeTree(ZKWIND* w, u16 index, const char* title, N_TV_CALLBACK callback, Settings* s, bool ingest) {
  N_TreeView* tree = N_TV_NEW(w, index, PStr(title), 16, 16, callback,
                              N_TV_FLAG_BUTTON_4 | N_TV_FLAG_DELETE | N_TV_FLAG_NO_DRAG, reinterpret_cast<uintptr_t>(s));
  if (!tree) return nullptr;
  N_TV_ADD_COLUMN(tree, PStr("Tracks"), 100, 0);
  tree->rowView.columns[0].width = 220;  // the names; the track counts beside them
  N_TV_ADD_ICON(tree, 4400, 16, 16, &s->icons[ingest ? 0 : 1]);
  for (const char* t : {"Export...", "Import...", "Duplicate..."}) N_TV_ADD_CUSTOM_CTXM_ITEM(tree, PStr(t));
  const SUID selected = ingest ? s->settings->ingestPreset : s->settings->playoutPreset;
  N_TreeItem* chosen = nullptr;
  // Reads gSOUP directly; the dialog is opened only after SOUP_INIT has succeeded.
  for (_SOUP_PRESET_* p = ingest ? gSOUP->ingestPresets : gSOUP->playoutPresets; p; p = p->next) {
    N_TreeItem* item = N_TV_ADD_ITEM(tree, nullptr, p, 0, 0);
    if (item && p->id == selected) chosen = item;
  }
  Refresh(tree);
  // A selected id that names no preset leaves the tree without a selection.
  N_TV_SET_SELECTED(tree, chosen);
  return tree;
}

void WriteBack(ZKWIND* w, Settings* s) {
  SOUP_PREFS* out = s->settings;
  // The selected presets are stored in a read-only view too. A tree without a selection leaves the
  // stored id as it was.
  for (int i = 0; i < 2; ++i)
    if (const _SOUP_PRESET_* p = PresetOf(s->trees[i] ? N_TV_GET_SELECTED(s->trees[i]) : nullptr))
      (i == 0 ? out->ingestPreset : out->playoutPreset) = p->id;
  if (s->readOnly) return;
  ReadName(w, kBackup, out->backupVolume, sizeof out->backupVolume, 63);
  // The port field is limited to 65535, the largest value a u16 holds; 0 turns streaming off.
  out->streamingPort = u16(Value(FieldOf(w, kPort)));
  out->flags = ReadBoxes(w, kSettingsFlags, std::size(kSettingsFlags), out->flags);
  // Unlike the flags above, the mask is built from 0, so it holds just the bits that have a box.
  out->disableMask = ReadBoxes(w, kDisableBits, std::size(kDisableBits), 0);
  // Length and data of the conversion settings belong together and are copied as a pair from the
  // working copy.
  out->conversionLength = s->edited.conversionLength;
  std::memcpy(out->conversion, s->edited.conversion, sizeof out->conversion);
}

}  // namespace

// The two trees have callbacks of their own so that TreeMessage learns which one is calling; apart
// from that flag they are handled alike.
u32 _SOUP_PREFS_MAIN_TV(N_TreeView* tree, u16 message, N_TreeItem* item, void*, void* a, void*, void* c,
                        uintptr_t refcon) {
  return TreeMessage(tree, message, item, a, c, reinterpret_cast<Settings*>(refcon), true);
}

u32 _SOUP_PREFS_MAIN_TV2(N_TreeView* tree, u16 message, N_TreeItem* item, void*, void* a, void*, void* c,
                         uintptr_t refcon) {
  return TreeMessage(tree, message, item, a, c, reinterpret_cast<Settings*>(refcon), false);
}

u32 _SOUP_PREFS_MAIN(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t user) {
  auto* s = reinterpret_cast<Settings*>(user);
  switch (message) {
    case ZK_WMSG_CREATE: {
      Group(w, kGlobalGroup, "Global Settings:");
      Group(w, kAdvancedGroup, "Advanced Settings:");
      Group(w, kPresetsGroup, "Presets:");
      Group(w, kTitle, "Soup Settings:");
      s->trees[0] = MakeTree(w, kIngestTree, "Ingest Presets", _SOUP_PREFS_MAIN_TV, s, true);
      s->trees[1] = MakeTree(w, kPlayoutTree, "Playout Presets", _SOUP_PREFS_MAIN_TV2, s, false);
      if (!s->trees[0] || !s->trees[1]) return 1;
      N_TN_SETTEXT(Field(w, kBackup, "Backup Storage Volume", N_TN_TEXT, 0, 63), s->settings->backupVolume);
      N_TN_SETVAL(Field(w, kPort, "Streaming Port (0=Off)", N_TN_INTEGER, 0, 65535), s->settings->streamingPort);
      ZK_ELEMENT_SETGROUP(w, 9, 1);
      ZK_ELEMENT_SETGROUP(w, 10, 1);
      ShowBoxes(w, kSettingsFlags, std::size(kSettingsFlags), s->settings->flags);
      ShowBoxes(w, kDisableBits, std::size(kDisableBits), s->settings->disableMask);
      // Done last, when the fields and trees exist, so that none of the elements created above is
      // switched on again afterwards.
      if (s->readOnly)
        for (u16 i : kReadOnlyDisabled) ZK_ELEMENT_SETSTATE(w, i, 0);
      return 0;
    }
    case ZK_WMSG_HIT:
      switch (index) {
        case kOK:
          WriteBack(w, s);
          ZK_DLG_DONE(w, 1);
          return 0;
        case kCancel:
          ZK_DLG_DONE(w, 0);
          return 0;
        // Edits the working copy in `s`, not the caller's block, so Cancel drops the change and OK
        // copies it over in WriteBack.
        case kConversion:
          if (!s->readOnly)
            QT_MOVIE_CONVERT_CONFIG(1, 1, 1, s->edited.conversion, &s->edited.conversionLength,
                                    sizeof s->edited.conversion);
          return 0;
        case kKona:
          if (!s->readOnly) AJA_CNTRL_EDIT_SETUP();
          return 0;
        case kPipelines:
          if (s->readOnly) return 0;
          // The pipeline list takes nothing from this dialog, so OK and Cancel have no say over
          // it. The restart notice appears whatever was done in the list.
          TSPL_LIST_EDIT();
          ZK_STDDLG_ALERT(PStr("Please Restart the Application to apply the changes"), 0, 0, 0);
          return 0;
        default: break;
      }
      break;
    default: break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

u8 SOUP_PREFS_EDIT(SOUP_PREFS* settings, u8 readOnly) {
  // Initialisation comes before the dialog, as the trees are filled from the preset lists in
  // gSOUP. If it fails nothing is opened and the answer is 0.
  if (!settings || !SOUP_INIT(settings)) return 0;
  // Zeroed so that both tree pointers are null until MakeTree sets them; WriteBack tests for that.
  Settings s{};
  s.settings = settings;
  s.readOnly = readOnly ? 1 : 0;
  s.edited = *settings;
  // Returns the dialog's own result: 1 after OK and 0 after Cancel. `s` is a local and stays valid
  // for as long as the dialog runs.
  return ZK_DLG_DO(4401, ZK_DLG_VIEW_FLAG, _SOUP_PREFS_MAIN, reinterpret_cast<uintptr_t>(&s));
}
