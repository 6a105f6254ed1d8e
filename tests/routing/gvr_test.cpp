// Routing sockets and crosspoints through the real calls, one recording hook
// over every socket and the router's event hook: the message sequences of
// crosspoint changes, port numbers and shared level numbers, descriptions
// and data in their order, overflow, timer-driven outputs on a fake clock,
// the queue's drain passes, immediate pushes from a worker, unregistration
// with queued entries, and pushes from four threads.
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "routing/gvr_fixture.h"

namespace gvrtest {
namespace {

using Seq = std::vector<std::string>;

TEST_F(GvrTest, CrosspointChangesSendTheirMessagesInOrder) {
  const Seq connect{"A:5:X", "E1", "X:5:A", "X:3:A", "A:6:X"};
  const Seq release{"X:7:A", "E2", "A:8:X", "A:7:X"};
  Seq replace = release;
  replace.insert(replace.end(), connect.begin(), connect.end());
  struct Case {
    const char* what;
    std::function<u8(GVR_SOCKET* a, GVR_SOCKET* x)> change;
    bool connectedFirst;
    Seq expect;
    u16 sourceConnections;
  };
  const std::vector<Case> cases = {
      {"set by numbers", [](GVR_SOCKET* a, GVR_SOCKET* x) { return GVR_ROUTER_SET_CROSS(nullptr, Port(a), Port(x), 3); },
       false, connect, 1},
      {"set by sockets", [](GVR_SOCKET* a, GVR_SOCKET* x) { return Connect(a, x); }, false, connect, 1},
      {"clear by numbers", [](GVR_SOCKET*, GVR_SOCKET* x) { return GVR_ROUTER_SET_CROSS(nullptr, 0, Port(x), 3); },
       true, release, 0},
      {"clear by sockets (null source)", [](GVR_SOCKET*, GVR_SOCKET* x) { return Connect(nullptr, x); }, true,
       release, 0},
      {"replace with the same source", [](GVR_SOCKET* a, GVR_SOCKET* x) { return Connect(a, x); }, true, replace, 1},
  };
  for (const Case& c : cases) {
    GVR_SOCKET* a = Out("A");
    GVR_SOCKET* x = In("X");
    Describe(a);
    if (c.connectedFirst) {
      ASSERT_TRUE(Connect(a, x));
    }
    rec.Clear();
    EXPECT_EQ(c.change(a, x), 1) << c.what;
    EXPECT_EQ(rec.Short(), c.expect) << c.what;
    EXPECT_EQ(a->connections, c.sourceConnections) << c.what;
    EXPECT_EQ(x->connections, c.sourceConnections) << c.what;
    u16 source = 99;
    EXPECT_EQ(GVR_ROUTER_GET_CROSS(nullptr, &source, Port(x), 3), c.sourceConnections ? a : nullptr) << c.what;
    EXPECT_EQ(source, c.sourceConnections ? Port(a) : 0) << c.what;
    GVR_SOCKET_UNREGISTER(&a);
    GVR_SOCKET_UNREGISTER(&x);
  }
  // Lookups that find nothing change nothing.
  GVR_SOCKET* a = Out("A");
  GVR_SOCKET* x = In("X");
  rec.Clear();
  EXPECT_EQ(GVR_ROUTER_SET_CROSS(nullptr, 7, Port(x), 3), 0);  // no source 7
  EXPECT_EQ(GVR_ROUTER_SET_CROSS(nullptr, Port(a), 7, 3), 0);  // no destination 7
  EXPECT_EQ(GVR_ROUTER_SET_CROSS(nullptr, Port(a), Port(x), 4), 0);
  EXPECT_EQ(Connect(x, a), 0);  // the input is no source, the output no destination
  EXPECT_TRUE(rec.Short().empty());
}

TEST_F(GvrTest, AnEventHookThatUnregistersTheDestinationEndsTheChange) {
  GVR_SOCKET* a = Out("A");
  GVR_SOCKET* b = Out("B");
  GVR_SOCKET* x = In("X");
  Describe(a);
  ASSERT_TRUE(Connect(a, x));
  rec.onEvent = [&](u32 event, GVR_SOCKET*, GVR_SOCKET*) {
    if (event == GVR_EVENT_DISCONNECT) GVR_SOCKET_UNREGISTER(&x);
  };
  rec.Clear();
  EXPECT_EQ(Connect(b, x), 1);
  EXPECT_EQ(x, nullptr);
  // The old source still learns that its destination went; the new source
  // and the freed socket hear nothing.
  EXPECT_EQ(rec.Short(), (Seq{"X:7:A", "E2", "A:8:X", "A:7:X"}));
  EXPECT_EQ(a->connections, 0);
  EXPECT_EQ(b->connections, 0);
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(nullptr, nullptr, 1, 3), nullptr);
}

TEST_F(GvrTest, PortsTakeTheLowestFreeNumberAndSharedLevelNumbersActOnTheFirstLevel) {
  GVR_SOCKET* one = In("1");
  GVR_SOCKET* two = In("2");
  GVR_SOCKET* three = In("3");
  EXPECT_EQ((std::vector<u16>{Port(one), Port(two), Port(three)}), (std::vector<u16>{1, 2, 3}));
  GVR_SOCKET_UNREGISTER(&two);
  GVR_SOCKET* again = In("again");
  EXPECT_EQ(Port(again), 2);
  EXPECT_EQ(Level(again), 3);

  // 'mpeg' and 'mpgi' are both level 5; the one made first answers.
  GVR_SOCKET* m = Out("M", FOURCC("mpeg"));
  GVR_SOCKET* mi = In("MI", FOURCC("mpeg"));
  GVR_SOCKET* g = Out("G", FOURCC("mpgi"));
  GVR_SOCKET* gi = In("GI", FOURCC("mpgi"));
  EXPECT_EQ(Level(m), 5);
  EXPECT_EQ(Level(g), 5);
  EXPECT_EQ(GVR_ROUTER_SET_CROSS(nullptr, 1, 1, 5), 1);
  EXPECT_EQ(mi->connections, 1);
  EXPECT_EQ(gi->connections, 0);
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(nullptr, nullptr, 1, 5), m);
  // A flavor the format table lacks is level 0, "Unknown".
  GVR_SOCKET* odd = In("odd", FOURCC("zzzz"));
  EXPECT_EQ(Level(odd), 0);
  GVR_LEVEL* l = Router()->levels;
  while (l && l->flavor != FOURCC("zzzz")) l = l->next;
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(l->name + 1), l->name[0]), "Unknown");
  // A socket of no router of ours is found nowhere.
  GVR_ROUTER* other = GVR_ROUTER_NEW(PStr("Other"));
  ASSERT_NE(other, nullptr);
  u16 port = 9, level = 9;
  EXPECT_EQ(GVR_SOCKET_FIND_INDEX(one, other, &port, &level), 0);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(level, 0);
}

