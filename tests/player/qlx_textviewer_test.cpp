// The text viewer (type 27) on the headless window manager: clips are byte
// ranges of real files or attached buffers, shown in a read-only field that
// a 'WIND' property places in a window element.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/fs/fs.h"
#include "core/str/str.h"
#include "gui/view/view.h"
#include "gui/wind_fixture.h"
#include "platform/clock/clock.h"
#include "platform/fs/fs.h"
#include "platform/screen/screen.h"
#include "player/qlx/qlx.h"
#include "player/qlx_window_fixture.h"
#include "support/temp_tree.h"

namespace {

// Each case drives the viewer through the public command calls and then reads the window's own
// element list and text editor to see what is shown. The fixture starts the layer, makes and opens
// one viewer device, shows window 510 and registers a handle for it. Send then issues one command
// at a time, runs the idle passes and takes the completion from gDone, which it clears first. A
// case normally places the field with Wind, opens a clip for its ref, and passes that ref to the
// commands that show or close it.
struct Done {
  i32 result;
  u16 command;
  u32 dataWord;
};
// Holds the completions of the latest Send, which empties it before each command. That is why
// entry 0 is the answer to the command just given.
std::vector<Done> gDone;
void Completion(u32, i32 result, u16 command, u32 dataWord, void*, u32, u32) {
  gDone.push_back({result, command, dataWord});
}

// Window 510: a 300-pixel-wide user item (1) and a 400-pixel-wide one (2).
const char* kViewerResources =
    "DLOG 510\n  rect 100 100 400 560\n  ditl 510\n  title \"Wire\"\n"
    "DITL 510\n"
    "  user 10 10 140 310\n"
    "  user 150 10 290 410\n";

// The id under which SetUp makes the viewer and to which Send addresses its commands. The two must
// agree, or no device would answer.
constexpr u32 kViewer = 1;

// Every case gets a fresh layer, viewer and window, so refs and fields do not carry over. No field
// exists until a case calls Wind.
class QlxTextViewer : public QlxWindowTest {
 protected:
  ZKWIND* window = nullptr;
  u32 handle = 0;

  // SetUp makes window 510 from these resources, so they are packed together with the window
  // fixture's own set once, before the first case.
  static void SetUpTestSuite() { PackResources(std::string(zktest::kWindResources) + kViewerResources); }

  void SetUp() override {
    QlxWindowTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone. Without this check the
    // viewer would be set up on a half-made fixture.
    if (HasFatalFailure()) return;
    gDone.clear();
    gQLXDEVID = 0;
    ASSERT_EQ(QLX_INIT(0x12), 1u);
    DEVSETUP s{};
    s.type = 27;
    s.id = kViewer;
    STR_COPY(s.name, PStr("Wire"));
    // Creating and opening are separate steps, and opening needs the device that creation
    // returned, so the pointer is checked in between.
    QLX_DEV* d = _QLX_DEV_CREATE_ONE(&s, 1, 0, 0);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(_QLX_DEV_OPEN(d));
    window = Make(510, 72);
    ASSERT_NE(window, nullptr);
    ZK_WIND_SHOW(window);
    // A property carries a 32-bit word and not a pointer, so the window travels as a handle. Wind
    // puts it into the property's word field.
    handle = QLX_HANDLE_NEW(window, QLX_HK_WINDOW);
  }
  void TearDown() override {
    // The layer ends first, while the window holding the viewer's field and the handle naming it
    // still exist. The base TearDown calls QLX_KILL again, so a second call has to be harmless.
    QLX_KILL();
    QLX_HANDLE_FREE(handle);
    QlxWindowTest::TearDown();
  }

