// The device table: SDL2 outputs, or the one file device.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/clock/clock.h"
#include "platform/sound/internal.h"

namespace {

// Keeps the process's one table of open outputs and decides, for a wanted number, whether it means
// an SDL2 output or the single device that writes a WAV file. SND_DEVICE_GET opens a device on
// first demand and hands the same one to later callers. Sound is pulled through _SND_MIX: by SDL's
// callback, by the file device's pump thread, or by the caller's own SND_FILE_STEP. A file device
// chosen from the environment or by SND_USE_FILE_DEVICE stands until SND_RESET, which closes the
// devices and lets the environment be read again.
struct Table {
  std::mutex lock;
  bool fileChosen = false;  // the file device stands for every device
  std::string filePath;
  u32 fileRate = 44100, fileMode = SND_FILE_STEPPED;
  bool envRead = false;
  std::map<i32, SND_DEVICE*> open;  // by device number; the file device under 1
  // sdlTried tells a failed start from one not attempted, so a failure is remembered until
  // SND_RESET.
  bool sdlUp = false, sdlTried = false;
  // Outputs that failed to open: when each may be tried again and the wait
  // after its next failure (microseconds of the platform clock).
  struct Retry {
    u64 at = 0, wait = 0;
  };
  std::map<i32, Retry> failed;
  SND_OPENER opener = nullptr;
};

// Repeated failures of one output space its attempts 1, 2, 4, 8, 16, 32 and then 60 seconds apart.
constexpr u64 kFirstWait = 1000000, kLongestWait = 60000000;

Table& T() {
  static Table t;
  return t;
}

// ZK_SOUND_OUTPUT=file:PATH chooses the paced file device once.
void ReadEnv(Table& t) {
  // SND_USE_FILE_DEVICE sets this flag too, so the environment cannot override an explicit choice.
  if (t.envRead) return;
  t.envRead = true;
  const char* v = std::getenv("ZK_SOUND_OUTPUT");
  if (v && std::strncmp(v, "file:", 5) == 0 && v[5]) {
    t.fileChosen = true;
    t.filePath = v + 5;
    t.fileRate = 44100;
    t.fileMode = SND_FILE_PACED;
  }
}

bool SdlUp(Table& t) {
  if (!t.sdlTried) {
    t.sdlTried = true;
    t.sdlUp = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  }
  return t.sdlUp;
}

// The caller holds the table's lock. Closing a device also deletes its channels, so pointers to
// either are dead afterwards.
void CloseAll(Table& t) {
  SND_DEVICE* file = nullptr;
  for (auto& [n, d] : t.open) {
    if (d->isFile) {
      file = d;
      continue;
    }
    _SND_SDL_CLOSE(d);
  }
  if (file) _SND_FILE_CLOSE(file);
  t.open.clear();
}

// ---- SDL2 ----

void SdlPull(void* user, Uint8* stream, int len) {
  auto* d = static_cast<SND_DEVICE*>(user);
  // A stereo frame of 16-bit samples is 4 bytes: 4096 bytes ask for 1024 frames.
  _SND_MIX(d, reinterpret_cast<i16*>(stream), u32(len) / 4);
}

// ---- the file device ----

void Put32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = u8(v >> (8 * i));
}

void WriteHeader(SND_DEVICE* d) {
  u8 h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0};
  // The cap keeps 36 + data within 32 bits. After 441 frames, data is 1764 and the RIFF size 1800.
  const u32 data = u32(std::min<u64>(d->dataBytes, 0xFFFFFFFFull - 36));
  Put32(h + 4, 36 + data);
  Put32(h + 24, d->rate);
  Put32(h + 28, d->rate * 4);
  h[32] = 4;
  h[34] = 16;
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, data);
  if (pwrite(d->fd, h, 44, 0) != 44) d->writeFailed = true;
}