TEST_F(GvrTest, DescriptionsComeBeforeTheDataThatNeedsThem) {
  GVR_SOCKET* a = Out("A");
  GVR_SOCKET* x = In("X");
  ASSERT_TRUE(Connect(a, x));
  EXPECT_TRUE(rec.Of("X", GVR_MSG_DESCRIPTION).empty());  // undescribed: no 3 at connection
  rec.Clear();
  // Undescribed: accepted, counted, nothing arrives.
  EXPECT_EQ(Push(a, "one"), 1);
  EXPECT_EQ(PushBuffer(a, "two", 6 | GVR_PUSH_IMMEDIATE), 1);  // the input took part
  Drain();
  EXPECT_TRUE(rec.Short().empty());
  EXPECT_EQ(a->received, 6u);

  // The first description describes the output; a different one later
  // re-describes the input before the data, flagged 0x200.
  const _DEF_DATADESCRIPTION_ d1 = Description(FOURCC("radi"), 1);
  const _DEF_DATADESCRIPTION_ d2 = Description(FOURCC("radi"), 2);
  EXPECT_EQ(Push(a, "three", 6, 0, &d1), 1);
  EXPECT_EQ(Push(a, "four", 6, 0, &d2), 1);
  Drain();
  EXPECT_EQ(rec.Short(), (Seq{"X:3", "X:2", "X:3", "X:2"}));
  const std::vector<Call> data = rec.Of("X", GVR_MSG_DATA);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].data, "three");
  EXPECT_EQ(data[0].flags & (GVR_PUSH_DESCRIPTION_CHANGED | GVR_PUSH_HAS_DESCRIPTION), GVR_PUSH_HAS_DESCRIPTION);
  EXPECT_EQ(data[1].data, "four");
  EXPECT_EQ(data[1].flags & (GVR_PUSH_DESCRIPTION_CHANGED | GVR_PUSH_HAS_DESCRIPTION),
            GVR_PUSH_DESCRIPTION_CHANGED | GVR_PUSH_HAS_DESCRIPTION);
  EXPECT_EQ(a->dataDesc.samplesPerFrame, 1922u);
  EXPECT_EQ(a->transmitted, 12u);  // "one", "three", "four" left the queue

  // A push flagged 0x08 renames the output by its description.
  _DEF_DATADESCRIPTION_ named = d2;
  named.reserved2[0] = 5;
  std::memcpy(named.reserved2 + 1, "Radio", 5);
  Push(a, "five", 6 | GVR_PUSH_DESCRIPTION_CHANGED | GVR_PUSH_TAKE_NAME, 0, &named);
  EXPECT_EQ(Name(&a->desc), "Radio");
  Drain();

  // A new input learns the description before its first data.
  GVR_SOCKET* y = In("Y");
  ASSERT_TRUE(Connect(a, y));
  rec.Clear();
  Push(a, "six");
  Drain();
  EXPECT_EQ(rec.Short(), (Seq{"X:2", "Y:3", "Y:2"}));
}

