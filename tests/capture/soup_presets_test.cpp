/*
 * Checks how presets are loaded, looked up, edited and saved, using settings files assembled byte
 * by byte instead of through the code under test. Record lays out one preset in a string, the
 * tests write one or more of them to the ingest or playout file, and SOUP_INIT turns each file
 * into a linked list on gSOUP. The tests then inspect that list, edit it through the _SOUP_PRESET_
 * calls and compare what _SOUP_SAVE writes back. Since gSOUP outlives a second SOUP_INIT, a test
 * must call Restart or _SOUP_RESET before changed files are read again.
 */
#include <cstring>
#include <string>
#include <vector>

#include "capture/soup/soup.h"
#include "core/mem/mem.h"
#include "soup_support.h"

namespace {

// ---- Stored records, built from the byte layout -------------------------------------
// A preset record is 457,428 bytes: links 0-7, name 8 (100), id 108 (u64),
// flags 116, buffer count 120, file format 124, video essence 128, audio
// essence 132, audio format 136, gain 140 (f32), timebase 144, pre-record
// frames 176, track count 4176 (u16), tracks from 4180, 14,164 bytes each:
// kind 0, channel 136, input 144, profile 152 (u64s, low word first),
// settings length 4160 (u16), settings 4162.

constexpr std::size_t kRecord = 457428, kTracks = 4180, kTrack = 14164;

// Holds the fields of one track that Record writes; other bytes of the 14,164-byte slot stay zero.
// Settings may hold at most 10,002 bytes (14,164 - 4162), or they would run into the next track.
struct StoredTrack {
  u32 kind;
  u64 channel, input, profile;
  std::string settings;
};

// Copies the value in the host's byte order, so "low word first" for a u64 holds on a
// little-endian machine. The offset is not checked: the caller must keep at + sizeof v within the
// string. Callers spell out T where the width matters, because a plain literal such as 40 would be
// deduced as int.
template <class T>
void Put(std::string& b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// Builds one complete record whatever the number of tracks, so records can be joined with + to
// form a file. The name may have at most 99 characters, since its 100-byte field starts with a
// length byte, and at most 32 tracks fit: 4180 + 32 * 14,164 = 457,428.
std::string Record(const std::string& name, u64 id, u32 flags, const std::vector<StoredTrack>& tracks = {}) {
  // Starting from zeros gives every byte not set below, such as the timebase and unused track
  // slots, a known value for the byte comparisons after a save.
  std::string b(kRecord, '\0');
  // Non-zero links let the save test tell zeros written by _SOUP_SAVE from bytes merely carried
  // over from the file.
  for (std::size_t i = 0; i < 8; ++i) b[i] = char(0xA0 + i);  // links of the writer's memory
  b[8] = char(name.size());
  std::memcpy(b.data() + 9, name.data(), name.size());
  Put<u64>(b, 108, id);
  Put<u32>(b, 116, flags);
  Put<u32>(b, 120, 40);
  Put<u32>(b, 124, 0xFF000000u);
  Put<u32>(b, 128, 0x2000);
  Put<u32>(b, 132, 0x800);
  Put<u32>(b, 136, 0x809);
  Put<f32>(b, 140, 87.5f);
  Put<u32>(b, 176, 12);
  Put<u16>(b, 4176, u16(tracks.size()));
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    const std::size_t at = kTracks + t * kTrack;
    Put<u32>(b, at, tracks[t].kind);
    Put<u64>(b, at + 136, tracks[t].channel);
    Put<u64>(b, at + 144, tracks[t].input);
    Put<u64>(b, at + 152, tracks[t].profile);
    Put<u16>(b, at + 4160, u16(tracks[t].settings.size()));
    // The settings are raw bytes measured by the length at 4160; no terminator is stored.
    std::memcpy(b.data() + at + 4162, tracks[t].settings.data(), tracks[t].settings.size());
  }
  return b;
}

// Packs the two words of an id as SUID_VALUE returns them. A channel has its number in the high
// word and 0 in the low one, while its inputs and profiles carry the channel's number in the low
// word: Id(850, 423) is input 850 of channel 423.
constexpr u64 Id(u32 hi, u32 lo) { return (u64(hi) << 32) | lo; }

const char* const kIngestFile = "Ingest Presets - Soup.intel";
const char* const kPlayoutFile = "Playout Presets - Soup.intel";

// Follows the next links, so the result shows order as well as content; a null list gives an empty
// vector.
std::vector<std::string> Names(const _SOUP_PRESET_* list) {
  std::vector<std::string> names;
  for (; list; list = list->next) names.push_back(SoupText(list->name));
  return names;
}

class SoupPresets : public SoupTest {};

TEST_F(SoupPresets, FilesAreReadWholeInOrderAndSavedRecordForRecord) {
  const std::vector<StoredTrack> tracks = {{2, Id(423, 0), Id(850, 423), Id(859, 423), "qt settings"},
                                           {3, Id(500, 0), 0, Id(777, 500), ""}};
  // Three records with different ids, flags and track counts, so a reader that loses its place
  // between records would show up in the names or in the comparison after the save.
  const std::string ingest = Record("News", 11, 0x0804, tracks) + Record("Sport", 22, 0) + Record("Late", 33, 0x200);
  WriteSettingsFile(kIngestFile, ingest + std::string(10, 'x'));  // a torn tail is ignored
  const std::string playout = Record("Out", 44, 0x81);
  WriteSettingsFile(kPlayoutFile, playout);

  ASSERT_EQ(SOUP_INIT(nullptr), 1);
  EXPECT_EQ(Names(gSOUP->ingestPresets), (std::vector<std::string>{"News", "Sport", "Late"}));
  EXPECT_EQ(Names(gSOUP->playoutPresets), (std::vector<std::string>{"Out"}));
  const _SOUP_PRESET_* p = gSOUP->ingestPresets;
  EXPECT_EQ(SUID_VALUE(p->id), 11u);
  EXPECT_EQ(p->flags, 0x0804u);
  EXPECT_EQ(p->bufferCount, 40u);
  EXPECT_EQ(p->fileFormat, 0xFF000000u);
  EXPECT_EQ(p->videoEssence, 0x2000u);
  EXPECT_EQ(p->audioEssence, 0x800u);
  EXPECT_EQ(p->audioFormat, 0x809u);
  EXPECT_EQ(p->masterGain, 87.5f);
  EXPECT_EQ(p->preRecordFrames, 12u);
  // An ASSERT, because the checks below index tracks[0] and tracks[1].
  ASSERT_EQ(p->trackCount, 2);
  EXPECT_EQ(p->tracks[0].kind, 2u);
  EXPECT_EQ(SUID_VALUE(p->tracks[0].channel), Id(423, 0));
  EXPECT_EQ(SUID_VALUE(p->tracks[0].input), Id(850, 423));
  EXPECT_EQ(SUID_VALUE(p->tracks[0].profile), Id(859, 423));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->tracks[0].settings), p->tracks[0].settingsLength),
            "qt settings");
  EXPECT_EQ(SUID_VALUE(p->tracks[1].profile), Id(777, 500));
  // Loading alone must not mark the presets as changed.
  EXPECT_EQ(gSOUP->presetsChanged, 0);

  // Presets are read once per process.
  WriteSettingsFile(kIngestFile, Record("Other", 55, 0));
  ASSERT_EQ(SOUP_INIT(nullptr), 1);
  // Still the three presets from the first start, although the file now holds only "Other".
  EXPECT_EQ(MEM_LLD_COUNT(gSOUP->ingestPresets), 3u);

  // Saving writes whole records only, the stored links as zeros.
  _SOUP_SAVE();
  // The ingest file held "Other" just before the save, so finding the three original records
  // proves that the list in memory was written, even though presetsChanged was 0.
  for (const auto& [file, before] : {std::pair{kIngestFile, ingest}, std::pair{kPlayoutFile, playout}}) {
    const std::string after = ReadSettingsFile(file);
    // The expected size is that of the whole records, so the ten torn bytes must not come back.
    ASSERT_EQ(after.size(), before.size()) << file;
    for (std::size_t r = 0; r < after.size(); r += kRecord) {
      EXPECT_EQ(after.substr(r, 8), std::string(8, '\0')) << file;
      // Compares everything behind the eight link bytes. Testing the result of compare, not the
      // strings themselves, keeps a failure from printing two records of nearly half a megabyte.
      EXPECT_TRUE(after.compare(r + 8, kRecord - 8, before, r + 8, kRecord - 8) == 0) << file << " record " << r / kRecord;
    }
  }

  // And they come back after a restart, in order.
  Restart();
  EXPECT_EQ(Names(gSOUP->ingestPresets), (std::vector<std::string>{"News", "Sport", "Late"}));
  EXPECT_EQ(SUID_VALUE(gSOUP->playoutPresets->id), 44u);
}

