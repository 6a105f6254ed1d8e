// The class library's log router: callers (objects, or the seven built-in
// caller ids) register with a display name and default levels, listeners
// register to receive lines, and a crosspoint per caller and listener says
// which levels pass. Texts begin with the operation's name and a colon
// ("Resize: Error allocating 12 bytes of memory").
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "core/base/base.h"
#include "core/classes/locks.h"
#include "core/classes/realtime.h"
#include "core/classes/stdstring.h"

enum ELogBitmap : u32 {
  eLogNone = 0,
  eLogError = 1,
  eLogWarning = 2,
  eLogInfo = 4,
  eLogDebug = 8,
  eLogAll = 15,
};
constexpr ELogBitmap operator|(ELogBitmap a, ELogBitmap b) { return ELogBitmap(u32(a) | u32(b)); }
constexpr ELogBitmap operator&(ELogBitmap a, ELogBitmap b) { return ELogBitmap(u32(a) & u32(b)); }

// Identities of the built-in callers (small integers used as pointers).
enum : uintptr_t {
  eLogCallerUnknown = 0,
  eLogCallerDataArray = 1,
  eLogCallerUnicodeString = 2,
  eLogCallerDataFile = 3,
  eLogCallerRingBuffer = 4,
  eLogCallerImageGlobal = 5,
  eLogCallerCryptography = 6,
};
inline const void* LogCallerId(uintptr_t id) { return reinterpret_cast<const void*>(id); }

class CLogListener;

class CLogRouter {
 public:
  struct CCallerInfo {
    const void* m_pCaller;
    std::string m_Name;
    ELogBitmap m_DefaultLevels;
    bool m_Enabled;
    ELogBitmap m_CachedLevels;
  };
  struct CListenerInfo {
    CLogListener* m_pListener;
    bool m_Enabled;
  };

  // Registers the built-in callers 0..6, default levels Error, enabled.
  CLogRouter();
  virtual ~CLogRouter();
  CLogRouter(const CLogRouter&) = delete;
  CLogRouter& operator=(const CLogRouter&) = delete;

  // Registers a caller (name null: empty) or overwrites the name, default
  // levels and enabled flag of a registered one, keeping its crosspoints. A
  // new caller's row is its default levels for every listener, or a copy of
  // copyFrom's row when that names a registered caller. Returns the index.
  int AddCaller(const void* caller, const char* name, ELogBitmap defaultLevels, bool enabled, const void* copyFrom);
  bool RemoveCaller(const void* caller);
  int GetCallerIndex(const void* caller, bool unused = false) const;

  // A registered listener is enabled again and keeps its index; a new one is
  // appended with every caller's default levels as its crosspoints.
  int AddListener(CLogListener* listener);
  bool RemoveListener(CLogListener* listener);
  int GetListenerIndex(const CLogListener* listener, bool unused = false) const;

  void SetAllCrossPoints(ELogBitmap levels);
  // Whether a line of these levels from this caller would reach a listener.
  bool IsAnyBodyInterested(ELogBitmap levels, const void* caller) const;
  ELogBitmap GetGlobalBitmap() const;

  // Routes one printf-style line (cut at 4094 characters) to every listener
  // whose crosspoint and filter let its levels through.
  void Log(const void* caller, ELogBitmap levels, const char* format, ...) __attribute__((format(printf, 4, 5)));
  void LogV(const void* caller, ELogBitmap levels, const char* format, va_list args);
  // The same for code that is not registered: filtered like caller 0
  // ("Unknown"), under callerName (caller 0's name when null or empty).
  void LogUnknown(const char* callerName, ELogBitmap levels, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  // "Error,Warning" and so on for the bits of levels, in that order.
  static std::string LevelText(ELogBitmap levels);

  // The one router. Made by the first use counter and kept to the end of the
  // process, so that worker threads still logging during exit find it.
  static CLogRouter* m_pLogRouter;

 private:
  int FindCaller(const void* caller) const;
  int FindListener(const CLogListener* listener) const;
  ELogBitmap ComputeCached(size_t caller) const;
  void RecomputeCaller(size_t caller);
  void RecomputeAllCallers();
  ELogBitmap UnionOfCached() const;
  void Route(int callerIndex, const void* caller, const char* callerName, ELogBitmap levels, const char* format,
             va_list args);

  std::vector<CCallerInfo> m_Callers;
  std::vector<CListenerInfo> m_Listeners;
  std::vector<std::vector<ELogBitmap>> m_CrossPoints;  // [caller][listener]
  CReadWriteLock m_Lock;
  mutable ELogBitmap m_GlobalLevels = eLogNone;
  mutable bool m_GlobalDirty = true;
  bool m_Constructed = false;
};

// Use counter of the router: every file that includes this header holds one
// static counter object; the first one makes the router.
class CLogRouterInit {
 public:
  CLogRouterInit();
  ~CLogRouterInit();
  static int m_UseCount;
};
static CLogRouterInit sLogRouterInit;

class CLogListener {
 public:
  // Registers with the router; the destructor removes it again.
  CLogListener();
  virtual ~CLogListener();
  CLogListener(const CLogListener&) = delete;
  CLogListener& operator=(const CLogListener&) = delete;

  // One routed line; time is the moment of routing. Runs under the router's
  // reader lock: it must not add or remove callers or listeners.
  virtual void Log(const void* caller, const CRealTime& time, const char* levelText, const char* callerName,
                   const char* text);

  std::string m_Name = "Log Listener";
  ELogBitmap m_FilterLevels = eLogAll;
};

// Forwards every routed line to the framework message queue.
class CZkCoreLogListener : public CLogListener {
 public:
  CZkCoreLogListener();
  void Log(const void* caller, const CRealTime& time, const char* levelText, const char* callerName,
           const char* text) override;

  // The message one line turns into.
  struct CMessage {
    std::string m_Module;  // caller name, ", ", text; at most 255 characters
    i32 m_Code;            // -1 for a line with Error, else 0
    std::string m_Tag;     // the application manager's second string
    u32 m_Level;           // 0 Error or Warning, 1 Info, else 3
  };
  static CMessage MakeMessage(const char* levelText, const char* callerName, const char* text);
};

class CApplicationManager {
 public:
  CApplicationManager() = default;
  virtual ~CApplicationManager() = default;
  std::string m_Strings[4];  // all empty; the second is the log listener's tag
  static CApplicationManager* m_pApplicationManager;
};

class CApplicationManagerInit {
 public:
  CApplicationManagerInit();
  ~CApplicationManagerInit();
  static int m_UseCount;
};
static CApplicationManagerInit sApplicationManagerInit;