// An output described anew while it feeds inputs (a transcoder rebuilding
// its output) has them hear the new description before the next data; the
// same description again sends nothing.
TEST_F(GvrTest, AnOutputDescribedAnewReachesTheInputsItFeeds) {
  GVR_SOCKET* a = Out("A");
  GVR_SOCKET* x = In("X");
  GVR_SOCKET* y = In("Y");
  Describe(a, 1);
  ASSERT_TRUE(Connect(a, x));
  ASSERT_TRUE(Connect(a, y));
  Push(a, "one");
  Drain();
  rec.Clear();
  Describe(a, 2);
  Describe(a, 2);
  Push(a, "two");
  Push(a, "three");
  Drain();
  EXPECT_EQ(rec.Short(), (Seq{"X:3", "X:2", "Y:3", "Y:2", "X:2", "Y:2"}));
  const std::vector<Call> d = rec.Of("Y", GVR_MSG_DESCRIPTION);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(a->dataDesc.samplesPerFrame, 1922u);
}

// A crosspoint made by sockets may join an input of another flavor's level
// (a card's '????' picture into a transcoder's 'cvid' input): it is fed like
// one of its own level, after the inputs of the output's level.
TEST_F(GvrTest, AnInputOfAnotherLevelCrossedBySocketsIsFed) {
  GVR_SOCKET* a = Out("A", FOURCC("????"));
  GVR_SOCKET* x = In("X", FOURCC("cvid"));
  GVR_SOCKET* y = In("Y", FOURCC("????"));
  In("Z", FOURCC("cvid"));
  Describe(a, 1);
  ASSERT_TRUE(Connect(a, x));
  ASSERT_TRUE(Connect(a, y));
  rec.Clear();
  Push(a, "one");
  Drain();
  EXPECT_EQ(rec.Short(), (Seq{"Y:3", "Y:2", "X:3", "X:2"}));
  const std::vector<Call> data = rec.Of("X", GVR_MSG_DATA);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].data, "one");
  // The unconnected input of that level hears nothing; a cleared crosspoint
  // ends the feed.
  EXPECT_TRUE(rec.Of("Z", GVR_MSG_DATA).empty());
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, nullptr, x));
  rec.Clear();
  Push(a, "two");
  Drain();
  EXPECT_EQ(rec.Short(), (Seq{"Y:2"}));
}

