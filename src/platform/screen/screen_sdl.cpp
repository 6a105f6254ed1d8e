// Presentation: one SDL2 window per screen, the 60 Hz event source that
// feeds the host's input into the platform loop, and the cursor. Headless
// the same calls keep everything in memory.
//
// Host keys: Ctrl acts as Command, Alt as Option and the Super key as
// Control, so the usual Linux shortcuts (Ctrl-C, Ctrl-Q) reach the menus.
#include <SDL.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/loop/loop.h"
#include "platform/screen/screen_internal.h"

namespace {

// Each screen is shown through its host window's own surface, updated by
// rectangle: under an X server that is a shared-memory put of just the
// changed rectangles, where a streaming texture has the renderer draw and
// swap the whole window for every change (measured by
// bench/screen_app_bench.py, which runs both).
struct HostScreen {
  SDL_Window* window;
  u32 id;
};

// Pixels composited per tick at most: about an eighth of a 1920 x 1080
// screen, so that a full redraw is spread over a few ticks and the loop's
// serial and network work is never held for long.
constexpr u64 kComposeBudget = 1920 * 136;

bool gStarted = false;
bool gPresenting = false;
std::vector<HostScreen> gHost;
int gTickFd = -1;
u16 gCursorId = 0;
SDL_Cursor* gCursor = nullptr;
u8 gFocused = 0;
i16 gMouseH = 0, gMouseV = 0;

void CloseHost() {
  for (HostScreen& h : gHost)
    if (h.window) SDL_DestroyWindow(h.window);
  gHost.clear();
}

bool OpenHost() {
  CloseHost();
  for (u16 i = 0; i < PLAT_SCREEN_COUNT(); ++i) {
    PLAT_SCREEN_INFO info{};
    PLAT_SCREEN_GET(i, &info);
    const int w = info.rect.right - info.rect.left, h = info.rect.bottom - info.rect.top;
    HostScreen hs{};
    char title[32];
    std::snprintf(title, sizeof title, "Screen %u", unsigned(i + 1));
    hs.window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, 0);
    if (!hs.window || !SDL_GetWindowSurface(hs.window)) {
      gHost.push_back(hs);
      CloseHost();
      return false;
    }
    hs.id = SDL_GetWindowID(hs.window);
    gHost.push_back(hs);
    platscreen::PresentAgain(i);
  }
  platscreen::gDirty = 1;
  return true;
}

// The screen's global offset for a host window id.
bool Offset(u32 windowId, i16* h, i16* v) {
  for (size_t i = 0; i < gHost.size(); ++i) {
    if (gHost[i].id != windowId) continue;
    PLAT_SCREEN_INFO info{};
    PLAT_SCREEN_GET(u16(i), &info);
    *h = info.rect.left;
    *v = info.rect.top;
    return true;
  }
  return false;
}

u32 Modifiers(u16 mod) {
  u32 m = 0;
  if (mod & KMOD_CTRL) m |= PLAT_MOD_COMMAND;
  if (mod & KMOD_SHIFT) m |= PLAT_MOD_SHIFT;
  if (mod & KMOD_CAPS) m |= PLAT_MOD_CAPS;
  if (mod & KMOD_ALT) m |= PLAT_MOD_OPTION;
  if (mod & KMOD_GUI) m |= PLAT_MOD_CONTROL;
  return m;
}

bool IsModifierKey(SDL_Keycode k) {
  switch (k) {
    case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL: case SDLK_LALT: case SDLK_RALT:
    case SDLK_LGUI: case SDLK_RGUI: case SDLK_CAPSLOCK:
      return true;
    default:
      return false;
  }
}