// A file yields as many presets as it has whole records, and a bad file is neither a failed start
// nor a reported message: 457,427 bytes give no preset, 457,428 give one.
TEST_F(SoupPresets, ShortMissingOrDamagedFiles) {
  struct Case {
    const char* what;
    std::string file;  // empty: no file
    u32 presets;
  };
  std::string manyTracks = Record("Many", 1, 0);
  // Overwrites the stored count of 0 with 900. Loading must limit it to 32, or loops over the
  // tracks would run past the slots in the record.
  Put<u16>(manyTracks, 4176, 900);
  const Case cases[] = {
      {"missing file", "", 0},
      {"one byte short of a record", Record("Cut", 1, 0).substr(0, kRecord - 1), 0},
      {"a few bytes", "abc", 0},
      {"a track count past the 32 slots", manyTracks, 1},
  };
  for (const Case& c : cases) {
    // Without the reset the presets would not be read again, and each later case would see the
    // list of the first.
    _SOUP_RESET();
    std::filesystem::remove(SettingsPath(kIngestFile));
    if (!c.file.empty()) WriteSettingsFile(kIngestFile, c.file);
    ASSERT_EQ(SOUP_INIT(nullptr), 1) << c.what;
    EXPECT_EQ(MEM_LLD_COUNT(gSOUP->ingestPresets), c.presets) << c.what;
    EXPECT_EQ(ZK_CORE_MSG_WAITING(), 0u) << c.what;  // nothing reported
    // The loop body runs only for the last case, the one that yields a preset; there the 900 has
    // become 32.
    for (const _SOUP_PRESET_* p = gSOUP->ingestPresets; p; p = p->next) EXPECT_EQ(p->trackCount, 32) << c.what;
  }
}