TEST_F(GvrTest, TheDeliveredDescriptionIsTheStoredOneOnlyForQueuedPushes) {
  GVR_SOCKET* a = Out("A");
  GVR_SOCKET* x = In("X");
  Describe(a);
  ASSERT_TRUE(Connect(a, x));
  struct Case {
    const char* what;
    u32 flags;
    bool buffer;
    const _DEF_DATADESCRIPTION_* expect;
    u32 has;
  };
  const Case cases[] = {
      {"queued raw bytes", 6, false, &a->dataDesc, GVR_PUSH_HAS_DESCRIPTION},
      {"queued buffer object", 6, true, &a->dataDesc, GVR_PUSH_HAS_DESCRIPTION},
      {"immediate buffer object", 6 | GVR_PUSH_IMMEDIATE, true, nullptr, 0},
  };
  for (const Case& c : cases) {
    rec.Clear();
    EXPECT_EQ(c.buffer ? PushBuffer(a, "data", c.flags, 7) : Push(a, "data", c.flags, 7), 1) << c.what;
    Drain();
    const std::vector<Call> data = rec.Of("X", GVR_MSG_DATA);
    ASSERT_EQ(data.size(), 1u) << c.what;
    EXPECT_EQ(data[0].data, "data") << c.what;
    EXPECT_EQ(data[0].pushWord, 7u) << c.what;
    EXPECT_EQ(data[0].pushDescription, c.expect) << c.what;
    EXPECT_EQ(data[0].flags & GVR_PUSH_HAS_DESCRIPTION, c.has) << c.what;
    EXPECT_EQ(data[0].flags & 6u, 6u) << c.what;  // carried through
  }
  // A queued push's metadata travels as a copy taken at the push.
  MEDIA_FRAME_METADATA meta{};
  meta.frameNumber = 1234;
  rec.Clear();
  GVR_SOCKET_PUSH_DATA_WITH_METADATA(a, "data", 4, 6, nullptr, nullptr, 0, &meta, nullptr);
  meta.frameNumber = 0;
  Drain();
  const std::vector<Call> data = rec.Of("X", GVR_MSG_DATA);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].flags & GVR_PUSH_HAS_METADATA, GVR_PUSH_HAS_METADATA);
  EXPECT_NE(data[0].pushMetadata, &meta);
  EXPECT_EQ(data[0].frameNumber, 1234u);
}

TEST_F(GvrTest, OverflowSkipsOnlyInputsThatCanOverflow) {
  GVR_SOCKET* a = Out("A");
  GVR_SOCKET* capable = In("C", FOURCC("radi"), GVR_FLAG_OVERFLOW_CAPABLE);
  GVR_SOCKET* plain = In("P");
  Describe(a);
  ASSERT_TRUE(Connect(a, capable));
  ASSERT_TRUE(Connect(a, plain));
  EXPECT_EQ(GVR_SOCKET_SET_PROPERTY(capable, 4, 1, nullptr), 1);
  EXPECT_EQ(GVR_SOCKET_SET_PROPERTY(plain, 4, 1, nullptr), 1);
  rec.Clear();
  Push(a, "one");
  Drain();
  EXPECT_EQ(rec.Short(), (Seq{"P:3", "P:2"}));
  GVR_SOCKET_SET_PROPERTY(capable, 4, 0, nullptr);
  rec.Clear();
  Push(a, "two");
  Drain();
  EXPECT_EQ(rec.Short(), (Seq{"C:3", "C:2", "P:2"}));
  EXPECT_EQ(GVR_SOCKET_SET_PROPERTY(plain, 9, 0, nullptr), 0);
  // Property 2 reads the registered description back.
  GVR_SOCKET_DESC d{};
  EXPECT_EQ(GVR_SOCKET_GET_PROPERTY(plain, 2, &d), 1);
  EXPECT_EQ(Name(&d), "P");
  EXPECT_EQ(d.socketClass, FOURCC("TEST"));
  EXPECT_EQ(GVR_SOCKET_GET_PROPERTY(plain, 3, &d), 0);
}