// The framework's character code and key code of a host key.
void KeyCodes(const SDL_Keysym& ks, u16* charCode, u16* keyCode) {
  *keyCode = u16(ks.scancode & 0xFF);
  const SDL_Keycode k = ks.sym;
  if (k >= SDLK_F1 && k <= SDLK_F12) {
    *charCode = 16;
    *keyCode = PLAT_FUNCTION_KEY_CODES[k - SDLK_F1];
    return;
  }
  if (k >= SDLK_F13 && k <= SDLK_F15) {
    *charCode = 16;
    *keyCode = PLAT_FUNCTION_KEY_CODES[12 + (k - SDLK_F13)];
    return;
  }
  switch (k) {
    case SDLK_RETURN: *charCode = 13; return;
    case SDLK_KP_ENTER: *charCode = 3; return;
    case SDLK_TAB: *charCode = 9; return;
    case SDLK_BACKSPACE: *charCode = 8; return;
    case SDLK_ESCAPE: *charCode = 27; return;
    case SDLK_DELETE: *charCode = 127; return;
    case SDLK_LEFT: *charCode = 28; return;
    case SDLK_RIGHT: *charCode = 29; return;
    case SDLK_UP: *charCode = 30; return;
    case SDLK_DOWN: *charCode = 31; return;
    case SDLK_HOME: *charCode = 1; return;
    case SDLK_END: *charCode = 4; return;
    case SDLK_PAGEUP: *charCode = 11; return;
    case SDLK_PAGEDOWN: *charCode = 12; return;
    case SDLK_HELP: case SDLK_INSERT: *charCode = 5; return;
    default: break;
  }
  if (k >= 32 && k < 127) {
    u16 c = u16(k);
    const bool upper = ((ks.mod & KMOD_SHIFT) != 0) != ((ks.mod & KMOD_CAPS) != 0);
    if (upper && c >= 'a' && c <= 'z') c = u16(c - 32);
    *charCode = c;
    return;
  }
  *charCode = 0;
}

// UTF-8 text to at most 10 UTF-16 units.
u16 Utf16(const char* s, u16* out) {
  u16 n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (*p && n < 10) {
    uint32_t cp;
    int len;
    if (*p < 0x80) { cp = *p; len = 1; }
    else if ((*p >> 5) == 6) { cp = *p & 0x1F; len = 2; }
    else if ((*p >> 4) == 14) { cp = *p & 0x0F; len = 3; }
    else { cp = *p & 0x07; len = 4; }
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return n;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    p += len;
    if (cp >= 0x10000) {
      if (n + 2 > 10) break;
      cp -= 0x10000;
      out[n++] = u16(0xD800 + (cp >> 10));
      out[n++] = u16(0xDC00 + (cp & 0x3FF));
    } else {
      out[n++] = u16(cp);
    }
  }
  return n;
}