// Two outdated track forms are replaced while ingest presets load: profile 2747 of channel 1509
// becomes 2746, and a timecode track on channel 1350 with input 1032 gets a new channel and input.
// The other three tracks each differ from these in one respect and must come through untouched,
// which pins down how narrow the match is.
TEST_F(SoupPresets, OldIngestTracksAreRewrittenInMemoryUntilTheNextSave) {
  const StoredTrack oldProfile{2, Id(1509, 0), Id(10, 1509), Id(2747, 1509), ""};
  const StoredTrack oldTimecode{1, Id(1350, 0), Id(1032, 1350), Id(5, 1350), ""};
  const std::vector<StoredTrack> tracks = {
      oldProfile,
      oldTimecode,
      {3, Id(1350, 0), Id(1032, 1350), 0, ""},     // not a timecode track
      {2, Id(1509, 0), 0, Id(2747, 1508), ""},     // another profile
      {1, Id(1350, 0), Id(1033, 1350), 0, ""},     // another input
  };
  const std::string ingest = Record("Old", 1, 0, tracks);
  // The same two old tracks in a playout preset serve as the control: the rewrite must not reach
  // this list.
  const std::string playout = Record("Old Out", 2, 1, {oldProfile, oldTimecode});
  WriteSettingsFile(kIngestFile, ingest);
  WriteSettingsFile(kPlayoutFile, playout);

  ASSERT_EQ(SOUP_INIT(nullptr), 1);
  const _SOUP_TRACK_CONFIG_* t = gSOUP->ingestPresets->tracks;
  EXPECT_EQ(SUID_VALUE(t[0].profile), Id(2746, 1509));
  EXPECT_EQ(SUID_VALUE(t[0].channel), Id(1509, 0));
  EXPECT_EQ(SUID_VALUE(t[1].channel), Id(1811, 0));
  EXPECT_EQ(SUID_VALUE(t[1].input), Id(1494, 1673));
  // Only channel and input of the timecode track are replaced; its profile keeps the old value.
  EXPECT_EQ(SUID_VALUE(t[1].profile), Id(5, 1350));
  EXPECT_EQ(SUID_VALUE(t[2].channel), Id(1350, 0));
  EXPECT_EQ(SUID_VALUE(t[3].profile), Id(2747, 1508));
  EXPECT_EQ(SUID_VALUE(t[4].channel), Id(1350, 0));
  // Playout presets keep what they stored.
  const _SOUP_TRACK_CONFIG_* o = gSOUP->playoutPresets->tracks;
  EXPECT_EQ(SUID_VALUE(o[0].profile), Id(2747, 1509));
  EXPECT_EQ(SUID_VALUE(o[1].channel), Id(1350, 0));

  EXPECT_EQ(ReadSettingsFile(kIngestFile), ingest);  // the file is unchanged until a save
  _SOUP_SAVE();
  const std::string saved = ReadSettingsFile(kIngestFile);
  ASSERT_EQ(saved.size(), kRecord);
  u64 v;
  // Reads the saved bytes directly at the layout's offsets, 4180 + 152 = 4332 for the first
  // track's profile, so a reload that repeats the rewrite cannot hide an unchanged file.
  std::memcpy(&v, saved.data() + kTracks + 152, 8);
  EXPECT_EQ(v, Id(2746, 1509));
  // The second track starts one slot further on: 4180 + 14,164 + 136 = 18,480 is its channel, and
  // its input follows 8 bytes later.
  std::memcpy(&v, saved.data() + kTracks + kTrack + 136, 8);
  EXPECT_EQ(v, Id(1811, 0));
  std::memcpy(&v, saved.data() + kTracks + kTrack + 144, 8);
  EXPECT_EQ(v, Id(1494, 1673));
}