TEST_F(GvrTest, ATimerDrivenOutputIsAskedEveryPeriodWhileConnected) {
  EXPECT_EQ(Make("T0", GVR_DIR_OUTPUT, FOURCC("SLEV"), 0, GVR_MODE_TIMER, 0, 5), nullptr);
  GVR_SOCKET* t = Make("T", GVR_DIR_OUTPUT, FOURCC("SLEV"), 0, GVR_MODE_TIMER, 16, 5);
  ASSERT_NE(t, nullptr);
  GVR_SOCKET* x = In("X", FOURCC("SLEV"));
  Describe(t);
  Frames(10);
  EXPECT_TRUE(rec.Of("T", GVR_MSG_WANT_DATA).empty());  // unconnected: counted, not asked
  EXPECT_EQ(t->received, 32u);
  ASSERT_TRUE(Connect(t, x));
  rec.Clear();
  for (u32 frame = 1; frame <= 15; ++frame) {
    Frames(1);
    EXPECT_EQ(rec.Of("T", GVR_MSG_WANT_DATA).size(), frame / 5) << frame;
  }
  const std::vector<Call> data = rec.Of("X", GVR_MSG_DATA);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0].data, "tick");
  EXPECT_EQ(data[0].flags, 0u);
  EXPECT_EQ(t->transmitted, 0u);  // never through the queue
  // Any answer but 1 pushes nothing.
  rec.wantAnswer = 2;
  rec.Clear();
  Frames(5);
  EXPECT_EQ(rec.Of("T", GVR_MSG_WANT_DATA).size(), 1u);
  EXPECT_TRUE(rec.Of("X", GVR_MSG_DATA).empty());
}

TEST_F(GvrTest, OneDrainPassDeliversAtMostAHundredInPushOrder) {
  GVR_SOCKET* out[3];
  for (int i = 0; i < 3; ++i) {
    out[i] = Out("O" + std::to_string(i));
    Describe(out[i]);
    ASSERT_TRUE(Connect(out[i], In("I" + std::to_string(i))));
  }
  rec.Clear();
  for (u32 n = 0; n < 150; ++n) Push(out[n % 3], "x", 6, n);
  EXPECT_TRUE(rec.Short().empty());  // queued for the main thread
  auto words = [&] {
    std::vector<u32> w;
    std::lock_guard<std::mutex> l(rec.mutex);
    for (const Call& c : rec.calls)
      if (c.message == GVR_MSG_DATA) w.push_back(c.pushWord);
    return w;
  };
  _GVR_IDLE(0);
  std::vector<u32> expect;
  for (u32 n = 0; n < 100; ++n) expect.push_back(n);
  EXPECT_EQ(words(), expect);
  _GVR_IDLE(0);
  for (u32 n = 100; n < 150; ++n) expect.push_back(n);
  EXPECT_EQ(words(), expect);
  EXPECT_EQ(QueueCount(), 0u);
}