// One host event as a platform event; false for events we do not pass on.
bool Translate(const SDL_Event& e, PLAT_EVENT* out) {
  std::memset(out, 0, sizeof *out);
  i16 dh = 0, dv = 0;
  switch (e.type) {
    case SDL_QUIT:
      out->kind = PLAT_EV_APP_QUIT;
      return true;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          if (gFocused) return false;
          gFocused = 1;
          out->kind = PLAT_EV_ACTIVATED;
          return true;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          if (!gFocused) return false;
          gFocused = 0;
          out->kind = PLAT_EV_DEACTIVATED;
          return true;
        case SDL_WINDOWEVENT_CLOSE:
          out->kind = PLAT_EV_APP_QUIT;
          return true;
        default:
          // Exposed, resized, shown: the whole screen is shown again.
          for (size_t i = 0; i < gHost.size(); ++i)
            if (gHost[i].id == e.window.windowID) platscreen::PresentAgain(u16(i));
          platscreen::gDirty = 1;
          return false;
      }
    case SDL_MOUSEMOTION:
      if (!Offset(e.motion.windowID, &dh, &dv)) return false;
      gMouseH = i16(e.motion.x + dh);
      gMouseV = i16(e.motion.y + dv);
      out->kind = PLAT_EV_MOUSE_MOVED;
      out->x = gMouseH;
      out->y = gMouseV;
      out->modifiers = Modifiers(u16(SDL_GetModState()));
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (!Offset(e.button.windowID, &dh, &dv)) return false;
      out->kind = e.type == SDL_MOUSEBUTTONDOWN ? PLAT_EV_MOUSE_DOWN : PLAT_EV_MOUSE_UP;
      out->button = e.button.button == SDL_BUTTON_LEFT     ? 1
                    : e.button.button == SDL_BUTTON_RIGHT  ? 2
                    : e.button.button == SDL_BUTTON_MIDDLE ? 3
                                                           : 4;
      gMouseH = i16(e.button.x + dh);
      gMouseV = i16(e.button.y + dv);
      out->x = gMouseH;
      out->y = gMouseV;
      out->modifiers = Modifiers(u16(SDL_GetModState()));
      return true;
    case SDL_MOUSEWHEEL:
      out->kind = PLAT_EV_WHEEL;
      out->axis = e.wheel.y == 0 && e.wheel.x != 0 ? 1 : 0;
      out->delta = out->axis ? e.wheel.x : e.wheel.y;
      out->x = gMouseH;
      out->y = gMouseV;
      out->modifiers = Modifiers(u16(SDL_GetModState()));
      return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      out->modifiers = Modifiers(e.key.keysym.mod);
      if (IsModifierKey(e.key.keysym.sym)) {
        out->kind = PLAT_EV_MODIFIERS;
        return true;
      }
      out->kind = e.type == SDL_KEYUP ? PLAT_EV_KEY_UP : e.key.repeat ? PLAT_EV_KEY_REPEAT : PLAT_EV_KEY_DOWN;
      KeyCodes(e.key.keysym, &out->charCode, &out->keyCode);
      return true;
    case SDL_TEXTINPUT:
      out->kind = PLAT_EV_TEXT;
      out->textLength = Utf16(e.text.text, out->text);
      return out->textLength > 0;
    case SDL_DROPFILE:
    case SDL_DROPTEXT: {
      // One event per dropped file; the text's end or a path that does not
      // fit whole is cut (a path is never cut: it is left out).
      char* what = e.drop.file;
      if (!what) return false;
      const size_t n = std::strlen(what);
      out->kind = e.type == SDL_DROPFILE ? PLAT_EV_DROP_FILES : PLAT_EV_DROP_TEXT;
      out->x = gMouseH;
      out->y = gMouseV;
      bool ok = true;
      if (out->kind == PLAT_EV_DROP_FILES) {
        ok = n + 2 <= sizeof out->paths;
        if (ok) std::memcpy(out->paths, what, n + 1);
      } else {
        const size_t keep = n < sizeof out->paths - 1 ? n : sizeof out->paths - 1;
        std::memcpy(out->paths, what, keep);
        out->paths[keep] = 0;
      }
      SDL_free(what);
      return ok && n > 0;
    }
    default:
      return false;
  }
}

u8 SourceNext(PLAT_EVENT* out, void*) {
  u64 fired = 0;
  if (gTickFd >= 0 && read(gTickFd, &fired, sizeof fired) == ssize_t(sizeof fired)) PLAT_SCREEN_TICK();
  SDL_Event e;
  while (SDL_PollEvent(&e))
    if (Translate(e, out)) return 1;
  return 0;
}

}  // namespace

namespace platscreen {

void PresenterScreensChanged() {
  if (gPresenting) OpenHost();
}

}  // namespace platscreen

u8 PLAT_SCREEN_DISPLAY_AVAILABLE() {
  const char* headless = std::getenv("ZK_HEADLESS");
  if (headless && std::strcmp(headless, "1") == 0) return 0;
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  if (!(x && *x) && !(wl && *wl)) return 0;
  if (gPresenting) return 1;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return 0;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return 1;
}

u8 PLAT_SCREEN_START(u8 present) {
  if (gStarted) return 1;
  platscreen::ScreensFromEnvironment();
  if (present) {
    // The window surface straight on the host's own framebuffer (under X a
    // shared-memory image put by rectangle), not SDL's texture stand-in that
    // draws and swaps the whole window through a renderer for every update.
    // An environment's SDL_FRAMEBUFFER_ACCELERATION still decides.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return 0;
    gPresenting = true;
    if (!OpenHost()) {
      gPresenting = false;
      SDL_Quit();
      return 0;
    }
    SDL_StartTextInput();
    gTickFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (gTickFd >= 0) {
      itimerspec period{};
      period.it_interval.tv_nsec = 1000000000L / 60;
      period.it_value.tv_nsec = 1000000000L / 60;
      timerfd_settime(gTickFd, 0, &period, nullptr);
    }
    PLAT_EVENT_SOURCE source{gTickFd, SourceNext, nullptr};
    PLAT_LOOP_SET_SOURCE(&source);
  }
  gStarted = true;
  return 1;
}

