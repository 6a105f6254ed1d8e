// The caption decoder: byte-pair scripts through a recording hook with both
// memories read back, the code texts of the text buffer, the unknown-code
// report, the bound on a long-running decoder's buffers, drawing into a
// 720x576 picture (cell geometry and colours at cell centres, and a PNG),
// and a feeding thread beside a drawing and resetting one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/msg/msg.h"
#include "gui/gdi/gdi.h"
#include "gui/wind_fixture.h"
#include "media/qtgdi/qtgdi.h"
#include "platform/canvas/canvas.h"
#include "routing/cc/cc.h"
#include "routing/routing_support.h"
#include "support/av_clip.h"
#include "support/tempdir.h"

namespace {

// A script of byte pairs (first byte high).
using Script = std::vector<u16>;

// A control code as it is transmitted: twice.
Script Code(u16 code, int times = 2) { return Script(size_t(times), code); }
// Characters two to a pair; an odd last one pairs with 0.
Script Chars(const std::string& s) {
  Script out;
  for (size_t i = 0; i < s.size(); i += 2)
    out.push_back(u16(u8(s[i]) << 8 | (i + 1 < s.size() ? u8(s[i + 1]) : 0)));
  return out;
}
Script operator+(Script a, const Script& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr u16 RCL = 0x1420, EOC = 0x142F, EDM = 0x142C, RU2 = 0x1425, CR = 0x142D, RDC = 0x1429;

struct Heard {
  u32 message;
  std::string text;
};

struct HookLog {
  std::vector<Heard> heard;
};

u32 RecordingHook(u32, u32 message, void* data, u32, uintptr_t userWord) {
  auto* log = reinterpret_cast<HookLog*>(userWord);
  std::string text;
  if ((message == CC_MSG_WORD || message == CC_MSG_LINE) && data) {
    const u8* p = static_cast<const u8*>(data);
    text.assign(reinterpret_cast<const char*>(p + 1), p[0]);
  }
  if (message == CC_MSG_ACTIVE) text = std::to_string(*static_cast<u8*>(data));
  log->heard.push_back({message, text});
  return 0;
}

// Feeds a script as field-1 records, one pair a record.
u8 Feed(u32 id, const Script& s) {
  u8 r = 1;
  for (u16 pair : s) {
    MEDIA_CAPTION_RECORD rec{};
    rec.field1[0] = u8(pair >> 8);
    rec.field1[1] = u8(pair);
    rec.valid = MEDIA_CAPTION_FIELD1;
    r = CC_ADD_DATA(id, &rec, 1);
  }
  return r;
}

std::string Row(u32 id, u16 row) {
  CC_DECODER d{};
  EXPECT_EQ(CC_SNAPSHOT(id, &d, nullptr, nullptr), 1);
  Str255 t{};
  CC_ROW_TEXT(&d, row, t);
  return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
}

std::string Text(u32 id) {
  std::string t(CC_BUFFER_BOUND + 16, '\0');
  t.resize(CC_GET_TEXT(id, reinterpret_cast<u8*>(t.data()), u32(t.size())));
  return t;
}

using routingtest::CoreMessages;

class CcTest : public zktest::WindTest {
 protected:
  HookLog log;
  std::vector<u32> ids;
  void SetUp() override {
    WindTest::SetUp();
    CoreMessages();
  }
  void TearDown() override {
    for (u32 id : ids) CC_DISPOSE(id);
    CoreMessages();
    WindTest::TearDown();
  }
  u32 New(u32 options) {
    const u32 id = CC_NEW(options, RecordingHook, reinterpret_cast<uintptr_t>(&log));
    EXPECT_NE(id, 0u);
    ids.push_back(id);
    return id;
  }
  std::vector<std::string> Words() const {
    std::vector<std::string> out;
    for (const Heard& h : log.heard)
      if (h.message == CC_MSG_WORD) out.push_back(h.text);
    return out;
  }
};

// Scripts through a decoder with screen memories and word messages: the
// displayed rows, the remembered code and the words afterwards.
TEST_F(CcTest, ScriptsShowWhatTheStandardsCodesSay) {
  const std::string hi = "HI";
  struct Case {
    const char* name;
    Script script;
    std::vector<std::pair<u16, std::string>> rows;  // displayed rows; the others are blank
    u16 lastCode;
    std::vector<std::string> words;
  };
  // Paint-on "HI" at row 0, column 0 (PAC 0x11 0x40), sent with parity bits.
  const Script painted = Code(0x9429) + Code(0x9140) + Chars("HI ");
  const std::string thirtyTwo = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  const Case cases[] = {
      {"EDM once", painted + Code(0x942C, 1), {{0, "HI"}}, 0x142C, {"HI"}},
      {"EDM twice", painted + Code(0x942C, 2), {}, 0, {"HI"}},
      {"EDM three times", painted + Code(0x942C, 3), {}, 0x142C, {"HI"}},
      {"EDM three times, then a fourth", painted + Code(0x942C, 3) + Chars("OK") + Code(0x942C, 1), {}, 0,
       {"HI", "OK"}},
      // Pop-on: PAC 0x13 0x54 is row 11 (0-based), indent 8.
      {"pop-on before EOC", Code(RCL) + Code(0x1354) + Chars("HELLO") + Code(EOC, 1), {}, EOC, {}},
      {"pop-on after EOC", Code(RCL) + Code(0x1354) + Chars("HELLO") + Code(EOC), {{11, "        HELLO"}}, 0,
       {"HELLO"}},
      {"roll-up line", Code(RU2) + Chars("ABC"), {{14, "ABC"}}, 0, {}},
      {"roll-up after CR", Code(RU2) + Chars("ABC") + Code(CR), {{13, "ABC"}}, 0, {"ABC"}},
      {"roll-up of two lines", Code(RU2) + Chars("ONE") + Code(CR) + Chars("TWO") + Code(CR) + Chars("3"),
       {{13, "TWO"}, {14, "3"}}, 0, {"ONE", "TWO"}},
      {"special character", Code(RDC) + Code(0x1140) + Code(0x1137), {{0, "\xB6"}}, 0, {}},
      {"33 characters wrap to column 0", Code(RDC) + Code(0x1140) + Chars(thirtyTwo + "!"),
       {{0, "!" + thirtyTwo.substr(1)}}, 0, {}},
      {"substituted letters", Code(RDC) + Code(0x1140) + Chars("*\\^_`{|}~"),
       {{0, "\xE1\xE9\xED\xF3\xFA\xE7\xF7\xD1\xF1"}}, 0, {}},
      {"tab offsets and backspace", Code(RDC) + Code(0x1140) + Chars("A") + Code(0x1723) + Chars("BX") + Code(0x1421),
       {{0, "A   B"}}, 0, {"A", "BX"}},
      // PAC 0x11 0x52: row 0, indent 4.
      {"delete to end of row", Code(RDC) + Code(0x1140) + Chars("ABCDEF") + Code(0x1152) + Code(0x1424),
       {{0, "ABCD"}}, 0, {"ABCDEF"}},
      {"characters before captioning starts are not shown", Chars("XY") + Code(RDC) + Code(0x1140) + Chars("Z"),
       {{0, "Z"}}, 0, {"XY"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.heard.clear();
    const u32 id = New(CC_OPT_SCREEN | CC_OPT_WORD_MESSAGES);
    EXPECT_EQ(Feed(id, c.script), 1);
    for (u16 r = 0; r < CC_ROWS; ++r) {
      std::string want;
      for (const auto& [row, text] : c.rows)
        if (row == r) want = text;
      EXPECT_EQ(Row(id, r), want) << "row " << r;
    }
    CC_DECODER d{};
    ASSERT_EQ(CC_SNAPSHOT(id, &d, nullptr, nullptr), 1);
    EXPECT_EQ(d.lastCode, c.lastCode);
    EXPECT_EQ(Words(), c.words);
  }
}

// Pop-on keeps the caption hidden until EOC and swaps the memories again at
// the next EOC; attributes follow the preamble and mid-row codes.
TEST_F(CcTest, PopOnMemoriesAndAttributes) {
  const u32 id = New(CC_OPT_SCREEN);
  // Row 14 cyan underlined (0x14 0x67: n = 7), then mid-row red (0x11 0x28),
  // then italics underline over the colour of the cell at the cursor (0x11 0x2F).
  Feed(id, Code(RCL) + Code(0x1467) + Chars("AB") + Code(0x1128) + Chars("C") + Code(0x112F) + Chars("D"));
  CC_DECODER d{};
  ASSERT_EQ(CC_SNAPSHOT(id, &d, nullptr, nullptr), 1);
  EXPECT_EQ(Row(id, 14), "");
  const auto& hidden = d.screen[d.loading][14];
  EXPECT_EQ(hidden[0].character, 'A');
  EXPECT_EQ(hidden[0].attribute, 3 | CC_ATTR_UNDERLINE);
  EXPECT_EQ(hidden[2].attribute, 4);
  // D is written where the cursor stood after C: column 3, whose cell was
  // empty (attribute 0): italics and underline over white.
  EXPECT_EQ(hidden[3].attribute, CC_ATTR_ITALICS | CC_ATTR_UNDERLINE);
  Feed(id, Code(EOC));
  EXPECT_EQ(Row(id, 14), "ABCD");
  // The next caption goes into the memory just hidden; ENM empties it first.
  Feed(id, Code(RCL) + Code(0x142E) + Code(0x1140) + Chars("NEW") + Code(EOC));
  EXPECT_EQ(Row(id, 0), "NEW");
  EXPECT_EQ(Row(id, 14), "");
}

// Code texts in the text buffer, the line messages, and the report of an
// unknown code.
TEST_F(CcTest, TextBufferCodeTextsAndLines) {
  const u32 id = New(CC_OPT_TEXT_BUFFER | CC_OPT_LINE_MESSAGES | CC_OPT_CODE_TEXTS | CC_OPT_SCREEN);
  struct Case {
    Script script;
    std::string text;  // appended to the text buffer
  };
  const Case cases[] = {
      {Code(RCL), "{RCL}"},
      {Code(0x1140), "{01Wh}"},
      {Code(0x1470), "{1500}"},
      {Code(0x112F), "{IU}"},
      {Code(0x1137), "\xB6"},  // a special character: no code text
      // Characters came since the last code: the preamble code ends a line.
      {Code(0x1353) + Code(0x164E), "\r{1204U}{07WhI}"},
      {Chars("HI") + Code(EOC), "HI\r{EOC}"},
      {Code(0x1C20), "{??}"},
      {Code(0x1060), "{??}"},  // row 11's preamble range has no second half
  };
  std::string want;
  for (const Case& c : cases) {
    Feed(id, c.script);
    want += c.text;
    EXPECT_EQ(Text(id), want);
  }
  std::vector<std::string> lines;
  for (const Heard& h : log.heard)
    if (h.message == CC_MSG_LINE) lines.push_back(h.text);
  EXPECT_EQ(lines, std::vector<std::string>({"{RCL}{01Wh}{1500}{IU}\xB6", "{1204U}{07WhI}HI"}));
  std::vector<routingtest::CoreMessage> unknown;
  for (const auto& m : CoreMessages())
    if (m.module == "Unknown or unsupported code: ") unknown.push_back(m);
  ASSERT_EQ(unknown.size(), 2u);
  EXPECT_EQ(unknown[0].text, "1c20");
  EXPECT_EQ(unknown[1].text, "1060");
  EXPECT_EQ(unknown[0].tag, "CC");
  EXPECT_EQ(unknown[0].level, 2u);
  EXPECT_EQ(unknown[0].code, 0);
}

// Reset, the activity messages and the calls on unknown ids.
TEST_F(CcTest, ResetAndLifeCycle) {
  const u32 id = New(CC_OPT_SCREEN | CC_OPT_TEXT_BUFFER | CC_OPT_RAW_BUFFER);
  Feed(id, Code(RDC) + Code(0x1140) + Chars("AB"));
  u32 raw = 0, text = 0;
  ASSERT_EQ(CC_SNAPSHOT(id, nullptr, &raw, &text), 1);
  EXPECT_EQ(raw, 10u);
  EXPECT_EQ(text, 2u);
  EXPECT_EQ(CC_RESET(id), 1);
  CC_DECODER d{};
  ASSERT_EQ(CC_SNAPSHOT(id, &d, &raw, &text), 1);
  EXPECT_EQ(d.active, 0);
  EXPECT_EQ(raw + text, 0u);
  EXPECT_EQ(Row(id, 0), "");
  // Inactive: characters are not shown until a starting code comes again.
  Feed(id, Chars("CD"));
  EXPECT_EQ(Row(id, 0), "");
  ASSERT_EQ(log.heard.size(), 2u);
  EXPECT_EQ(log.heard[0].message, CC_MSG_ACTIVE);
  EXPECT_EQ(log.heard[0].text, "1");
  EXPECT_EQ(log.heard[1].text, "0");

  ids.clear();
  CC_DISPOSE(id);
  ASSERT_EQ(log.heard.size(), 3u);
  EXPECT_EQ(log.heard[2].message, CC_MSG_DISPOSED);
  CC_DISPOSE(id);  // ignored
  EXPECT_EQ(log.heard.size(), 3u);
  MEDIA_CAPTION_RECORD rec{};
  rec.valid = 1;
  EXPECT_EQ(CC_ADD_DATA(id, &rec, 1), 0);
  EXPECT_EQ(CC_RESET(id), 0);
  const u32 other = New(CC_OPT_SCREEN);
  EXPECT_GT(other, id);  // ids are not reused
  EXPECT_EQ(CC_ADD_DATA(other, nullptr, 1), 0);
  EXPECT_EQ(CC_ADD_DATA(other, &rec, 0), 0);
  EXPECT_EQ(CC_DRAW(other, nullptr, nullptr), 0);
  // Field 2 goes into the same decoder.
  rec.field1[0] = 0x14, rec.field1[1] = 0x29;
  rec.field2[0] = 0x14, rec.field2[1] = 0x29;
  rec.valid = MEDIA_CAPTION_FIELD1 | MEDIA_CAPTION_FIELD2;
  EXPECT_EQ(CC_ADD_DATA(other, &rec, 1), 1);
  Feed(other, Code(0x1140) + Chars("F2"));
  EXPECT_EQ(Row(other, 0), "F2");
}

// A monitor's decoder (raw and text buffers, screen, word and line
// messages) fed pop-on captions for six hours of frames, two caption bytes
// a frame: both buffers stay within the bound, every line is still
// reported, and the screen shows the last caption.
TEST_F(CcTest, LongRunningBuffersStayWithinTheirBound) {
  const u32 id = New(0xC07);
  u32 lines = 0, maxRaw = 0, maxText = 0;
  const u32 frames = 6 * 3600 * 30;
  u32 caption = 0, frame = 0;
  while (frame < frames) {
    const std::string words = "CAPTION " + std::to_string(caption);
    const Script s = Code(RCL) + Code(0x142E) + Code(0x1470) + Chars(words) + Code(EOC);
    for (u16 pair : s) {
      MEDIA_CAPTION_RECORD rec{};
      rec.field1[0] = u8(pair >> 8), rec.field1[1] = u8(pair), rec.valid = 1;
      ASSERT_EQ(CC_ADD_DATA(id, &rec, 1), 1);
      ++frame;
    }
    // A second of nothing between captions (null pairs).
    for (int i = 0; i < 30; ++i, ++frame) {
      MEDIA_CAPTION_RECORD rec{};
      rec.field1[0] = 0x80, rec.field1[1] = 0x80, rec.valid = 1;
      ASSERT_EQ(CC_ADD_DATA(id, &rec, 1), 1);
    }
    if (caption % 64 == 0 || frame >= frames) {
      u32 raw = 0, text = 0;
      CC_SNAPSHOT(id, nullptr, &raw, &text);
      maxRaw = std::max(maxRaw, raw), maxText = std::max(maxText, text);
    }
    ++caption;
  }
  for (const Heard& h : log.heard) {
    if (h.message != CC_MSG_LINE) continue;
    EXPECT_EQ(h.text, "CAPTION " + std::to_string(lines));
    ++lines;
  }
  EXPECT_EQ(lines, caption);
  EXPECT_LE(maxRaw, CC_BUFFER_BOUND);
  EXPECT_LE(maxText, CC_BUFFER_BOUND);
  EXPECT_GT(maxRaw, CC_BUFFER_BOUND / 2);  // the raw buffer did fill up to the bound
  EXPECT_EQ(Row(id, 14), "CAPTION " + std::to_string(caption - 1));
  // The text buffer still ends with the last line.
  const std::string text = Text(id);
  const std::string tail = "CAPTION " + std::to_string(caption - 1) + "\r";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// Windows Latin-1 (the decoder's characters) as UTF-8; the captions use
// only the part that equals Unicode.
std::string Utf8(const std::string& latin1) {
  std::string out;
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \r"), b = s.find_last_not_of(" \r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// ffmpeg's decode of a caption file as subtitle events: the end time in
// milliseconds and the rows shown, without markup and leading blanks.
struct Event {
  u32 endMs;
  std::vector<std::string> rows;
};
std::vector<Event> ReferenceDecode(const std::string& scc, const std::string& srt) {
  EXPECT_EQ(zktest::RunShell("ffmpeg -nostdin -loglevel error -y -i '" + scc + "' '" + srt + "'"), 0);
  std::ifstream in(srt);
  std::vector<Event> events;
  std::string line;
  while (std::getline(in, line)) {
    const size_t arrow = line.find(" --> ");
    if (arrow == std::string::npos) continue;
    int h, m, sec, ms;
    if (std::sscanf(line.c_str() + arrow + 5, "%d:%d:%d,%d", &h, &m, &sec, &ms) != 4) continue;
    Event e{u32(((h * 60 + m) * 60 + sec) * 1000 + ms), {}};
    while (std::getline(in, line) && !line.empty()) {
      std::string plain;
      for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '<') i = line.find('>', i);
        else if (line[i] == '{') i = line.find('}', i);
        else if (line.compare(i, 2, "\\h") == 0) ++i;
        else plain += line[i];
        if (i == std::string::npos) break;
      }
      if (!Trim(plain).empty()) e.rows.push_back(Trim(plain));
    }
    events.push_back(e);
  }
  return events;
}

// The peer's pop-on, roll-up and paint-on scripts through our decoder and
// through libavcodec's: at the end of each caption ffmpeg shows, our
// displayed memory holds the same rows.
TEST_F(CcTest, ScriptsDecodeAsTheReferenceDecoderShowsThem) {
  zktest::TempDir dir;
  for (const char* name : {"popon", "rollup", "painton"}) {
    SCOPED_TRACE(name);
    const std::string scc = (dir.path() / (std::string(name) + ".scc")).string();
    std::istringstream lines(zktest::Capture("python3 " ZK_TEST_PEERS_DIR "/cea608_script.py " + std::string(name) +
                                             " '" + scc + "'"));
    // One caption line every two seconds.
    std::vector<Script> script;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      Script s;
      for (std::string w; words >> w;) s.push_back(u16(std::stoul(w, nullptr, 16)));
      script.push_back(s);
    }
    ASSERT_GE(script.size(), 3u);
    const std::vector<Event> events = ReferenceDecode(scc, (dir.path() / (std::string(name) + ".srt")).string());
    ASSERT_GE(events.size(), 2u);
    const u32 id = New(CC_OPT_SCREEN);
    size_t fed = 0;
    for (const Event& e : events) {
      SCOPED_TRACE(e.endMs);
      for (; fed < script.size() && fed * 2000 < e.endMs; ++fed) ASSERT_EQ(Feed(id, script[fed]), 1);
      std::vector<std::string> ours;
      for (u16 r = 0; r < CC_ROWS; ++r) {
        const std::string row = Trim(Utf8(Row(id, r)));
        if (!row.empty()) ours.push_back(row);
      }
      EXPECT_EQ(ours, e.rows);
    }
  }
}

class CcDrawTest : public CcTest {
 protected:
  ZK_QT_GDI* picture = nullptr;
  void SetUp() override {
    CcTest::SetUp();
    ZK_QT_GDI_INIT();
    picture = ZK_QT_GDI_NEW(nullptr, 720, 576, 6, 0, 0x30000000, 0, 0, nullptr);
    ASSERT_NE(picture, nullptr);
  }
  void TearDown() override {
    ZK_QT_GDI_DISPOSE(&picture->gdi);
    CcTest::TearDown();
  }
  // A pixel at 8 bits a channel.
  CV_RGB At(i16 h, i16 v) const {
    CV_RGB p{};
    CV_GET_PIXEL(picture->gdi.port, h, v, &p);
    return CV_RGB{u16(p.red >> 8), u16(p.green >> 8), u16(p.blue >> 8)};
  }
  u8 Draw(u32 id, const Rect& r) {
    ZKGDI_SAVE save{};
    GDI_ENTER(&picture->gdi, &save);
    const u8 drawn = CC_DRAW(id, &picture->gdi, &r);
    GDI_LEAVE(&picture->gdi, &save);
    return drawn;
  }
};

// 720 wide: cells of 22 pixels, cells 1 to 16 one more (720 mod 32 = 16);
// 576 high: rows of 36. A cell's box is painted black over a grey picture and
// covers the cell's pixels exactly; its character is drawn in the
// attribute's colour.
TEST_F(CcDrawTest, CellsAndColoursOverThePicture) {
  const u32 id = New(CC_OPT_SCREEN);
  // Row 0: "#" in each of the seven colours (mid-row codes).
  Script s = Code(RDC);
  const u16 colours[] = {0x1120, 0x1122, 0x1124, 0x1126, 0x1128, 0x112A, 0x112C};
  for (u16 c : colours) s = s + Code(c) + Chars("#");
  // Row 1: a space (a box without a glyph) in every even cell.
  s = s + Code(0x1160);
  for (int c = 0; c < 32; c += 2) s = s + Chars(" ") + Code(0x1721);
  // Row 2, column 20 (PAC 0x12 0x5A): "W" in italics and underline.
  s = s + Code(0x125A) + Code(0x112F) + Chars("W");
  Feed(id, s);
  const Rect all{0, 0, 576, 720};
  {
    ZKGDI_SAVE save{};
    GDI_ENTER(&picture->gdi, &save);
    GDI_SET_FORE_RGB(&picture->gdi, 0x8000, 0x8000, 0x8000);
    DRW_PAINT_RECT(&picture->gdi, &all);
    GDI_LEAVE(&picture->gdi, &save);
  }
  ASSERT_EQ(Draw(id, all), 1);

  const CV_RGB black{0, 0, 0}, grey{0x80, 0x80, 0x80};
  auto left = [](int c) { return i16(c * 22 + std::min(std::max(c - 1, 0), 16)); };
  ASSERT_EQ(left(17), 390);
  ASSERT_EQ(left(32), 720);
  // Row 1 (pixels 36 to 71): even cells black from their first to their last
  // pixel, odd cells grey.
  for (int c = 0; c < 32; ++c) {
    SCOPED_TRACE(c);
    const bool boxed = c % 2 == 0;
    EXPECT_TRUE(zktest::Same(At(left(c), 54), boxed ? black : grey));
    EXPECT_TRUE(zktest::Same(At(i16(left(c + 1) - 1), 54), boxed ? black : grey));
  }
  EXPECT_TRUE(zktest::Same(At(5, 36), black));
  EXPECT_TRUE(zktest::Same(At(5, 71), black));
  EXPECT_TRUE(zktest::Same(At(5, 72), grey));
  // Row 0: the colours of the characters.
  const struct {
    bool r, g, b;
  } want[] = {{1, 1, 1}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}};
  for (int c = 0; c < 7; ++c) {
    SCOPED_TRACE(c);
    int hits = 0;
    for (i16 v = 0; v < 36; ++v)
      for (i16 h = left(c); h < left(c + 1); ++h) {
        const CV_RGB p = At(h, v);
        auto on = [](u8 x, bool full) { return full ? x >= 200 : x <= 40; };
        hits += on(p.red, want[c].r) && on(p.green, want[c].g) && on(p.blue, want[c].b) ? 1 : 0;
      }
    EXPECT_GE(hits, 10);
  }
  // An empty cell is not painted.
  EXPECT_TRUE(zktest::Same(At(i16(left(7) + 11), 18), grey));
  // Row 2's W is underlined: a white row of pixels in the cell's lower part.
  int whiteRows = 0;
  for (i16 v = 72 + 24; v < 72 + 36; ++v) {
    int white = 0;
    for (i16 h = left(20); h < left(21); ++h) white += At(h, v).red >= 200 ? 1 : 0;
    if (white >= 10) ++whiteRows;
  }
  EXPECT_GE(whiteRows, 1);

  // A rectangle of 100 x 50 at (300, 200): cells of 3, the next 4 cells
  // (100 mod 32) 4 wide; rows of 3, the next 2 rows 4 high.
  const u32 small = New(CC_OPT_SCREEN);
  Feed(small, Code(RDC) + Code(0x1140) + Chars("   ") + Code(0x1240) + Chars(" "));
  ASSERT_EQ(Draw(small, Rect{200, 300, 250, 400}), 1);
  const std::string png = (std::filesystem::temp_directory_path() / "cc_draw.png").string();
  ASSERT_EQ(CV_WRITE_PNG(picture->gdi.port, png.c_str()), 1);
  std::printf("picture: %s\n", png.c_str());
  // Cells 0 to 2 are 3, 4 and 4 wide: 300 to 310.
  for (i16 h = 300; h <= 310; ++h) EXPECT_TRUE(zktest::Same(At(h, 201), black)) << h;
  EXPECT_TRUE(zktest::Same(At(311, 201), grey));
  // Rows 0 to 2 are 3, 4 and 4 high: row 2 spans 207 to 210.
  EXPECT_TRUE(zktest::Same(At(300, 202), black));
  EXPECT_TRUE(zktest::Same(At(300, 203), grey));
  EXPECT_TRUE(zktest::Same(At(300, 206), grey));
  EXPECT_TRUE(zktest::Same(At(300, 207), black));
  EXPECT_TRUE(zktest::Same(At(300, 210), black));
  EXPECT_TRUE(zktest::Same(At(300, 211), grey));
  // No screen memories: nothing drawn.
  const u32 textOnly = New(CC_OPT_TEXT_BUFFER);
  EXPECT_EQ(Draw(textOnly, all), 0);
}

// One thread feeds captions while another draws and resets, as the input
// hook and the codec's callback thread do.
TEST_F(CcDrawTest, FeedingWhileAnotherThreadDrawsAndResets) {
  const u32 id = New(0xC07);
  std::atomic<bool> done{false};
  std::atomic<u32> draws{0};
  std::thread codec([&] {
    const Rect all{0, 0, 576, 720};
    while (!done) {
      ZKGDI_SAVE save{};
      GDI_ENTER(&picture->gdi, &save);
      draws += CC_DRAW(id, &picture->gdi, &all);
      GDI_LEAVE(&picture->gdi, &save);
      if (draws % 7 == 0) CC_RESET(id);
    }
  });
  for (int i = 0; i < 400; ++i)
    ASSERT_EQ(Feed(id, Code(RCL) + Code(0x1470) + Chars("LIVE " + std::to_string(i)) + Code(EOC)), 1);
  while (draws < 10) std::this_thread::yield();
  done = true;
  codec.join();
  EXPECT_GE(draws.load(), 10u);
}

}  // namespace