// An immediate raw push from a worker delivers its own socket's waiting
// entries and itself there, in order; other sockets' entries wait for the
// main thread.
TEST_F(GvrTest, AnImmediateRawPushDeliversOnlyItsOwnSocketOnThePushingThread) {
  GVR_SOCKET* a = Out("A");
  GVR_SOCKET* b = Out("B");
  for (GVR_SOCKET* s : {a, b}) Describe(s);
  ASSERT_TRUE(Connect(a, In("XA")));
  ASSERT_TRUE(Connect(b, In("XB")));
  rec.Clear();
  Push(a, "a1", 6, 1);
  Push(b, "b1", 6, 2);
  Push(a, "a2", 6, 3);
  std::thread::id worker;
  u8 result = 0;
  std::thread t([&] {
    worker = std::this_thread::get_id();
    result = Push(a, "a3", 6 | GVR_PUSH_IMMEDIATE, 4);
  });
  t.join();
  EXPECT_EQ(result, 1);
  std::vector<Call> onA = rec.Of("XA", GVR_MSG_DATA);
  ASSERT_EQ(onA.size(), 3u);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(onA[i].data, "a" + std::to_string(i + 1));
    EXPECT_EQ(onA[i].thread, worker);
  }
  EXPECT_TRUE(rec.Of("XB", GVR_MSG_DATA).empty());
  _GVR_IDLE(0);
  const std::vector<Call> onB = rec.Of("XB", GVR_MSG_DATA);
  ASSERT_EQ(onB.size(), 1u);
  EXPECT_EQ(onB[0].data, "b1");
  EXPECT_EQ(onB[0].thread, std::this_thread::get_id());
  EXPECT_EQ(rec.Of("XA", GVR_MSG_DATA).size(), 3u);
}

TEST_F(GvrTest, UnregisteringAnOutputDisconnectsItsInputsAndReleasesItsEntries) {
  GVR_SOCKET* a = Out("A");
  GVR_SOCKET* b = Out("B");
  Describe(a);
  Describe(b);
  GVR_SOCKET* x = In("X");
  GVR_SOCKET* y = In("Y");
  GVR_SOCKET* z = In("Z");
  ASSERT_TRUE(Connect(a, x));
  ASSERT_TRUE(Connect(a, y));
  ASSERT_TRUE(Connect(b, z));
  for (u32 n = 0; n < 150; ++n) Push(a, "a", 6, n);
  Push(b, "b");
  rec.Clear();
  EXPECT_EQ(GVR_SOCKET_UNREGISTER(&a), 1);
  EXPECT_EQ(a, nullptr);
  // The one drain pass delivers the first hundred; the rest go undelivered.
  EXPECT_EQ(rec.Of("X", GVR_MSG_DATA).size(), 100u);
  EXPECT_EQ(rec.Of("Y", GVR_MSG_DATA).size(), 100u);
  EXPECT_EQ(rec.Of("X", GVR_MSG_DISCONNECTED).size(), 1u);
  EXPECT_EQ(rec.Of("Y", GVR_MSG_DISCONNECTED).size(), 1u);
  EXPECT_EQ(x->connections, 0);
  EXPECT_EQ(y->connections, 0);
  EXPECT_EQ(QueueCount(), 1u);  // B's entry waits
  rec.Clear();
  Drain();
  EXPECT_EQ(rec.Short(), (Seq{"Z:3", "Z:2"}));
  EXPECT_EQ(gGVRBASE->bufferPool.inUseCount, 0u);
  EXPECT_EQ(GVR_SOCKET_UNREGISTER(&a), 0);
  EXPECT_EQ(GVR_SOCKET_UNREGISTER(nullptr), 0);
}

// A consumer that unregisters its source while the drain delivers the
// source's entries: the entries behind go undelivered, none touches the
// freed socket (ASan).
TEST_F(GvrTest, AHookMayUnregisterTheOutputItIsFedBy) {
  GVR_SOCKET* a = Out("A");
  Describe(a);
  GVR_SOCKET* x = In("X");
  ASSERT_TRUE(Connect(a, x));
  GVR_SOCKET* b = Out("B");
  Describe(b);
  ASSERT_TRUE(Connect(b, In("Y")));
  for (u32 n = 0; n < 3; ++n) Push(a, "a", 6, n);
  Push(b, "b");
  static GVR_SOCKET* gOutput;
  gOutput = a;
  x->hook = [](u32 message, GVR_SOCKET_DESC* d, u32 f, void* data, u32* size, MEM_OBJ* buf, uintptr_t u,
               const void* t, u32 w) {
    const u32 r = RecordingHook(message, d, f, data, size, buf, u, t, w);
    if (message == GVR_MSG_DATA && gOutput) GVR_SOCKET_UNREGISTER(&gOutput);
    return r;
  };
  rec.Clear();
  Drain();
  EXPECT_EQ(gOutput, nullptr);
  EXPECT_EQ(rec.Of("X", GVR_MSG_DATA).size(), 1u);
  EXPECT_EQ(rec.Of("X", GVR_MSG_DISCONNECTED).size(), 1u);
  EXPECT_EQ(rec.Of("Y", GVR_MSG_DATA).size(), 1u);
  EXPECT_EQ(QueueCount(), 0u);
}