  // Makes an asynchronous command look synchronous: it sends, runs two idle passes and returns the
  // completion's result. The completion must have come by then and must be the sole one. With none
  // it returns 1, which a caller expecting 0 sees as a failure, and *dataWord stays as it was.
  static i32 Send(u16 command, u32 clipRef, const void* argument, u32* dataWord = nullptr) {
    gDone.clear();
    EXPECT_TRUE(QLX_CONTROL(kViewer, command, clipRef, argument, nullptr, Completion, 0));
    _QLX_IDLE(0);
    _QLX_IDLE(0);
    EXPECT_EQ(gDone.size(), 1u) << command;
    if (gDone.empty()) return 1;
    if (dataWord) *dataWord = gDone[0].dataWord;
    return gDone[0].result;
  }
  // The index picks the area inside the window: 1 and 2 are its user items and 0 is the whole
  // content, 300 high and 460 wide for window 510. It is passed as a float in value48.
  i32 Wind(u32 word, f32 index) {
    PROP p{};
    p.tag = FOURCC("WIND");
    p.word = word;
    p.value48 = index;
    return Send(QLX_CMD_PROPERTY, 0, &p);
  }
  // Opens a clip: its ref, or 0 with the result in *result.
  static u32 Open(const CLIPSPEC& clip, i32* result = nullptr) {
    u32 ref = 0;
    // The new clip's ref comes back as the completion's data word, so it is known once Send has
    // run its passes.
    const i32 r = Send(QLX_CMD_OPEN_PLAY, 0, &clip, &ref);
    if (result) *result = r;
    return r == 0 ? ref : 0;
  }
  static i32 Play(u32 ref) {
    const f32 speed = 1;
    return Send(QLX_CMD_PLAY, ref, &speed);
  }
  // A clip of a byte range of a file given as a path text (or, with a
  // name, of that name in a folder).
  static CLIPSPEC FileClip(const std::string& posix, u32 offset, u32 length, const char* name = "") {
    // The selection's out field holds a length here and not an end position: offset 100 with
    // length 57 means bytes 100 to 156.
    CLIPSPEC c{};
    ZK_FSPEC f;
    FT_INIT_SPEC(&f);
    // EXPECT is used because an ASSERT cannot stand in a function that returns a value. A path
    // that does not convert is reported and the clip is still returned.
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX(posix.c_str(), &f)) << posix;
    EXPECT_TRUE(ZK_FS_OBJ_FSPEC_TO_PATHNAME(&f, c.path)) << posix;
    STR_COPY(c.name, PStr(name));
    c.flags = QLX_CLIP_FILE | QLX_CLIP_PATH | QLX_CLIP_SELECTION;
    c.selection.in = offset;
    c.selection.out = length;
    return c;
  }
  // The clip the file chooser and a dropped file make: the file's name, its
  // full path, no selection.
  static CLIPSPEC ChosenClip(const std::string& posix) {
    CLIPSPEC c{};
    ZK_FSPEC f;
    FT_INIT_SPEC(&f);
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX(posix.c_str(), &f)) << posix;
    EXPECT_TRUE(QLX_FSPEC_TO_CLIPSPEC(&f, &c)) << posix;
    return c;
  }
  std::string WriteText(const std::string& name, const std::string& bytes) {
    // Binary mode keeps every byte as given, so offsets into the string are offsets into the file.
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when its path is returned.
    std::ofstream(tree / name, std::ios::binary) << bytes;
    return tree / name;
  }
  // The viewer's field in the window (the one text field there), or null.
  ZKELEMENT* Field() const {
    ZKELEMENT* found = nullptr;
    int n = 0;
    for (ZKELEMENT* e = window->elements; e; e = e->next)
      if (N_TN_OF(e)) found = e, ++n;
    // The walk visits the whole element list instead of stopping at the first text field, so a
    // second field left behind by a repeated 'WIND' fails here.
    EXPECT_LE(n, 1);
    return found;
  }
  // Reads the text from the field's editor. A window without a field gives a marker text, so a
  // case can tell it from a field that is empty.
  std::string Shown() const {
    ZKELEMENT* e = Field();
    if (!e) return "<no field>";
    ZKTEXTED* te = N_TN_OF(e)->editor;
    std::string out(ZK_TEXTED_COUNT_TEXT(te), '\0');
    if (!out.empty()) ZK_TEXTED_GET_TEXT(te, reinterpret_cast<u8*>(out.data()), u32(out.size()), 0);
    return out;
  }
  static u32 OpenClips() {
    DEVSTATUS s{};
    QLX_GET_STATUS(kViewer, &s);
    return s.playClipCount;
  }
  // The field is looked up before its flags are read, so having no field counts as not visible.
  bool Visible() const { return Field() && (Field()->flags & ZK_ELEM_VISIBLE); }
};

