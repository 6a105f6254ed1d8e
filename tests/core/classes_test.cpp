// Log router, log listeners and reference-counted data arrays.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/classes/classes.h"

namespace {

// Holds copies of the texts, so they can be checked after Log has returned; caller is kept as a
// bare address for comparison.
struct Line {
  const void* caller;
  std::string levels, name, text;
};

// A listener that keeps every line it receives.
class Recorder : public CLogListener {
 public:
  void Log(const void* caller, const CRealTime&, const char* levelText, const char* callerName,
           const char* text) override {
    m_Lines.push_back({caller, levelText, callerName, text});
  }
  std::vector<Line> m_Lines;
};

CLogRouter& Router() { return *CLogRouter::m_pLogRouter; }

// Registers a caller of its own for one test and removes it after.
class LogRouterTest : public ::testing::Test {
 protected:
  // The address of m_Caller is the key; its value is not used. The caller starts enabled, with
  // eLogError as its default level.
  void SetUp() override { Router().AddCaller(&m_Caller, "Time Keeper", eLogError, true, nullptr); }
  // The router is shared and outlives the fixture: without this it would keep the address of a
  // dead member, and a test that set eLogAll would change what the next one sees.
  void TearDown() override {
    Router().RemoveCaller(&m_Caller);
    Router().SetAllCrossPoints(eLogError);
  }
  int m_Caller = 0;
};

TEST_F(LogRouterTest, BuiltInCallersComeFirst) {
  const char* names[] = {"Unknown", "Data Array", "Unicode String", "Data File", "Ring Buffer", "Image Global",
                         "Cryptography"};
  for (uintptr_t id = 0; id < 7; ++id) EXPECT_EQ(Router().GetCallerIndex(LogCallerId(id)), int(id));
  // The built-in ids take indexes 0 to 6, so the first caller added gets 7. This holds only while
  // earlier tests remove the callers they add.
  EXPECT_EQ(Router().GetCallerIndex(&m_Caller), 7);
  Recorder r;
  Router().SetAllCrossPoints(eLogAll);
  for (uintptr_t id = 1; id < 7; ++id) Router().Log(LogCallerId(id), eLogInfo, "Open: %d", int(id));
  ASSERT_EQ(r.m_Lines.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(r.m_Lines[i].name, names[i + 1]);
}

TEST_F(LogRouterTest, NothingPassesWithoutAListener) {
  EXPECT_EQ(Router().GetGlobalBitmap(), eLogNone);
  EXPECT_FALSE(Router().IsAnyBodyInterested(eLogAll, &m_Caller));
  Recorder r;
  // Building a Recorder registers it, and the global bitmap rises from eLogNone to eLogError, the
  // level the callers are set to.
  EXPECT_EQ(Router().GetGlobalBitmap(), eLogError);
  EXPECT_TRUE(Router().IsAnyBodyInterested(eLogError, &m_Caller));
  EXPECT_FALSE(Router().IsAnyBodyInterested(eLogWarning, &m_Caller));
  int stranger = 0;
  EXPECT_FALSE(Router().IsAnyBodyInterested(eLogError, &stranger));
}

TEST_F(LogRouterTest, CrossPointsAndFiltersDecideWhatPasses) {
  // A level passes if it is in the cross points, the filter and the line's own levels. With
  // eLogAll, eLogWarning and eLogError | eLogWarning, just Warning is left. The text names levels
  // from Error down to Debug, whatever order they were combined in.
  struct Case {
    ELogBitmap crossPoints;
    ELogBitmap filter;
    ELogBitmap levels;
    const char* levelText;  // null: dropped
  } cases[] = {
      {eLogError, eLogAll, eLogError, "Error"},
      {eLogError, eLogAll, eLogWarning, nullptr},
      {eLogAll, eLogAll, eLogWarning, "Warning"},
      {eLogAll, eLogAll, eLogWarning | eLogInfo, "Warning,Info"},
      {eLogAll, eLogAll, eLogDebug | eLogError, "Error,Debug"},
      {eLogError | eLogWarning, eLogAll, eLogAll, "Error,Warning"},
      {eLogAll, eLogWarning, eLogError | eLogWarning, "Warning"},
      {eLogAll, eLogNone, eLogAll, nullptr},
      {eLogAll, eLogAll, eLogNone, nullptr},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.m_FilterLevels = c.filter;
    Router().SetAllCrossPoints(c.crossPoints);  // also recomputes with the new filter
    Router().Log(&m_Caller, c.levels, "Open: %s", "done");
    if (!c.levelText) {
      EXPECT_TRUE(r.m_Lines.empty()) << c.crossPoints << " " << c.filter << " " << c.levels;
      continue;
    }
    ASSERT_EQ(r.m_Lines.size(), 1u) << c.crossPoints << " " << c.filter << " " << c.levels;
    EXPECT_EQ(r.m_Lines[0].levels, c.levelText);
    EXPECT_EQ(r.m_Lines[0].name, "Time Keeper");
    EXPECT_EQ(r.m_Lines[0].text, "Open: done");
    EXPECT_EQ(r.m_Lines[0].caller, &m_Caller);
  }
}

TEST_F(LogRouterTest, ReRegisteringKeepsIndexAndCrossPoints) {
  Recorder r;
  const int index = Router().GetCallerIndex(&m_Caller);
  Router().SetAllCrossPoints(eLogAll);
  // A known address gets the new name but keeps its index and its eLogAll row; were the row reset
  // to eLogError, the Debug line below would be dropped.
  EXPECT_EQ(Router().AddCaller(&m_Caller, "Renamed", eLogError, true, nullptr), index);
  Router().Log(&m_Caller, eLogDebug, "Idle: tick");
  ASSERT_EQ(r.m_Lines.size(), 1u);
  EXPECT_EQ(r.m_Lines[0].name, "Renamed");

  // A disabled caller is dropped; enabling it again brings its lines back.
  Router().AddCaller(&m_Caller, "Renamed", eLogError, false, nullptr);
  EXPECT_FALSE(Router().IsAnyBodyInterested(eLogError, &m_Caller));
  Router().Log(&m_Caller, eLogError, "Idle: tick");
  EXPECT_EQ(r.m_Lines.size(), 1u);

  // Removed and added again, it starts from its default levels.
  EXPECT_TRUE(Router().RemoveCaller(&m_Caller));
  EXPECT_FALSE(Router().RemoveCaller(&m_Caller));
  Router().AddCaller(&m_Caller, "Renamed", eLogError, true, nullptr);
  // Dropped, because the removal discarded the eLogAll row and the new one starts at eLogError.
  Router().Log(&m_Caller, eLogDebug, "Idle: tick");
  EXPECT_EQ(r.m_Lines.size(), 1u);
}

TEST_F(LogRouterTest, CopyFromTakesTheOtherCallersRow) {
  Recorder r;
  Router().SetAllCrossPoints(eLogAll);
  int copy = 0, plain = 0;
  // The last argument names the caller whose levels are taken over: copy gets eLogAll in spite of
  // its eLogError default, while plain, with null, gets just eLogError. SetAllCrossPoints has to
  // run before both, or it would open Info for plain too.
  Router().AddCaller(&copy, "Copy", eLogError, true, &m_Caller);
  Router().AddCaller(&plain, "Plain", eLogError, true, nullptr);
  Router().Log(&copy, eLogInfo, "Open: copy");
  Router().Log(&plain, eLogInfo, "Open: plain");
  ASSERT_EQ(r.m_Lines.size(), 1u);
  EXPECT_EQ(r.m_Lines[0].name, "Copy");
  // Both keys are addresses of locals, so they must leave the router before the test returns.
  Router().RemoveCaller(&copy);
  Router().RemoveCaller(&plain);
}

TEST_F(LogRouterTest, ListenersRegisterOnceAndLeaveWithTheirObject) {
  int index;
  {
    Recorder a;
    index = Router().GetListenerIndex(&a);
    EXPECT_GE(index, 0);
    // Adding a listener again returns the index it has. A second entry would give a two lines
    // below and push b past index + 1.
    EXPECT_EQ(Router().AddListener(&a), index);
    Recorder b;
    EXPECT_EQ(Router().GetListenerIndex(&b), index + 1);
    Router().Log(&m_Caller, eLogError, "Open: both");
    EXPECT_EQ(a.m_Lines.size(), 1u);
    EXPECT_EQ(b.m_Lines.size(), 1u);
  }
  Recorder c;
  // The listeners a and b unregistered when their scope ended, so c gets the index a had.
  EXPECT_EQ(Router().GetListenerIndex(&c), index);
  Recorder d;
  EXPECT_TRUE(Router().RemoveListener(&d));
  EXPECT_FALSE(Router().RemoveListener(&d));
  Router().Log(&m_Caller, eLogError, "Open: one");
  EXPECT_EQ(c.m_Lines.size(), 1u);
  EXPECT_TRUE(d.m_Lines.empty());
}

TEST_F(LogRouterTest, UnknownCallersAndLongLines) {
  Recorder r;
  Router().LogUnknown("", eLogError, "Open: %d", 1);
  Router().LogUnknown(nullptr, eLogError, "Open: %d", 2);
  Router().LogUnknown("Codec", eLogError, "Open: %d", 3);
  int stranger = 0;
  // The five calls in this group give four lines: an unregistered address is dropped, while a null
  // caller is logged.
  Router().Log(&stranger, eLogError, "Open: dropped");
  Router().Log(nullptr, eLogError, "Open: %d", 4);
  ASSERT_EQ(r.m_Lines.size(), 4u);
  EXPECT_EQ(r.m_Lines[0].name, "Unknown");
  EXPECT_EQ(r.m_Lines[1].name, "Unknown");
  EXPECT_EQ(r.m_Lines[2].name, "Codec");
  EXPECT_EQ(r.m_Lines[2].caller, nullptr);
  EXPECT_EQ(r.m_Lines[3].text, "Open: 4");

  const std::string big(5000, 'q');
  Router().Log(&m_Caller, eLogError, "%s", big.c_str());
  ASSERT_EQ(r.m_Lines.size(), 5u);
  EXPECT_EQ(r.m_Lines[4].text, std::string(4094, 'q'));
}

// A listener that logs again from inside a routed line while another thread
// waits to change the lists: the nested line goes through, then the writer.
class Echo : public CLogListener {
 public:
  explicit Echo(const void* caller) : m_pCaller(caller) {}
  void Log(const void*, const CRealTime&, const char*, const char*, const char* text) override {
    ++m_Count;
    // Ends the recursion: the nested "Open: inner" line comes back to this method and stops here.
    if (std::string(text) != "Open: outer") return;
    // AddCaller can't finish while the outer line is being routed, so joining inside this method
    // would deadlock; the test joins after Log returns.
    m_Writer = std::thread([this] { Router().AddCaller(&m_Late, "Late", eLogError, true, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Router().Log(m_pCaller, eLogError, "Open: inner");
  }
  const void* m_pCaller;
  int m_Count = 0;
  int m_Late = 0;
  // Must be joined before the object goes, as destroying a joinable std::thread ends the program.
  std::thread m_Writer;
};

TEST_F(LogRouterTest, ListenerMayLogWhileAWriterWaits) {
  Echo echo(&m_Caller);
  Router().Log(&m_Caller, eLogError, "Open: outer");
  echo.m_Writer.join();
  EXPECT_EQ(echo.m_Count, 2);
  EXPECT_GE(Router().GetCallerIndex(&echo.m_Late), 0);
  Router().RemoveCaller(&echo.m_Late);
}

TEST(ClassesLogListener, FrameworkMessageFromALine) {
  // In these rows the code is -1 where the text names Error and 0 elsewhere. The level follows the
  // most severe name present: Error or Warning give 0, Info 1, Debug 3, so "Info,Debug" gives 1.
  struct Case {
    const char* levels;
    i32 code;
    u32 level;
  } cases[] = {
      {"Info", 0, 1}, {"Error,Warning", -1, 0}, {"Warning", 0, 0}, {"Debug", 0, 3}, {"Info,Debug", 0, 1},
  };
  for (const Case& c : cases) {
    const auto m = CZkCoreLogListener::MakeMessage(c.levels, "Time Keeper", "Open: done");
    EXPECT_EQ(m.m_Module, "Time Keeper, Open: done");
    EXPECT_EQ(m.m_Code, c.code) << c.levels;
    EXPECT_EQ(m.m_Level, c.level) << c.levels;
    EXPECT_EQ(m.m_Tag, "");
  }
  const std::string big(400, 'w');
  EXPECT_EQ(CZkCoreLogListener::MakeMessage("Info", "X", big.c_str()).m_Module.size(), 255u);

  CZkCoreLogListener listener;
  EXPECT_EQ(listener.m_Name, "ZkCore Logger");
  EXPECT_EQ(listener.m_FilterLevels, eLogAll);
  EXPECT_GE(CLogRouter::m_pLogRouter->GetListenerIndex(&listener), 0);
}

// Threads that go on logging and copying data arrays while the process
// exits find the router and the memory lock still there.
TEST(ClassesLifetime, LoggingGoesOnSafelyDuringExit) {
  // The statement runs in a child process, so the listener left behind and the endless threads
  // don't reach the other tests. Success means exit code 0 rather than a crash.
  EXPECT_EXIT(
      {
        new CLogListener;  // kept by the router for the rest of the run
        std::atomic<bool> running{false};
        for (int t = 0; t < 2; ++t) {
          // Capturing a local by reference works with these detached threads because std::exit
          // does not unwind the stack: running stays in place until the process ends.
          std::thread([&running] {
            CDataArray a(64, 1);
            for (;;) {
              CDataArray b(a);
              // Until this call b shares the value of a, so each round makes a separate value and
              // drops it again, even while the process is shutting down.
              b.Resize(32);
              CLogRouter::m_pLogRouter->Log(LogCallerId(eLogCallerDataArray), eLogError, "Loop: %d", b.GetSize());
              running = true;
            }
          }).detach();
        }
        while (!running) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Data arrays.

std::string Bytes(const CDataArray& a) { return a.GetString(); }

TEST(ClassesDataArray, ValuesFollowTheCapacityRule) {
  using V = CDataArray::CDataArrayValue;
  // The capacity is the larger of size and minCapacity, and -1 asks for nothing extra: 4 with 10
  // gives 10, 12 with 10 gives 12. At capacity 0 there is no buffer and m_pData is null.
  struct Case {
    int size, fill, minCapacity;
    int capacity;
  } cases[] = {{4, 7, -1, 4}, {4, 7, 10, 10}, {12, 7, 10, 12}, {0, -1, -1, 0}, {0, 0, 8, 8}};
  for (const Case& c : cases) {
    V v(c.size, c.fill, c.minCapacity);
    EXPECT_EQ(v.m_Size, c.size);
    EXPECT_EQ(v.m_Capacity, c.capacity);
    EXPECT_EQ(v.m_pData != nullptr, c.capacity > 0);
    for (int i = 0; i < c.size; ++i) EXPECT_EQ(v.m_pData[i], c.fill);
  }
  V number(u32(0x01020304));
  ASSERT_EQ(number.m_Size, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(number.m_pData), 4), "\x01\x02\x03\x04");
  const V original(reinterpret_cast<const unsigned char*>("abcdef"), 3, 20);
  EXPECT_EQ(original.m_Capacity, 20);
  V copy(original);
  EXPECT_EQ(copy.m_Capacity, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(copy.m_pData), 3), "abc");
  V unset(nullptr, 5, -1);
  EXPECT_EQ(unset.m_Size, 5);
}

TEST(ClassesDataArray, SharedValuesAreCopiedBeforeTheyChange) {
  CDataArray a(reinterpret_cast<const unsigned char*>("abcd"), 4);
  CDataArray b(a);
  // Copying a handle shares the buffer, so equal pointers prove that no bytes were copied.
  EXPECT_EQ(a.GetData(), b.GetData());
  b.Resize(10, -1, 0);
  EXPECT_NE(a.GetData(), b.GetData());
  EXPECT_EQ(Bytes(a), "abcd");
  EXPECT_EQ(Bytes(b), std::string("abcd\0\0\0\0\0\0", 10));

  // A shared value whose size stays changes only its capacity, in place.
  CDataArray c(a);
  c.Resize(4, 16);
  EXPECT_EQ(c.GetData(), a.GetData());
  EXPECT_EQ(a.GetCapacity(), 16);

  // Writing through GetBuffer copies a shared value first.
  CDataArray d(a);
  d.GetBuffer()[0] = 'z';
  EXPECT_EQ(Bytes(a), "abcd");
  EXPECT_EQ(Bytes(d), "zbcd");

  // MakeUnique does nothing on an unshared value.
  const unsigned char* before = d.GetData();
  d.MakeUnique();
  EXPECT_EQ(d.GetData(), before);
  c = d;
  c.MakeUnique();
  EXPECT_NE(c.GetData(), d.GetData());
  // A copy reserves just its contents, so the capacity is 4; c let go of the 16-byte value when it
  // took over d's.
  EXPECT_EQ(c.GetCapacity(), 4);
  EXPECT_EQ(Bytes(c), "zbcd");
}

TEST(ClassesDataArray, EraseAndResize) {
  CDataArray a(reinterpret_cast<const unsigned char*>("abcd"), 4);
  a.Erase(false);
  EXPECT_EQ(a.GetSize(), 0);
  EXPECT_EQ(a.GetCapacity(), 4);
  a.Erase(true);
  EXPECT_EQ(a.GetCapacity(), 0);
  EXPECT_EQ(a.GetData(), nullptr);

  CDataArray s(reinterpret_cast<const unsigned char*>("abcd"), 4);
  CDataArray t(s);
  t.Erase(false);
  EXPECT_EQ(t.GetSize(), 0);
  // Unlike a above, t shared its buffer with s, so it can't empty it in place and ends up without
  // one.
  EXPECT_EQ(t.GetCapacity(), 0);
  EXPECT_EQ(Bytes(s), "abcd");

  CDataArray r(reinterpret_cast<const unsigned char*>("abcd"), 4);
  r.Resize(10, -1, 0);
  EXPECT_EQ(Bytes(r), std::string("abcd\0\0\0\0\0\0", 10));
  // A minimum capacity of 0 together with size 0 frees the buffer. The later Resize(2) names no
  // capacity and keeps the 4 bytes it had.
  r.Resize(0, 0, -1);
  EXPECT_EQ(r.GetCapacity(), 0);
  EXPECT_EQ(r.GetData(), nullptr);
  r.Resize(4, -1, 7);
  EXPECT_EQ(Bytes(r), "\x07\x07\x07\x07");
  r.Resize(2);
  EXPECT_EQ(r.GetCapacity(), 4);
  EXPECT_EQ(Bytes(r), "\x07\x07");
}

TEST(ClassesDataArray, StringsAndFormats) {
  CDataArray a(reinterpret_cast<const unsigned char*>("hello"), 5);
  // The count is cut at the end of the data; a start at the end or below zero gives an empty
  // string.
  EXPECT_EQ(a.GetString(2, 100), "llo");
  EXPECT_EQ(a.GetString(5, 1), "");
  EXPECT_EQ(a.GetString(-1, 2), "");
  EXPECT_EQ(a.GetString(1, 2), "el");

  CDataArray m(reinterpret_cast<const unsigned char*>("ABC\r\n"), 5);
  // In these rows 1 writes bytes as hex, 2 just those that are not printable, and neither puts a
  // dot for them. 4 selects capital digits. 8, 16 and 24 separate hex bytes with a space, a dot
  // and a dash; 8 has no effect without hex. 32 adds " ..." if bytes after the range are left out:
  // two of five do that, the whole array does not.
  struct Case {
    unsigned short flags;
    int start, count;
    const char* text;
  } cases[] = {
      {2 | 8, 0, -1, "ABC 0d 0a"},
      {1 | 24, 0, 3, "41-42-43"},
      {1 | 4 | 16, 2, -1, "43.0D.0A"},
      {1, 0, -1, "4142430d0a"},
      {0, 0, -1, "ABC.."},
      {0 | 8, 0, -1, "ABC.."},
      {1 | 32, 0, 2, "4142 ..."},
      {0 | 32, 0, -1, "ABC.."},
      {2 | 8, 3, -1, "0d 0a"},
      {1, 7, -1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(m.Format(c.flags, c.start, c.count), c.text) << c.flags;
  CDataArray x(reinterpret_cast<const unsigned char*>("\x01Z"), 2);
  EXPECT_EQ(x.Format(3 | 8), "01 Z");  // a printable byte after one that is not
}

TEST(ClassesDataArray, HandlesOfOneValueAcrossThreads) {
  CDataArray shared(reinterpret_cast<const unsigned char*>("abcd"), 4);
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        CDataArray mine(shared);
        // The other threads read the same value, so Resize must copy: the four old bytes plus four
        // of 'x' may appear in mine alone.
        mine.Resize(8, -1, 'x');
        if (mine.GetString() != "abcdxxxx") ++bad;
        CDataArray again = shared;
        if (again.GetString() != "abcd") ++bad;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(Bytes(shared), "abcd");
}

}  // namespace