void FileStep(SND_DEVICE* d, u32 frames) {
  std::vector<i16>& out = d->fileOut;
  if (out.size() < size_t(frames) * 2) out.resize(size_t(frames) * 2);
  _SND_MIX(d, out.data(), frames);
  // The file holds little-endian samples; this host is little-endian. The
  // header follows every step, so the file is whole whenever it is read.
  const size_t bytes = size_t(frames) * 4;
  if (pwrite(d->fd, out.data(), bytes, off_t(44 + d->dataBytes)) != ssize_t(bytes)) d->writeFailed = true;
  d->dataBytes += bytes;
  WriteHeader(d);
}

void Pump(SND_DEVICE* d) {
  // A block is 10 ms, 441 frames at 44100 Hz; the minimum of 1 covers rates below 100.
  const u32 block = std::max(1u, d->rate / 100);
  auto next = std::chrono::steady_clock::now();
  while (!d->quit.load()) {
    FileStep(d, block);
    if (d->fileMode == SND_FILE_PACED) {
      // The deadline advances from the previous deadline, not from the present time, so time spent
      // mixing does not add up to drift.
      next += std::chrono::microseconds(u64(block) * 1000000 / d->rate);
      std::this_thread::sleep_until(next);
    }
  }
}

}  // namespace

u8 _SND_SDL_AVAILABLE() { return SdlUp(T()) ? 1 : 0; }

i32 _SND_SDL_COUNT() { return SdlUp(T()) ? std::max(0, SDL_GetNumAudioDevices(0)) : 0; }

std::string _SND_SDL_NAME(i32 n) {
  // Device numbers start at 1, SDL's indices at 0. Number 0 gets an empty name, which
  // _SND_SDL_OPEN turns into the default output.
  const char* name = (n >= 1 && n <= _SND_SDL_COUNT()) ? SDL_GetAudioDeviceName(n - 1, 0) : nullptr;
  return name ? name : "";
}

SND_DEVICE* _SND_SDL_OPEN(i32 n) {
  auto* d = new SND_DEVICE;
  SDL_AudioSpec want{}, have{};
  want.freq = 44100;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = SdlPull;
  want.userdata = d;
  const std::string name = n ? _SND_SDL_NAME(n) : "";
  // Only the rate may differ from the request, so SdlPull can count on 16-bit stereo; the rate
  // granted is taken from have.
  const SDL_AudioDeviceID id =
      SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (!id) {
    delete d;
    return nullptr;
  }
  d->sdlId = id;
  d->rate = u32(have.freq);
  // SDL opens devices paused. Pulling starts here, once the rate is set for the mixer.
  SDL_PauseAudioDevice(id, 0);
  return d;
}

void _SND_SDL_CLOSE(SND_DEVICE* d) {
  SDL_CloseAudioDevice(d->sdlId);  // waits for a pull in progress
  // Walks a copy, because SND_CHANNEL_KILL removes the channel from d->channels.
  for (SND_CHANNEL* c : std::vector<SND_CHANNEL*>(d->channels)) SND_CHANNEL_KILL(c);
  delete d;
}

SND_DEVICE* _SND_FILE_OPEN(const char* path, u32 rate, u32 mode) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  auto* d = new SND_DEVICE;
  d->isFile = true;
  d->fd = fd;
  d->rate = rate ? rate : 44100;
  d->fileMode = mode;
  WriteHeader(d);
  // Started last, so the thread finds the descriptor, rate and header in place. A stepped device
  // has no thread.
  if (mode != SND_FILE_STEPPED) d->pump = std::thread(Pump, d);
  return d;
}

void _SND_FILE_CLOSE(SND_DEVICE* d) {
  d->quit = true;
  // The pump tests quit between blocks, so this waits for the step in progress; only then may
  // channels and descriptor go.
  if (d->pump.joinable()) d->pump.join();
  for (SND_CHANNEL* c : std::vector<SND_CHANNEL*>(d->channels)) SND_CHANNEL_KILL(c);
  close(d->fd);
  delete d;
}

u8 SND_AVAILABLE() {
  Table& t = T();
  {
    std::lock_guard<std::mutex> g(t.lock);
    ReadEnv(t);
    if (t.fileChosen) return 1;
  }
  return _SND_SDL_AVAILABLE() && (_SND_SDL_COUNT() > 0 || SDL_GetCurrentAudioDriver()) ? 1 : 0;
}