TEST_F(QlxTextViewer, DescribesItself) {
  DEVDESC d{};
  ASSERT_TRUE(QLX_DESCRIBE(kViewer, &d));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.shownName + 1), d.shownName[0]), "Text Viewer");
  EXPECT_EQ(d.capabilities, 545u);
  EXPECT_EQ(d.kindFlags, 0x80u);
  EXPECT_EQ(d.clipFlags, 0u);
  EXPECT_EQ(d.maxPlayClips, 99u);
  EXPECT_EQ(d.maxRecordClips, 0u);
  const u32 formats[] = {FOURCC("????"), FOURCC("PTXT"), FOURCC("WIRE"), FOURCC("TEXT"), 0};
  // The fifth entry compared is the 0 that ends the list, so an extra format after the fourth
  // would fail too.
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(d.formats[i], formats[i]) << i;
}

// Opens each clip of a table, and for those that load, plays it, compares the shown text and
// closes it again. Clips that cannot be loaded must end with the sound error.
TEST_F(QlxTextViewer, LoadsExactlyTheClipsBytes) {
  std::string body;
  // Ten lines of 19 bytes and thirty of 20 make 790 bytes, so the clip of the last 10 bytes starts
  // at offset 780.
  for (int i = 0; i < 40; ++i) body += "Line " + std::to_string(i) + " of the wire\r";
  const std::string file = WriteText("wire.txt", body);
  std::filesystem::create_directories(tree / "desk");
  WriteText("desk/story.txt", "Headline\rBody text");
  const std::string desk = tree / "desk";
  const u32 size = u32(body.size());
  ASSERT_EQ(Wind(handle, 2), 0);

  // The 19 bytes are the characters alone, without the terminating zero. A zero taken into the
  // clip would show up in the text comparison.
  void* buffer = MEM_COPY_MEM("From the automation", 19, MEM_FLAG_VALID);
  const u32 bufferHandle = QLX_HANDLE_NEW(buffer, QLX_HK_MEMBUF);
  CLIPSPEC attached{};
  attached.flags = QLX_CLIP_EXTRA;
  attached.identity = bufferHandle;
  CLIPSPEC stale = attached;
  // One past the handle just issued, so it names no buffer although the clip looks like the valid
  // one.
  stale.identity = bufferHandle + 1;
  CLIPSPEC noPath{};
  // Nothing is written at this path. Building the clip must still succeed, as the helper expects;
  // the failure belongs to the open.
  CLIPSPEC missing = FileClip(tree / "gone.txt", 0, 1);
  CLIPSPEC chosenGone = ChosenClip(tree / "gone.txt");

  struct Case {
    const char* what;
    CLIPSPEC clip;
    i32 result;
    std::string text;
  } cases[] = {
      {"a range in the middle", FileClip(file, 100, 57), 0, body.substr(100, 57)},
      {"the range up to the last byte", FileClip(file, size - 10, 10), 0, body.substr(size - 10)},
      {"the whole file", FileClip(file, 0, size), 0, body},
      {"an empty range", FileClip(file, 5, 0), 0, ""},
      {"a name in the folder", FileClip(desk, 0, 8, "story.txt"), 0, "Headline"},
      {"the attached buffer", attached, 0, "From the automation"},
      {"a chosen file, whole", ChosenClip(file), 0, body},
      {"a chosen file in a folder", ChosenClip(desk + "/story.txt"), 0, "Headline\rBody text"},
      {"a chosen empty file", ChosenClip(WriteText("empty.txt", "")), 0, ""},
      {"one byte past the end", FileClip(file, size - 10, 11), QLX_ERR_SOUND, ""},
      {"a sum that wraps in 32 bits", FileClip(file, 0xFFFFFFF0u, 0x20), QLX_ERR_SOUND, ""},
      {"a missing file", missing, QLX_ERR_SOUND, ""},
      {"a chosen file since removed", chosenGone, QLX_ERR_SOUND, ""},
      {"a name missing from the folder", FileClip(desk, 0, 1, "other.txt"), QLX_ERR_SOUND, ""},
      {"no path", noPath, QLX_ERR_SOUND, ""},
      {"a stale buffer handle", stale, QLX_ERR_SOUND, ""},
  };
  // The wrapping case adds 0xFFFFFFF0 and 0x20, which is 0x10 in 32 bits. That is below the file's
  // 790 bytes, so a range check done in 32 bits would accept it.
  for (const Case& k : cases) {
    i32 result = 1;
    const u32 ref = Open(k.clip, &result);
    EXPECT_EQ(result, k.result) << k.what;
    if (k.result != 0) {
      // Zero is the right count because each clip that did load was closed at the end of its own
      // turn.
      EXPECT_EQ(OpenClips(), 0u) << k.what;  // the failed clip is not kept open
      continue;
    }
    EXPECT_EQ(Play(ref), 0) << k.what;
    EXPECT_EQ(Shown(), k.text) << k.what;
    EXPECT_TRUE(Visible()) << k.what;
    // The close command answers with the ref it closed, so the word starts at 0 to show that it
    // was really written.
    u32 word = 0;
    EXPECT_EQ(Send(QLX_CMD_CLOSE_PLAY, ref, nullptr, &word), 0) << k.what;
    EXPECT_EQ(word, ref) << k.what;
  }
  // The test made both the buffer and its handle and gives them back itself: first the handle,
  // then the memory it names.
  QLX_HANDLE_FREE(bufferHandle);
  MEM_DISPOSE_PTR(&buffer);
}

