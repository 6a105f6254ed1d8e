// The transcoder registry with test transcoders registered through the real
// calls, on the real default router: instances made by connections with a
// fresh template in their place, connection counts, kills one per pass,
// kills answered 0, requests by id, the built-in table's order, and the
// registry's kill with a transcoder's worker still running.
#include <atomic>

#include "core/async/async.h"
#include "routing/gvr_fixture.h"
#include "routing/mst/mst.h"

namespace gvrtest {
namespace {

// What a test transcoder is: its kind, name, inputs (instanciator sockets),
// outputs, its answer to the kill and whether an instance runs a worker.
struct Kind {
  u16 kind;
  const char* name;
  u32 inputs = 1;
  u32 outputs = 0;
  u8 killAnswer = 1;
  bool worker = false;
  u8 describeAnswer = 1;
  u8 registeredAnswer = 1;
};

struct Instance {
  u32 count;
  GVR_SOCKET* sockets[4];
  _ZKASYNC_* thread;
  ZK_COOKIE cookie;
};

struct Msg {
  u32 id;
  u16 message;
  MST_TRANSCODER* record;
  u32 code;
};
std::vector<Msg> gLog;

std::vector<u16> Messages(u32 id) {
  std::vector<u16> out;
  for (const Msg& m : gLog)
    if (m.id == id) out.push_back(m.message);
  return out;
}

i32 WorkerBody(_ZKASYNC_* self, u32) {
  while (!ZK_ASYNC_THREAD_TASK_IS_ABORTED(self)) ZK_ASYNC_THREAD_SLEEP(1);
  return 0;
}
// The worker's completion, on the main thread: the transcoder frees its
// record itself, as its kill answered 0.
void WorkerDone(_ZKASYNC_*, i32, u32, u32 refcon) {
  auto* record = static_cast<MST_TRANSCODER*>(ZK_ASYNC_FIND_COOKIE(refcon));
  Instance* inst = static_cast<Instance*>(MST_TRANSCODER_INSTANCE(record));
  ZK_ASYNC_UNREGISTER_COOKIE(inst->cookie);
  MST_TRANSCODER_DISPOSE(record);
}

u8 TestTranscoder(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* data, uintptr_t user,
                  void* value, u32 code) {
  const Kind* k = reinterpret_cast<const Kind*>(user);
  auto* inst = static_cast<Instance*>(data);
  if (message == MST_MSG_DESCRIBE) {
    STR_COPY(desc->name, PStr(k->name));
    desc->flags = MST_FLAG_INSTANCE_ON_CONNECT;
    desc->kind = k->kind;
    desc->instanceSize = sizeof(Instance);
    return k->describeAnswer;
  }
  gLog.push_back({desc->id, message, record, code});
  switch (message) {
    case MST_MSG_REGISTERED:
      for (u32 i = 0; i < k->inputs + k->outputs; ++i) {
        const bool output = i >= k->inputs;
        GVR_SOCKET_DESC d{};
        const std::string name = std::string(k->name) + "#" + std::to_string(desc->id);
        STR_COPY(d.name, PStr(name.c_str()));
        d.flavor = FOURCC("radi");
        d.socketClass = FOURCC("MST ");
        GVR_SOCKET* s = GVR_SOCKET_REGISTER(nullptr, output ? GVR_DIR_OUTPUT : GVR_DIR_INPUT, output ? 2 : 0, &d, 0,
                                            nullptr, 0);
        MST_SOCKET_ENTRY& e = desc->sockets[desc->socketCount++];
        GVR_SOCKET_GET_PROPERTY(s, 2, &e.desc);
        GVR_SOCKET_FIND_INDEX(s, nullptr, &e.port, &e.level);
        e.output = output;
        e.socket = s;
        inst->sockets[inst->count++] = s;
        if (!output) MST_REGISTER_INSTANCIATOR_SOCKET(record, s);
      }
      return k->registeredAnswer;
    case MST_MSG_INSTANTIATE:
      if (k->worker) {
        inst->cookie = ZK_ASYNC_REGISTER_COOKIE(record);
        EXPECT_TRUE(ZK_ASYNC_NEW_THREAD(&inst->thread, 0, WorkerBody, 0, WorkerDone, inst->cookie));
      }
      return 1;
    case MST_MSG_KILL:
      for (u32 i = 0; i < inst->count; ++i) GVR_SOCKET_UNREGISTER(&inst->sockets[i]);
      if (k->worker && inst->thread) {
        ZK_ASYNC_THREAD_SIGNAL_ABORT(inst->thread, 0);
        return 0;
      }
      return k->killAnswer;
    case MST_MSG_SET_PROPERTY:
      return code == FOURCC("TEST");
    case MST_MSG_MENU_SETUP:
    case MST_MSG_MENU_CHOICE:
      gLog.back().code = (u32(*static_cast<u16*>(value)) << 16) | (code & 0xFFFF);
      return 0;
    default:
      return 0;
  }
}

class MstTest : public GvrTest {
 protected:
  // The registry's cases count ids and kinds of their own transcoders only:
  // the built-in ones stay out.
  MST_BUILTIN builtins[MST_BUILTIN_COUNT];
  void SetUp() override {
    GvrTest::SetUp();
    gLog.clear();
    std::memcpy(builtins, gMST_BUILTINS, sizeof builtins);
    for (MST_BUILTIN& b : gMST_BUILTINS) b.fn = nullptr;
    ASSERT_EQ(MST_INIT(), 1);
  }
  void TearDown() override {
    MST_KILL();
    std::memcpy(gMST_BUILTINS, builtins, sizeof builtins);
    GvrTest::TearDown();
  }
  static u32 Register(const Kind& k) { return MST_REGISTER_TRANSCODER(TestTranscoder, uintptr_t(&k)); }
  static MST_TRANSCODER_DESC Template(u16 kind) {
    MST_TRANSCODER_DESC d{};
    EXPECT_NE(MST_TRANSCODER_FIND_BY_KIND(kind, 0, 0, &d), 0u);
    return d;
  }
  // Connects a producer to input i of a descriptor by numbers.
  static u8 Feed(GVR_SOCKET* producer, const MST_TRANSCODER_DESC& d, u32 i = 0) {
    return GVR_ROUTER_SET_CROSS(nullptr, Port(producer), d.sockets[i].port, d.sockets[i].level);
  }
  static u8 Unfeed(const MST_TRANSCODER_DESC& d, u32 i = 0) {
    return GVR_ROUTER_SET_CROSS(nullptr, 0, d.sockets[i].port, d.sockets[i].level);
  }
  static MST_TRANSCODER* Live(u32 id) {
    for (MST_TRANSCODER* t = gMSTSYS->live; t; t = t->next)
      if (t->desc.id == id) return t;
    return nullptr;
  }
};

TEST_F(MstTest, AConnectionMakesAnInstanceAndAFreshTemplateTakesItsPlace) {
  static const Kind sf{MST_KIND_STREAM_TO_FILE, "Stream To File"};
  const u32 first = Register(sf);
  ASSERT_NE(first, 0u);
  const MST_TRANSCODER_DESC d = Template(MST_KIND_STREAM_TO_FILE);
  EXPECT_EQ(d.id, first);
  EXPECT_EQ(Name(&d.sockets[0].desc), "Stream To File#" + std::to_string(first));
  EXPECT_EQ(d.sockets[0].level, 3);
  EXPECT_EQ(MST_TRANSCODER_FIND_BY_KIND(0, 0, 0, nullptr), 0u);
  EXPECT_EQ(MST_TRANSCODER_FIND_BY_KIND(MST_KIND_VU_METER, 0, 0, nullptr), 0u);

  GVR_SOCKET* producer = Out("P");
  ASSERT_EQ(Feed(producer, d), 1);
  EXPECT_EQ(Messages(first), (std::vector<u16>{MST_MSG_REGISTERED, MST_MSG_INSTANTIATE}));
  ASSERT_NE(Live(first), nullptr);
  EXPECT_EQ(Live(first)->connections, 1);
  const MST_TRANSCODER_DESC fresh = Template(MST_KIND_STREAM_TO_FILE);
  EXPECT_EQ(fresh.id, first + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fresh.name + 1), fresh.name[0]), "Stream To File");
  EXPECT_EQ(Name(&fresh.sockets[0].desc), "Stream To File#" + std::to_string(first + 1));
  EXPECT_EQ(Messages(first + 1), (std::vector<u16>{MST_MSG_REGISTERED}));
  // Every idle pass asks the instance, not the template.
  _MST_IDLE_TASKS(0);
  EXPECT_EQ(Messages(first).back(), MST_MSG_IDLE);
  EXPECT_EQ(Messages(first + 1).size(), 1u);
}