void PLAT_SCREEN_STOP() {
  while (!platscreen::gDrawers.empty()) PLAT_WIN_DISPOSE(platscreen::gDrawers.back());
  while (!platscreen::gZ.empty()) PLAT_WIN_DISPOSE(platscreen::gZ.back());
  if (gPresenting) {
    PLAT_LOOP_SET_SOURCE(nullptr);
    if (gTickFd >= 0) close(gTickFd);
    gTickFd = -1;
    if (gCursor) SDL_FreeCursor(gCursor);
    gCursor = nullptr;
    CloseHost();
    SDL_Quit();
    gPresenting = false;
  }
  platscreen::DisposeAllScreens();
  gCursorId = 0;
  gStarted = false;
}

u8 PLAT_SCREEN_PRESENTING() { return gPresenting ? 1 : 0; }

namespace {

// Copies the composited rectangles of a screen into its host window's
// surface and shows just those.
void Present(HostScreen& hs, const CANVAS* c, const CV_REGION& rects) {
  SDL_Surface* surface = SDL_GetWindowSurface(hs.window);
  if (!surface) return;
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
  std::vector<SDL_Rect> shown;
  shown.reserve(rects.rects.size());
  const int bpp = surface->format->BytesPerPixel;
  for (const CV_RECT& r : rects.rects) {
    const int top = std::max<int>(r.top, 0), left = std::max<int>(r.left, 0);
    const int bottom = std::min<int>({r.bottom, c->height, surface->h});
    const int right = std::min<int>({r.right, c->width, surface->w});
    if (bottom <= top || right <= left) continue;
    SDL_ConvertPixels(right - left, bottom - top, SDL_PIXELFORMAT_ARGB8888, CV_ROW(c, top) + size_t(left) * 4,
                      int(c->rowBytes), surface->format->format,
                      static_cast<u8*>(surface->pixels) + size_t(top) * size_t(surface->pitch) + size_t(left) * size_t(bpp),
                      surface->pitch);
    shown.push_back(SDL_Rect{left, top, right - left, bottom - top});
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (!shown.empty()) SDL_UpdateWindowSurfaceRects(hs.window, shown.data(), int(shown.size()));
}

}  // namespace

void PLAT_SCREEN_TICK() {
  if (!gPresenting) return;
  // Nothing drawn and nothing left from an earlier tick: no work at all.
  if (!platscreen::gDirty.exchange(0) && !platscreen::AnyPending()) return;
  for (size_t i = 0; i < gHost.size(); ++i) {
    platscreen::ComposeForPresent(u16(i), kComposeBudget);
    CV_REGION rects;
    const CANVAS* c = nullptr;
    if (platscreen::TakeUnpresented(u16(i), &rects, &c)) Present(gHost[i], c, rects);
  }
}

void PLAT_SCREEN_SET_CURSOR(u16 id, const u8* cursor) {
  gCursorId = id;
  if (!gPresenting) return;
  SDL_Cursor* made = nullptr;
  if (cursor) {
    i16 hot[2];
    std::memcpy(hot, cursor + 64, 4);  // v, h
    const int hv = std::clamp<int>(hot[0], 0, 15), hh = std::clamp<int>(hot[1], 0, 15);
    // Our records and SDL agree bit for bit: image 1 black, mask alone white.
    made = SDL_CreateCursor(cursor, cursor + 32, 16, 16, hh, hv);
  } else {
    made = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  }
  if (!made) return;
  SDL_SetCursor(made);
  if (gCursor) SDL_FreeCursor(gCursor);
  gCursor = made;
}

u16 PLAT_SCREEN_CURSOR_ID() { return gCursorId; }