TEST_F(GvrTest, PushesWithoutASocketReachTheFirstDestinationWithAHook) {
  GVR_SOCKET* x = In("X", FOURCC("SLEV"), GVR_FLAG_OVERFLOW_CAPABLE);
  const std::string levels = "levels";
  EXPECT_EQ(GVR_ROUTER_PUSH_WITHOUT_SOCKET(1, Port(x), levels.data(), 6, 0, nullptr, nullptr), 1);
  EXPECT_EQ(GVR_ROUTER_PUSH_WITHOUT_SOCKET(1, Port(x), levels.data(), 6, GVR_PUSH_IS_DESCRIPTION, nullptr, nullptr),
            1);
  GVR_SOCKET_SET_PROPERTY(x, 4, 1, nullptr);
  EXPECT_EQ(GVR_ROUTER_PUSH_WITHOUT_SOCKET(1, Port(x), levels.data(), 6, 0, nullptr, nullptr), 1);
  EXPECT_EQ(GVR_ROUTER_PUSH_WITHOUT_SOCKET(1, 9, levels.data(), 6, 0, nullptr, nullptr), 0);
  EXPECT_EQ(rec.Short(), (Seq{"X:2", "X:3"}));
}

// Four producers push while the main thread moves a crosspoint between
// them and drains: every entry arrives once, in its producer's order.
TEST_F(GvrTest, FourThreadsPushWhileTheMainThreadChangesCrosspoints) {
  constexpr u32 kThreads = 4, kPushes = 300;
  GVR_SOCKET* out[kThreads];
  for (u32 i = 0; i < kThreads; ++i) {
    out[i] = Out("O" + std::to_string(i));
    Describe(out[i]);
    ASSERT_TRUE(Connect(out[i], In("I" + std::to_string(i))));
  }
  GVR_SOCKET* roaming = In("R");
  rec.Clear();
  std::atomic<u32> running{kThreads};
  std::vector<std::thread> threads;
  for (u32 i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (u32 n = 0; n < kPushes; ++n) {
        // The last producer pushes buffer objects for delivery on its own
        // thread, under the router's lock the main thread also takes.
        if (i == kThreads - 1) PushBuffer(out[i], "d", 6 | GVR_PUSH_IMMEDIATE, (i << 16) | n);
        else Push(out[i], "d", 6, (i << 16) | n);
      }
      --running;
    });
  for (u32 k = 0; running.load() || QueueCount(); ++k) {
    Connect(out[k % kThreads], roaming);
    _GVR_IDLE(0);
  }
  for (std::thread& t : threads) t.join();
  Drain();
  for (u32 i = 0; i < kThreads; ++i) {
    const std::vector<Call> got = rec.Of("I" + std::to_string(i), GVR_MSG_DATA);
    ASSERT_EQ(got.size(), kPushes) << i;
    for (u32 n = 0; n < kPushes; ++n) ASSERT_EQ(got[n].pushWord, (i << 16) | n) << i;
  }
  std::map<u32, u32> seen;
  for (const Call& c : rec.Of("R", GVR_MSG_DATA)) ASSERT_EQ(++seen[c.pushWord], 1u);
}

}  // namespace
}  // namespace gvrtest