TEST_F(MstTest, AnInstanceLivesUntilItsLastConnectionGoes) {
  static const Kind dv{MST_KIND_DV_MUX, "DV Mux", 2};
  const u32 id = Register(dv);
  const MST_TRANSCODER_DESC d = Template(MST_KIND_DV_MUX);
  GVR_SOCKET* p = Out("P");
  GVR_SOCKET* q = Out("Q");
  ASSERT_TRUE(Feed(p, d, 0));
  ASSERT_TRUE(Feed(q, d, 1));
  ASSERT_NE(Live(id), nullptr);
  EXPECT_EQ(Live(id)->connections, 2);
  ASSERT_TRUE(Unfeed(d, 0));
  _MST_IDLE_TASKS(0);
  ASSERT_NE(Live(id), nullptr);
  EXPECT_EQ(Live(id)->connections, 1);
  ASSERT_TRUE(Unfeed(d, 1));
  Unfeed(d, 1);  // never below 0
  EXPECT_EQ(Live(id)->connections, 0);
  _MST_IDLE_TASKS(0);
  EXPECT_EQ(Live(id), nullptr);
  EXPECT_EQ(Messages(id).back(), MST_MSG_KILL);
  // Its sockets went with it: the producers feed nobody.
  EXPECT_EQ(p->connections, 0);
  EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(id, FOURCC("TEST"), nullptr), 0);
}