// Keeps two clips open at once and checks which commands change the display and which leave it
// alone.
TEST_F(QlxTextViewer, PlayStillAndSelectChooseTheShownText) {
  const std::string a = WriteText("a.txt", "First story"), b = WriteText("b.txt", "Second story");
  ASSERT_EQ(Wind(handle, 0), 0);
  const u32 refA = Open(FileClip(a, 0, 11));
  ASSERT_NE(refA, 0u);
  EXPECT_FALSE(Visible());  // loading shows nothing yet
  ASSERT_EQ(Play(refA), 0);
  EXPECT_EQ(Shown(), "First story");
  EXPECT_TRUE(Visible());
  // A second open leaves the shown text; Still, Select and Play change it.
  const u32 refB = Open(FileClip(b, 0, 12));
  ASSERT_NE(refB, 0u);
  EXPECT_EQ(Shown(), "First story");
  EXPECT_EQ(Send(QLX_CMD_STILL, refB, nullptr), 0);
  EXPECT_EQ(Shown(), "Second story");
  EXPECT_EQ(Send(QLX_CMD_SELECT, refA, nullptr), 0);
  EXPECT_EQ(Shown(), "First story");
  EXPECT_EQ(Play(refB), 0);
  EXPECT_EQ(Shown(), "Second story");
  // Closing another text leaves the display alone; closing the shown one
  // blanks and hides the field.
  EXPECT_EQ(Send(QLX_CMD_CLOSE_PLAY, refA, nullptr), 0);
  EXPECT_EQ(Shown(), "Second story");
  EXPECT_TRUE(Visible());
  EXPECT_EQ(Send(QLX_CMD_CLOSE_PLAY, refB, nullptr), 0);
  EXPECT_EQ(Shown(), "");
  EXPECT_FALSE(Visible());
  // The ref has gone with its clip, so playing it again is refused instead of bringing the text
  // back.
  EXPECT_EQ(Play(refB), QLX_ERR_CLIP_NOT_OPEN);
}