i32 SND_DEVICE_COUNT() {
  Table& t = T();
  {
    std::lock_guard<std::mutex> g(t.lock);
    ReadEnv(t);
    if (t.fileChosen) return 1;
  }
  return _SND_SDL_COUNT();
}

std::string SND_DEVICE_NAME(i32 n) {
  Table& t = T();
  {
    std::lock_guard<std::mutex> g(t.lock);
    ReadEnv(t);
    if (t.fileChosen) return n == 1 ? "File Output" : "";
  }
  return _SND_SDL_NAME(n);
}

u8 SND_USE_FILE_DEVICE(const char* path, u32 rate, u32 mode) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  // Append mode tests that the path is writable without emptying the file. A bad path returns
  // before the present devices are touched; truncation waits for the first SND_DEVICE_GET.
  FILE* probe = path ? std::fopen(path, "ab") : nullptr;
  if (!probe) return 0;
  std::fclose(probe);
  t.envRead = true;
  CloseAll(t);
  t.fileChosen = true;
  t.filePath = path;
  t.fileRate = rate;
  t.fileMode = mode;
  return 1;
}

void SND_RESET() {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  // Devices are closed before the SDL audio subsystem they depend on is shut down.
  CloseAll(t);
  t.failed.clear();
  t.fileChosen = false;
  t.envRead = false;
  if (t.sdlUp) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  t.sdlUp = t.sdlTried = false;
}

SND_DEVICE* SND_DEVICE_GET(i32 n, u8* firstFailure) {
  if (firstFailure) *firstFailure = 0;
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  ReadEnv(t);
  if (t.fileChosen) {
    auto it = t.open.find(1);
    if (it != t.open.end()) return it->second;
    SND_DEVICE* d = _SND_FILE_OPEN(t.filePath.c_str(), t.fileRate, t.fileMode);
    if (d) t.open[1] = d;
    return d;
  }
  if (!t.opener && !SdlUp(t)) return nullptr;
  // Done before the lookup, so unknown numbers share the default output's entry and its retry
  // wait: with two outputs, 5 becomes 0. A set opener sees any number from 0 up.
  if (n < 0 || (!t.opener && n > std::max(0, SDL_GetNumAudioDevices(0)))) n = 0;
  auto it = t.open.find(n);
  if (it != t.open.end()) return it->second;
  // A missing output is not opened again on every call: each attempt makes
  // the host's sound system complain, and a player asks at every pass.
  const u64 now = PLAT_CLOCK_MICROSECONDS();
  auto f = t.failed.find(n);
  if (f != t.failed.end() && now < f->second.at) return nullptr;
  SND_DEVICE* d = t.opener ? t.opener(n) : _SND_SDL_OPEN(n);
  if (d) {
    t.open[n] = d;
    t.failed.erase(n);
    return d;
  }
  if (f == t.failed.end()) {
    // Reported once for a run of failures; a success erases the entry, so a later failure is
    // reported again.
    if (firstFailure) *firstFailure = 1;
    t.failed[n] = Table::Retry{now + kFirstWait, std::min(2 * kFirstWait, kLongestWait)};
  } else {
    f->second.at = now + f->second.wait;
    f->second.wait = std::min(2 * f->second.wait, kLongestWait);
  }
  return nullptr;
}

void _SND_SET_OPENER(SND_OPENER opener) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  t.opener = opener;
  // Forgetting the waits lets the new opener be tried at once; devices already open stay in use.
  t.failed.clear();
}

u32 SND_DEVICE_RATE(SND_DEVICE* d) { return d ? d->rate : 0; }
u64 SND_DEVICE_FRAMES(SND_DEVICE* d) { return d ? d->frames.load() : 0; }
u32 SND_DEVICE_CPU_LOAD(SND_DEVICE* d) { return d ? d->cpuLoad.load() : 0; }

u8 SND_FILE_STEP(SND_DEVICE* d, u32 frames) {
  // In the other modes the pump thread is the one advancing the file. Here mixing and completions
  // run on the calling thread, before the return.
  if (!d || !d->isFile || d->fileMode != SND_FILE_STEPPED) return 0;
  FileStep(d, frames);
  return 1;
}