TEST_F(MstTest, InstancesDieOnePerPassInInstanciatorOrder) {
  static const Kind meter{MST_KIND_VU_METER, "VU Meter"};
  const u32 first = Register(meter);
  const MST_TRANSCODER_DESC a = Template(MST_KIND_VU_METER);
  ASSERT_TRUE(Feed(Out("P"), a));
  const MST_TRANSCODER_DESC b = Template(MST_KIND_VU_METER);
  ASSERT_TRUE(Feed(Out("Q"), b));
  ASSERT_EQ(b.id, first + 1);
  // Released in the other order; the first entry's instance dies first.
  Unfeed(b);
  Unfeed(a);
  gLog.clear();
  _MST_IDLE_TASKS(0);
  EXPECT_EQ(Messages(first), (std::vector<u16>{MST_MSG_KILL}));
  EXPECT_TRUE(Messages(first + 1).empty());
  _MST_IDLE_TASKS(0);
  EXPECT_EQ(Messages(first + 1), (std::vector<u16>{MST_MSG_KILL}));
  EXPECT_EQ(Live(first), nullptr);
  EXPECT_EQ(Live(first + 1), nullptr);
  EXPECT_NE(MST_TRANSCODER_FIND_BY_KIND(MST_KIND_VU_METER, 0, 0, nullptr), 0u);  // the free template stays
}

TEST_F(MstTest, AKillAnsweredZeroOnlyUnlinks) {
  static Kind keeps{MST_KIND_AUDIO_TRANSCODER, "Audio Transcoder", 1, 1, 0};
  const u32 id = Register(keeps);
  const MST_TRANSCODER_DESC d = Template(MST_KIND_AUDIO_TRANSCODER);
  ASSERT_TRUE(Feed(Out("P"), d));
  MST_TRANSCODER* record = Live(id);
  ASSERT_NE(record, nullptr);
  Unfeed(d);
  _MST_IDLE_TASKS(0);
  EXPECT_EQ(Live(id), nullptr);
  EXPECT_EQ(gMST_DYING, record);  // still allocated: its transcoder frees it
  EXPECT_EQ(record->desc.id, id);
  EXPECT_EQ(MST_TRANSCODER_DISPOSE(record), 1);
  EXPECT_EQ(gMST_DYING, nullptr);
  EXPECT_EQ(MST_TRANSCODER_DISPOSE(record), 0);
  keeps.killAnswer = 1;  // the free template goes at the registry's kill
}

TEST_F(MstTest, RequestsByTheTemplatesIdReachTheInstance) {
  static const Kind video{MST_KIND_VIDEO_TRANSCODER, "Video Transcoder", 1, 1};
  const u32 id = Register(video);
  const MST_TRANSCODER_DESC d = Template(MST_KIND_VIDEO_TRANSCODER);
  u32 value = 5;
  EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(id, FOURCC("TEST"), &value), 1);  // the template takes it too
  ASSERT_TRUE(Feed(Out("P"), d));
  MST_TRANSCODER* instance = Live(id);
  ASSERT_NE(instance, nullptr);
  gLog.clear();
  EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(id, FOURCC("TEST"), &value), 1);
  EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(id, FOURCC("DESC"), &value), 0);
  MST_TRANSCODER_CONTEXT_MENU(id, 300, 4, 1);
  MST_TRANSCODER_CONTEXT_MENU(id, 300, 2, 0);
  ASSERT_EQ(gLog.size(), 4u);
  for (const Msg& m : gLog) EXPECT_EQ(m.record, instance);
  EXPECT_EQ(gLog[0].code, FOURCC("TEST"));
  EXPECT_EQ(gLog[2].message, MST_MSG_MENU_SETUP);
  EXPECT_EQ(gLog[2].code, (300u << 16) | 4);
  EXPECT_EQ(gLog[3].message, MST_MSG_MENU_CHOICE);
  EXPECT_EQ(gLog[3].code, (300u << 16) | 2);
  EXPECT_EQ(MST_TRANSCODER_SET_PROPERTY(999, FOURCC("TEST"), &value), 0);
  MST_TRANSCODER_CONTEXT_MENU(999, 300, 1, 1);
  EXPECT_EQ(gLog.size(), 4u);
}