// The look-up walks one list and returns the first preset that matches by id or by position,
// whichever is met first. Positions count from 1, and index 0 matches none. Asking for id 22 at
// position 3 stops at the second preset by its id, while asking for Id(7, 33) at position 1 stops
// at the first preset by its position.
TEST_F(SoupPresets, FindByIdElseByPosition) {
  WriteSettingsFile(kIngestFile, Record("A", 11, 0) + Record("B", 22, 0) + Record("C", Id(7, 33), 0));
  // Shares id 11 with the ingest preset "A", so only the ingest argument decides which of the two
  // is found.
  WriteSettingsFile(kPlayoutFile, Record("P", 11, 1));
  ASSERT_EQ(SOUP_INIT(nullptr), 1);
  const _SOUP_PRESET_* a = gSOUP->ingestPresets;
  struct Case {
    u64 id;
    u8 ingest;
    u16 index;
    const _SOUP_PRESET_* expect;
  };
  const Case cases[] = {
      {22, 1, 0, a->next},
      {Id(7, 33), 1, 0, a->next->next},  // both words count
      {33, 1, 0, nullptr},
      {99, 1, 1, a},                     // no match: the position
      {99, 1, 3, a->next->next},
      {99, 1, 4, nullptr},               // past the end
      {99, 1, 0, nullptr},
      {22, 1, 3, a->next},               // the id is met first
      {Id(7, 33), 1, 1, a},              // the position is met first
      {11, 0, 0, gSOUP->playoutPresets},
      {22, 0, 0, nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_SOUP_PRESET_FIND(u32(c.id), u32(c.id >> 32), c.ingest, c.index), c.expect)
        << std::hex << c.id << " ingest " << int(c.ingest) << " index " << c.index;
  _SOUP_RESET();
  // With no root left, even position 1 finds nothing.
  EXPECT_EQ(_SOUP_PRESET_FIND(11, 0, 1, 1), nullptr);
}

// An empty list has two meanings at save time. If its last preset was deleted, the file must go,
// or the preset would return at the next start; if nothing was loaded from it, the file must be
// kept.
TEST_F(SoupPresets, ADeletedLastPresetStaysDeletedAfterARestart) {
  WriteSettingsFile(kIngestFile, Record("Only", 1, 0));
  WriteSettingsFile(kPlayoutFile, Record("Out", 2, 1));
  ASSERT_EQ(SOUP_INIT(nullptr), 1);
  _SOUP_PRESET_DELETE(gSOUP->ingestPresets);
  EXPECT_EQ(gSOUP->ingestPresets, nullptr);
  EXPECT_EQ(gSOUP->presetsChanged, 1);
  _SOUP_SAVE();
  EXPECT_EQ(gSOUP->presetsChanged, 0);
  EXPECT_FALSE(SettingsFileExists(kIngestFile));
  // Removing one list's file leaves the other list's file in place with its one record.
  EXPECT_EQ(ReadSettingsFile(kPlayoutFile).size(), kRecord);
  Restart();
  EXPECT_EQ(gSOUP->ingestPresets, nullptr);
  EXPECT_EQ(MEM_LLD_COUNT(gSOUP->playoutPresets), 1u);

  // A list that was empty from the start leaves its file alone: it may be
  // one that could not be read, and saving the other list must not lose it.
  WriteSettingsFile(kIngestFile, "not a preset");
  Restart();
  _SOUP_PRESET_NEW(0);
  _SOUP_SAVE();
  EXPECT_EQ(ReadSettingsFile(kIngestFile), "not a preset");
  // One record loaded from the file plus the one just created.
  EXPECT_EQ(ReadSettingsFile(kPlayoutFile).size(), 2 * kRecord);

  // A preset in no list is left alone.
  _SOUP_PRESET_ stray{};
  // Starts from a known 0, so that the check after the delete shows whether the stray preset
  // raised the flag.
  gSOUP->presetsChanged = 0;
  _SOUP_PRESET_DELETE(&stray);
  EXPECT_EQ(gSOUP->presetsChanged, 0);
  EXPECT_EQ(MEM_LLD_COUNT(gSOUP->playoutPresets), 2u);
}

TEST_F(SoupPresets, DeviceSettingsDefaults) {
  // The golden record: all zero but the kernel-driver name at 4280 and the
  // disable mask at 4344.
  std::string golden(4348, '\0');
  // 18 characters, so the length byte at 4280 is 18 and the text fills 4281 to 4298.
  const std::string driver = "com_aja_iokit_kona";
  golden[4280] = char(driver.size());
  std::memcpy(golden.data() + 4281, driver.data(), driver.size());
  Put<u32>(golden, 4344, 0x71);

  SOUP_PREFS s{};
  SOUP_PREFS_INIT(&s);
  // Compares the whole structure as bytes, which also fixes its size at 4348: a field added or
  // moved breaks the equality even if its default is zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s), sizeof s), golden);

  SOUP_PREFS t{};
  t.disableMask = 0x108;  // bits already set stay
  SOUP_PREFS_INIT(&t);
  // The defaults are OR-ed in: 0x108 | 0x71 = 0x179.
  EXPECT_EQ(t.disableMask, 0x179u);
}

// ---- The editors' operations -------------------------------------------------------------

TEST_F(SoupPresets, NewPresetsCarryTheirDefaultsAndAreStored) {
  ASSERT_EQ(SOUP_INIT(nullptr), 1);
  _SOUP_PRESET_* in = _SOUP_PRESET_NEW(1);
  _SOUP_PRESET_* out = _SOUP_PRESET_NEW(0);
  ASSERT_TRUE(in && out);
  EXPECT_EQ(gSOUP->presetsChanged, 1);
  EXPECT_EQ(gSOUP->ingestPresets, in);
  EXPECT_EQ(gSOUP->playoutPresets, out);
  struct Expect {
    const _SOUP_PRESET_* p;
    const char* name;
    u32 flags, buffers;
  };
  for (const Expect& e : {Expect{in, "New Ingest Preset", 0, 125}, Expect{out, "New Playout Preset", 1, 50}}) {
    EXPECT_EQ(SoupText(e.p->name), e.name);
    EXPECT_EQ(e.p->flags, e.flags);
    EXPECT_EQ(e.p->bufferCount, e.buffers);
    EXPECT_EQ(e.p->fileFormat, 0xFF000000u);
    EXPECT_EQ(e.p->videoEssence, 0u);
    EXPECT_EQ(e.p->audioEssence, 0u);
    EXPECT_EQ(e.p->trackCount, 0);
    // New ids fit in the low word; the high word stays 0.
    EXPECT_EQ(e.p->id.hi, 0u);
  }
  // The two presets are in different lists, yet their ids must differ.
  EXPECT_NE(in->id, out->id);
  // Copied by value because the restart below replaces the list that the in pointer refers to.
  const SUID inId = in->id;

  _SOUP_SAVE();
  Restart();
  ASSERT_NE(gSOUP->ingestPresets, nullptr);
  EXPECT_EQ(gSOUP->ingestPresets->id, inId);
  // Index 0 matches no position, so only the reloaded id can find the preset.
  EXPECT_EQ(_SOUP_PRESET_FIND(inId.lo, inId.hi, 1, 0), gSOUP->ingestPresets);
  EXPECT_EQ(SoupText(gSOUP->playoutPresets->name), "New Playout Preset");
}

// The copy goes to the end of the original's own list, not next to the original, and gets a new id
// and a name ending in " Copy".
TEST_F(SoupPresets, DuplicateKeepsEverythingButIdAndName) {
  // The longest name a record can hold. The suffix takes 5 characters, so the copy keeps only the
  // first 94 of them: 94 + 5 = 99.
  const std::string longName(99, 'n');
  WriteSettingsFile(kIngestFile, Record(longName, 5, 0x8804,
                                        {{2, Id(423, 0), Id(850, 423), Id(859, 423), std::string(300, 's')},
                                         {3, Id(500, 0), 0, Id(777, 500), ""}}) +
                                     Record("Main", 6, 0));
  ASSERT_EQ(SOUP_INIT(nullptr), 1);
  _SOUP_PRESET_* original = gSOUP->ingestPresets;
  _SOUP_PRESET_* copy = _SOUP_PRESET_DUPLICATE(original);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(gSOUP->presetsChanged, 1);
  EXPECT_EQ(Names(gSOUP->ingestPresets), (std::vector<std::string>{longName, "Main", std::string(94, 'n') + " Copy"}));
  EXPECT_NE(copy->id, original->id);
  EXPECT_EQ(copy->id.hi, 0u);
  // Every stored byte after the id is the original's: options and tracks.
  const std::size_t from = SOUP_PRESET_STORED_OFFSET(flags);
  EXPECT_EQ(std::memcmp(SOUP_PRESET_IMAGE_OF(copy) + from, SOUP_PRESET_IMAGE_OF(original) + from,
                        SOUP_PRESET_STORED_SIZE - from),
            0);
  EXPECT_EQ(copy->trackCount, 2);
  EXPECT_EQ(copy->tracks[0].settingsLength, 300);

  _SOUP_PRESET_* main = _SOUP_PRESET_DUPLICATE(original->next);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(SoupText(main->name), "Main Copy");

  // A playout preset is copied into its own list.
  _SOUP_PRESET_* out = _SOUP_PRESET_NEW(0);
  _SOUP_PRESET_DUPLICATE(out);
  EXPECT_EQ(Names(gSOUP->playoutPresets), (std::vector<std::string>{"New Playout Preset", "New Playout Preset Copy"}));
  // The two loaded presets and their two copies; duplicating the playout preset added nothing
  // here.
  EXPECT_EQ(MEM_LLD_COUNT(gSOUP->ingestPresets), 4u);
  _SOUP_PRESET_ stray{};
  // A preset found in neither list has no list to be copied into, so the call returns null.
  EXPECT_EQ(_SOUP_PRESET_DUPLICATE(&stray), nullptr);
}

TEST_F(SoupPresets, TrackRules) {
  ASSERT_EQ(SOUP_INIT(nullptr), 1);
  _SOUP_PRESET_* in = _SOUP_PRESET_NEW(1);
  _SOUP_PRESET_* out = _SOUP_PRESET_NEW(0);

  // New ingest tracks: video while there is none, then audio; at most 32.
  std::vector<u32> kinds;
  while (_SOUP_TRACK_CONFIG_* t = _SOUP_PRESET_TRACK_ADD(in)) kinds.push_back(t->kind);
  // The loop above ends only when adding returns null, which must happen after the 32nd track.
  ASSERT_EQ(kinds.size(), 32u);
  EXPECT_EQ(kinds[0], SOUP_KIND_VIDEO);
  EXPECT_EQ(kinds[1], SOUP_KIND_AUDIO);
  EXPECT_EQ(kinds[31], SOUP_KIND_AUDIO);
  EXPECT_EQ(in->trackCount, 32);
  _SOUP_TRACK_CONFIG_* o = _SOUP_PRESET_TRACK_ADD(out);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->kind, SOUP_KIND_PLAYOUT);
  // With the video track turned to audio, the next new track is video again.
  in->trackCount = 2;
  _SOUP_PRESET_TRACK_SET_KIND(in, &in->tracks[0], SOUP_KIND_AUDIO);
  // Tracks 0 and 1 are both audio by now, so no video track is left. The track added here becomes
  // tracks[2], used as c below.
  EXPECT_EQ(_SOUP_PRESET_TRACK_ADD(in)->kind, SOUP_KIND_VIDEO);

  _SOUP_TRACK_CONFIG_* a = &in->tracks[0];
  _SOUP_TRACK_CONFIG_* b = &in->tracks[1];
  _SOUP_TRACK_CONFIG_* c = &in->tracks[2];
  // Sets the fields directly, past the rules of the setters, so each check starts from a known
  // state. The settings length of 9 is a marker: 9 afterwards means the settings were kept, 0 that
  // they were cleared.
  auto wire = [](_SOUP_TRACK_CONFIG_* t, SUID channel, SUID input, SUID profile) {
    t->channel = channel, t->input = input, t->profile = profile, t->settingsLength = 9;
  };
  const SUID chan{0, 500}, other{0, 600}, input{500, 70}, profile{500, 80};

  // Kind: "off" keeps the hardware, another kind clears it, the same kind keeps it.
  wire(a, chan, input, profile);
  _SOUP_PRESET_TRACK_SET_KIND(in, a, SOUP_KIND_OFF);
  EXPECT_EQ(a->channel, chan);
  EXPECT_EQ(a->settingsLength, 9);
  // The track was audio before it was switched off, but coming back from "off" still counts as a
  // change of kind and clears the hardware.
  _SOUP_PRESET_TRACK_SET_KIND(in, a, SOUP_KIND_AUDIO);
  EXPECT_EQ(a->kind, SOUP_KIND_AUDIO);
  EXPECT_TRUE(SUID_IS_NONE(a->channel) && SUID_IS_NONE(a->input) && SUID_IS_NONE(a->profile));
  EXPECT_EQ(a->settingsLength, 0);
  wire(a, chan, input, profile);
  _SOUP_PRESET_TRACK_SET_KIND(in, a, SOUP_KIND_AUDIO);
  EXPECT_EQ(a->profile, profile);

  // Channel: the same keeps input and profile; another clears them (and, in
  // playout presets only, the settings).
  _SOUP_PRESET_TRACK_SET_CHANNEL(in, a, chan);
  EXPECT_EQ(a->input, input);
  _SOUP_PRESET_TRACK_SET_CHANNEL(in, a, other);
  EXPECT_EQ(a->channel, other);
  EXPECT_TRUE(SUID_IS_NONE(a->input) && SUID_IS_NONE(a->profile));
  EXPECT_EQ(a->settingsLength, 9);
  wire(o, chan, input, profile);
  _SOUP_PRESET_TRACK_SET_CHANNEL(out, o, other);
  EXPECT_EQ(o->settingsLength, 0);

  // Ingest: an input or profile goes to every track on the same channel.
  wire(a, chan, {}, {});
  wire(b, chan, {}, {});
  wire(c, other, {}, {});
  // The input is set through a and the profile through b, so the checks below see the sharing work
  // in both directions; c, on another channel, must stay empty.
  _SOUP_PRESET_TRACK_SET_INPUT(in, a, input);
  _SOUP_PRESET_TRACK_SET_PROFILE(in, b, profile);
  for (const _SOUP_TRACK_CONFIG_* t : {a, b}) {
    EXPECT_EQ(t->input, input);
    EXPECT_EQ(t->profile, profile);
  }
  EXPECT_TRUE(SUID_IS_NONE(c->input) && SUID_IS_NONE(c->profile));
  // Playout: only the track itself.
  _SOUP_TRACK_CONFIG_* o2 = _SOUP_PRESET_TRACK_ADD(out);
  wire(o, chan, {}, {});
  wire(o2, chan, {}, {});
  _SOUP_PRESET_TRACK_SET_PROFILE(out, o, profile);
  EXPECT_EQ(o->profile, profile);
  EXPECT_TRUE(SUID_IS_NONE(o2->profile));

  // The earlier calls have already raised the flag, so it is cleared to show that setting an input
  // raises it by itself.
  gSOUP->presetsChanged = 0;
  _SOUP_PRESET_TRACK_SET_INPUT(in, c, input);
  EXPECT_EQ(gSOUP->presetsChanged, 1);
}

}  // namespace