// The refs 0 and 77 were never handed out by an open. The clip list is the exception in the table:
// it needs no clip and ends with 0.
TEST_F(QlxTextViewer, CommandsWithoutABoundClipEndWithClipNotOpen) {
  struct Case {
    u16 command;
    u32 clipRef;
    i32 result;
  } cases[] = {
      {QLX_CMD_PLAY, 0, QLX_ERR_CLIP_NOT_OPEN},  {QLX_CMD_STILL, 0, QLX_ERR_CLIP_NOT_OPEN},
      {QLX_CMD_SELECT, 77, QLX_ERR_CLIP_NOT_OPEN}, {QLX_CMD_CLOSE_PLAY, 77, QLX_ERR_CLIP_NOT_OPEN},
      {QLX_CMD_STOP, 0, QLX_ERR_CLIP_NOT_OPEN},  {QLX_CMD_FFD, 0, QLX_ERR_CLIP_NOT_OPEN},
      {QLX_CMD_CLIPLIST, 0, 0},
  };
  for (const Case& k : cases) {
    // One zeroed, aligned block as large as a CLIPSPEC serves all the commands in the table,
    // whatever type of argument each takes.
    alignas(8) u8 argument[sizeof(CLIPSPEC)]{};
    EXPECT_EQ(Send(k.command, k.clipRef, argument), k.result) << k.command;
  }
  // With a clip bound, the commands that show nothing end with 0.
  const u32 ref = Open(FileClip(WriteText("c.txt", "Text"), 0, 4));
  ASSERT_NE(ref, 0u);
  for (u16 command : {QLX_CMD_STOP, QLX_CMD_FFD, QLX_CMD_GOTO}) {
    alignas(8) u8 argument[sizeof(CLIPSPEC)]{};
    EXPECT_EQ(Send(command, ref, argument), 0) << command;
  }
  // Another property than 'WIND' does nothing.
  PROP p{};
  p.tag = FOURCC("VOLU");
  EXPECT_EQ(Send(QLX_CMD_PROPERTY, 0, &p), 0);
  // No 'WIND' was sent in this case, so neither the open clip nor the other commands may have made
  // a field.
  EXPECT_EQ(Field(), nullptr);
}

// Sends 'WIND' three times in a row. Field accepts at most one text field, so each new one has to
// replace the one before.
TEST_F(QlxTextViewer, WindMakesOneReadOnlyHiddenFieldSizedByItsArea) {
  struct Case {
    f32 index;
    u16 fontSize;
    Rect area;
  } cases[] = {
      {1, 9, {10, 10, 140, 310}},
      {2, 14, {150, 10, 290, 410}},
      {0, 14, {0, 0, 300, 460}},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(Wind(handle, k.index), 0);
    ZKELEMENT* e = Field();
    ASSERT_NE(e, nullptr) << k.index;
    N_TextField* f = N_TN_OF(e);
    // The size follows the area's width: 300 pixels gives 9, while 400 and 460 give 14.
    EXPECT_EQ(f->style.size, k.fontSize) << k.index;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f->style.fontName + 1), f->style.fontName[0]), "Monaco");
    EXPECT_EQ(f->kind, N_TN_TEXT_LINES);
    EXPECT_EQ(f->flags & 0x42u, 0x42u);
    EXPECT_TRUE(f->state & N_TN_ST_READ_ONLY);
    EXPECT_FALSE(e->flags & ZK_ELEM_VISIBLE);
    EXPECT_TRUE(e->flags & ZK_ELEM_IN_CHAIN);
    // The scroll bar takes the right edge of the area; the field keeps
    // whole lines.
    EXPECT_EQ(e->rect.top, k.area.top) << k.index;
    EXPECT_EQ(e->rect.left, k.area.left) << k.index;
    EXPECT_LE(e->rect.bottom, k.area.bottom) << k.index;
    EXPECT_GT(e->rect.bottom, k.area.bottom - 20) << k.index;
    // The field ends 18 pixels short of its area: item 1 ends at 310, so the field ends at 292.
    // Its bottom may lie up to 19 pixels above the area's.
    EXPECT_EQ(e->rect.right, k.area.right - 18) << k.index;
  }
  // A typed key changes nothing.
  const u32 ref = Open(FileClip(WriteText("d.txt", "Fixed"), 0, 5));
  ASSERT_EQ(Play(ref), 0);
  // The window is selected and the field focused so that the key really reaches it. Otherwise
  // unchanged text would prove nothing about read-only.
  ZK_WIND_SELECT(window);
  ZK_WIND_SETFOCUS(window, Field()->index);
  Key('x');
  EXPECT_EQ(Shown(), "Fixed");
  // A 'WIND' naming no window only removes the field.
  EXPECT_EQ(Wind(0, 1), 0);
  EXPECT_EQ(Field(), nullptr);
  // The field had the focus a moment ago, so its removal must also take it out of the window's
  // focus count.
  EXPECT_EQ(window->focusCount, 0u);
  // One flipped bit makes a handle that does not name the window. The command still ends with 0
  // and places nothing.
  EXPECT_EQ(Wind(handle ^ 0x10000u, 1), 0);
  EXPECT_EQ(Field(), nullptr);
}