// One distinct message function per built-in row, answering as the row's
// kind; refused rows leave nothing behind.
std::vector<u16> gBuiltinOrder;
template <int I>
u8 Builtin(MST_TRANSCODER*, u16 message, MST_TRANSCODER_DESC* desc, void*, uintptr_t user, void*, u32) {
  EXPECT_EQ(user, 0u);
  if (message == MST_MSG_DESCRIBE) {
    desc->kind = gMST_BUILTINS[I].kind;
    desc->flags = MST_FLAG_INSTANCE_ON_CONNECT;
    gBuiltinOrder.push_back(desc->kind);
    return I != 3;  // the DV demultiplexer refuses its description
  }
  if (message == MST_MSG_REGISTERED) return I != 4;  // the meter refuses its registration
  return 1;
}

TEST_F(MstTest, InitRegistersTheBuiltInTableInItsOrder) {
  MST_KILL();
  MST_BUILTIN saved[MST_BUILTIN_COUNT];
  std::memcpy(saved, gMST_BUILTINS, sizeof saved);
  MST_MESSAGE_FN fns[MST_BUILTIN_COUNT] = {Builtin<0>, Builtin<1>, Builtin<2>, Builtin<3>, Builtin<4>, Builtin<5>,
                                           Builtin<6>, Builtin<7>, Builtin<8>, Builtin<9>, Builtin<10>};
  for (u16 i = 0; i < MST_BUILTIN_COUNT; ++i) gMST_BUILTINS[i].fn = fns[i];
  gBuiltinOrder.clear();
  ASSERT_EQ(MST_INIT(), 1);
  EXPECT_EQ(gBuiltinOrder, (std::vector<u16>{7, 8, 6, 9, 10, 11, 13, 12, 16, 17, 18}));
  std::vector<u16> kinds;
  for (MST_TRANSCODER* t = gMSTSYS->templates; t; t = t->next) kinds.push_back(t->desc.kind);
  EXPECT_EQ(kinds, (std::vector<u16>{7, 8, 6, 11, 13, 12, 16, 17, 18}));
  EXPECT_EQ(gMSTSYS->lastId, 10u);  // the refused registration had taken an id
  EXPECT_EQ(MST_INIT(), 1);         // once only
  EXPECT_EQ(gBuiltinOrder.size(), 11u);
  // The "MST" hook comes after "GVR" in the core's table.
  i32 gvr = -1, mst = -1;
  for (u32 i = 0; i < gCORE->hookCount; ++i) {
    const std::string name(reinterpret_cast<const char*>(gCORE->hooks[i].name + 1), gCORE->hooks[i].name[0]);
    if (name == "GVR") gvr = i32(i);
    if (name == "MST") mst = i32(i);
  }
  EXPECT_GE(gvr, 0);
  EXPECT_GT(mst, gvr);
  MST_KILL();
  std::memcpy(gMST_BUILTINS, saved, sizeof saved);
  ASSERT_EQ(MST_INIT(), 1);
}

TEST_F(MstTest, KillStopsInstancesAndWaitsForTheirWorkers) {
  static const Kind worker{MST_KIND_VIDEO_MONITOR, "Video Monitor", 1, 0, 1, true};
  static const Kind plain{MST_KIND_AUDIO_REMUX, "Audio Remux"};
  const u32 id = Register(worker);
  const u32 other = Register(plain);
  ASSERT_TRUE(Feed(Out("P"), Template(MST_KIND_VIDEO_MONITOR)));
  ASSERT_NE(Live(id), nullptr);
  MST_TRANSCODER* instance = Live(id);
  ASSERT_NE(static_cast<Instance*>(MST_TRANSCODER_INSTANCE(instance))->thread, nullptr);
  GVR_ROUTER* router = Router();
  EXPECT_EQ(MST_KILL(), 1);
  EXPECT_EQ(gMSTSYS, nullptr);
  EXPECT_EQ(gMST_DYING, nullptr);  // the worker ended and its record went
  EXPECT_EQ(router->eventHook, nullptr);
  // Instance, fresh template and the other template were all told.
  for (u32 t : {id, id + 2, other}) EXPECT_EQ(Messages(t).back(), MST_MSG_KILL) << t;
  // Connections after the kill reach no registry.
  GVR_SOCKET* x = In("X");
  EXPECT_EQ(Connect(Out("Q"), x), 1);
  ASSERT_EQ(MST_INIT(), 1);
}

}  // namespace
}  // namespace gvrtest