TEST_F(QlxTextViewer, RestartKeepsTheTextsAndKillFreesThem) {
  ASSERT_EQ(Wind(handle, 2), 0);
  const u32 refA = Open(FileClip(WriteText("a.txt", "Kept"), 0, 4));
  const u32 refB = Open(FileClip(WriteText("b.txt", "Also kept"), 0, 9));
  ASSERT_EQ(Play(refB), 0);
  QLX_DEV* dev = _QLX_DEV_FIND(nullptr, kViewer, 0);
  // The restart message goes straight to the driver with the device's own setup. The shown text
  // and the ref of the clip that is not shown must both outlast it.
  ASSERT_EQ(dev->main(dev, QLX_MAIN_RESTART, &dev->setup), 1u);
  EXPECT_EQ(Shown(), "Also kept");
  EXPECT_EQ(Play(refA), 0);
  EXPECT_EQ(Shown(), "Kept");
  // Disposal removes the field; the texts' buffers go too (ASan counts).
  _QLX_DEV_DISPOSE_ONE(dev);
  EXPECT_EQ(Field(), nullptr);
}

TEST_F(QlxTextViewer, AWindowKilledUnderTheViewerIsForgotten) {
  ASSERT_EQ(Wind(handle, 1), 0);
  const u32 ref = Open(FileClip(WriteText("a.txt", "Orphan"), 0, 6));
  ZK_WIND_KILL(window);
  // Cleared at once, because Field and Shown read through this pointer. The rest of the case looks
  // at completions alone.
  window = nullptr;
  EXPECT_EQ(Play(ref), 0);
  EXPECT_EQ(Send(QLX_CMD_CLOSE_PLAY, ref, nullptr), 0);
  EXPECT_EQ(Wind(handle, 1), 0);  // the handle still names the dead window
}

TEST_F(QlxTextViewer, PictureOfAShownText) {
  ASSERT_EQ(Wind(handle, 2), 0);
  const std::string story =
      "[WIRE] 12:04 Storm warning for the coast\r"
      "Heavy rain and winds of up to 90 km/h are expected tonight.\r"
      "Ferries to the islands are cancelled until further notice.";
  // The clip starts at offset 2 and is as long as the story, so the two bytes before it and the
  // two after it must not appear.
  const u32 ref = Open(FileClip(WriteText("story.txt", "xx" + story + "yy"), 2, u32(story.size())));
  ASSERT_EQ(Play(ref), 0);
  ASSERT_EQ(Shown(), story);
  // Draws the window before its pixels are written to the picture.
  ZK_WIND_UPDATE(window);
  const std::string path = tree / "text_viewer.png";
  ASSERT_TRUE(PLAT_WIN_WRITE_PNG(window->view->window, path.c_str()));
  // The picture lies in the temporary tree. Setting this environment variable to a path keeps a
  // copy, replacing an older one there.
  if (const char* keep = std::getenv("ZK_KEEP_PNG")) std::filesystem::copy_file(path, keep,
                                                                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
