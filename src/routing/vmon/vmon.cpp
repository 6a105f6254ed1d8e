// The monitor's life on the main thread: set-up and its window, the display
// element, the display at idle, the context menus and the two hooks.
#include "routing/vmon/vmon.h"

#include "core/msg/msg.h"
#include "gui/ctxm/ctxm.h"
#include "gui/element/element.h"
#include "gui/menu/menu.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "media/qtgdi/qtgdi.h"
#include "routing/cc/cc.h"

namespace {

// Menu 199 by item; 0 for item 9 (a separator) and beyond.
constexpr u32 kSourceByItem[] = {0,
                                 FOURCC("altc"),
                                 FOURCC("avi1"),
                                 FOURCC("avi2"),
                                 FOURCC("vitc"),
                                 FOURCC("oltc"),
                                 FOURCC("qttc"),
                                 FOURCC("real"),
                                 FOURCC("zero"),
                                 0,
                                 FOURCC("frm#")};
// Slot 0 only pads the table so that item numbers index it directly. Eleven entries give 10, the
// highest item that may be looked up.
constexpr u16 kSourceItems = sizeof kSourceByItem / sizeof kSourceByItem[0] - 1;

// Can be called with no picture. The ready flag is cleared along with the pointer so that idle has
// nothing left to show. While drawing or idle may still run, the caller must hold the instance
// lock, as MST_VMON_SET_DISPLAY does.
void DisposePicture(MST_VMON* m) {
  if (m->picture) ZK_QT_GDI_DISPOSE(&m->picture->gdi);
  m->picture = nullptr;
  m->pictureReady = 0;
  MST_VMON_FORGET_OVERLAY(m);
}

// The context menu of the display element's window, or null.
ZK_MENU* RegisteredMenu(const MST_VMON* m) {
  if (!m->element || !ZK_WIND_EXISTS(m->element->owner)) return nullptr;
  return ZK_CTXM_FIND_BY_WIND(m->element->owner, m->element->index);
}

}  // namespace

// Success depends on the lock alone. A caption id of 0 is tolerated, since feeding and killing
// both test it. The decoder is given the address of m as its user word.
u8 MST_VMON_INIT(MST_VMON* m) {
  m->captions = 0;
  m->window = nullptr;
  m->element = nullptr;
  m->picture = nullptr;
  m->pictureReady = 0;
  m->overlayDeadline = 0;
  m->previousState = 0;
  m->overlay = nullptr;
  m->overlayWanted = 1;
  m->statusOn = 1;
  m->source = FOURCC("real");
  m->lineMode = MST_VMON_LINE_RATE;
  m->captionsOn = 1;
  m->captions = CC_NEW(MST_VMON_CAPTION_OPTIONS, _MST_VMON_CAPTION_HOOK, reinterpret_cast<uintptr_t>(m));
  m->lock = ZK_ASYNC_CRITSECT_CREATE();
  return m->lock ? 1 : 0;
}

// An element already supplied by the owner means no window is made. Otherwise the window's element
// 1 goes through MST_VMON_SET_DISPLAY, the same path as an owner's element.
void MST_VMON_SETUP(MST_VMON* m) {
  if (m->element) {
    m->overlayWanted = 1;
    return;
  }
  m->window = ZK_WIND_NEW_EXT(MST_VMON_LAYOUT, MST_VMON_VIEW_FLAGS, _MST_VMON_WINDOW_HOOK,
                              reinterpret_cast<uintptr_t>(m), 0, nullptr, 0);
  if (m->window) {
    // The monitor's own window is a display element like an owner's, with
    // the context menu on its picture.
    MST_VMON_SET_DISPLAY(m, ZK_ELEMENT_FIND_BY_INDEX(m->window->elements, 1));
    ZK_WIND_SET_PROPERTY(m->window, 11, 0, PStr("Video Monitor"));
    ZK_WIND_SHOW(m->window);
  }
  // Set again here because MST_VMON_SET_DISPLAY clears it for a null element; pictures stay wanted
  // even if no window or element was obtained.
  m->overlayWanted = 1;
}

// The element, its menu and the old picture change under one hold of the lock, so a drawing thread
// that gets the lock sees either the old set or the new. A null element detaches the display and
// stops pictures from being wanted.
u8 MST_VMON_SET_DISPLAY(MST_VMON* m, ZKELEMENT* element) {
  if (!m->lock) return 0;
  ZK_ASYNC_CRITSECT_ENTER(m->lock);
  if (element != m->element) {
    if (m->element) {
      // The old element's window may already be gone, and then there is no menu registration to
      // undo through it.
      if (ZK_WIND_EXISTS(m->element->owner)) ZK_CTXM_UNREGISTER_BY_WIND(m->element->owner, m->element->index);
      DisposePicture(m);
    }
    m->element = element;
    m->overlayWanted = element ? 1 : 0;
    if (element) ZK_CTXM_REGISTER_BY_WIND(element->owner, element->index, MST_VMON_MENU);
  }
  ZK_ASYNC_CRITSECT_LEAVE(m->lock);
  return 0;
}

void MST_VMON_FEED(MST_VMON* m, const MEDIA_FRAME_METADATA* md) {
  // A monitor without a display element ignores its input, captions too.
  if (m && m->element && md && (md->state & 1) && m->captions) CC_ADD_DATA(m->captions, &md->caption, 1);
}

// Never waits: if the lock is busy the picture stays ready and a later idle shows it. The same
// holds when the target window or its view is missing.
void MST_VMON_IDLE(MST_VMON* m) {
  if (!m->lock || !ZK_ASYNC_CRITSECT_ENTER_IF_UNLOCKED(m->lock)) return;
  // The element's window takes precedence; the monitor's own window is the target only when there
  // is no element or the element lies in it.
  ZKWIND* target = m->element ? m->element->owner : m->window;
  if (!m->picture || !m->pictureReady || !ZK_WIND_EXISTS(target) || !target->view) {
    ZK_ASYNC_CRITSECT_LEAVE(m->lock);
    return;
  }
  if (m->window && target == m->window) {
    i16 width = 0, height = 0;
    ZK_VIEW_GET_SIZE(m->window->view, &width, &height);
    if (width != MST_VMON_WIDTH || height != MST_VMON_HEIGHT) {
      // Rect runs top, left, bottom, right, so the height comes before the width: 0, 0, 576, 720.
      // The resize happens before the blit because the element's rect is read after it.
      const Rect r{0, 0, i16(MST_VMON_HEIGHT), i16(MST_VMON_WIDTH)};
      ZK_ELEMENT_SETPOS_EXTENDED(m->window, 1, &r, 0);
      ZK_VIEW_SET_SIZE(m->window->view, i16(MST_VMON_WIDTH), i16(MST_VMON_HEIGHT), 1);
    }
  }
  ZKGDI* gdi = ZK_VIEW_GET_GDI(target->view);
  if (gdi) {
    const Rect where = m->element ? m->element->rect : gdi->bounds;
    ZK_QT_GDI_BLIT(&m->picture->gdi, gdi, nullptr, &where);
  }
  // Cleared even when the view gave no drawing context, so the same picture is not tried again.
  m->pictureReady = 0;
  ZK_ASYNC_CRITSECT_LEAVE(m->lock);
}

// Does nothing unless both the requested menu and the one registered for the element are 4910.
// Sources, rate and date are enabled only while the status overlay is on, since they only shape
// its two lines.
void MST_VMON_MENU_SETUP(MST_VMON* m, i16 menuId) {
  ZK_MENU* menu = RegisteredMenu(m);
  if (menuId != MST_VMON_MENU || !menu || ZK_MENU_GET_ID(menu) != MST_VMON_MENU) return;
  ZK_MENU_SET_ITEM_CHECK(menu, MST_VMON_ITEM_STATUS, m->statusOn);
  ZK_MENU_SET_ITEM_ENABLE(menu, MST_VMON_ITEM_STATUS, 1);
  ZK_MENU_SET_ITEM_ENABLE(menu, MST_VMON_ITEM_SOURCES, m->statusOn);
  ZK_MENU_SET_ITEM_CHECK(menu, MST_VMON_ITEM_RATE, m->lineMode == MST_VMON_LINE_RATE);
  ZK_MENU_SET_ITEM_ENABLE(menu, MST_VMON_ITEM_RATE, m->statusOn);
  ZK_MENU_SET_ITEM_CHECK(menu, MST_VMON_ITEM_DATE, m->lineMode == MST_VMON_LINE_DATE);
  ZK_MENU_SET_ITEM_ENABLE(menu, MST_VMON_ITEM_DATE, m->statusOn);
  ZK_MENU_SET_ITEM_CHECK(menu, MST_VMON_ITEM_CAPTIONS, m->captionsOn);
  ZK_MENU_SET_ITEM_ENABLE(menu, MST_VMON_ITEM_CAPTIONS, 1);
  // The loop stops at the shorter of the table and the real menu, and zero entries such as the
  // separator are skipped. With source 'real', item 7 gets the check and the other sources lose
  // theirs.
  if (ZK_MENU* sources = ZK_MENU_GET_REF(MST_VMON_SOURCE_MENU))
    for (u16 item = 1; item <= kSourceItems && item <= ZK_MENU_COUNT_ITEMS(sources); ++item)
      if (kSourceByItem[item]) ZK_MENU_SET_ITEM_CHECK(sources, item, kSourceByItem[item] == m->source);
}

// Choices only change settings that the drawing reads later; nothing is redrawn here. Without a
// registered menu the choice is dropped.
void MST_VMON_MENU_CHOICE(MST_VMON* m, i16 menuId, u16 item) {
  if (!RegisteredMenu(m)) return;
  if (menuId == MST_VMON_MENU) {
    switch (item) {
      case MST_VMON_ITEM_STATUS:
        m->statusOn = m->statusOn ? 0 : 1;  // main thread alone writes it
        m->overlayDeadline = TIMEOUT_MARK(2, 0);
        break;
      case MST_VMON_ITEM_RATE: m->lineMode = MST_VMON_LINE_RATE; break;
      case MST_VMON_ITEM_DATE: m->lineMode = MST_VMON_LINE_DATE; break;
      case MST_VMON_ITEM_CAPTIONS: m->captionsOn = m->captionsOn ? 0 : 1; break;
      default: break;
    }
  } else if (menuId == MST_VMON_SOURCE_MENU && item >= 1 && item <= kSourceItems && kSourceByItem[item]) {
    // The range test precedes the table lookup. Item 4 selects 'vitc', while items 0, 9 and
    // anything above 10 leave the source as it was.
    m->source = kSourceByItem[item];
  }
}

// Leaves the picture and the lock to MST_VMON_DISPOSE, as the codec thread may still try the lock.
// Pointers and the caption id are zeroed once released, so a second call finds nothing to release.
void MST_VMON_KILL(MST_VMON* m) {
  // The instance ends: it lets go of the element (the owner's stays).
  if (m->lock) ZK_ASYNC_CRITSECT_ENTER(m->lock);
  if (m->element && ZK_WIND_EXISTS(m->element->owner)) ZK_CTXM_UNREGISTER_BY_WIND(m->element->owner, m->element->index);
  m->element = nullptr;
  if (m->lock) ZK_ASYNC_CRITSECT_LEAVE(m->lock);
  // The instance lock is released before this point because the window's closing message makes the
  // hook enter it. The element is already null by then, so the hook does not unregister the menu
  // again.
  if (m->window && ZK_WIND_EXISTS(m->window)) ZK_WIND_KILL(m->window);
  m->window = nullptr;
  if (m->captions) CC_DISPOSE(m->captions);
  m->captions = 0;
}

// Frees the picture without taking the lock, so it must come after the last draw and idle. A lock
// that could not be created is skipped.
void MST_VMON_DISPOSE(MST_VMON* m) {
  DisposePicture(m);
  if (m->lock) ZK_ASYNC_CRITSECT_DISPOSE(&m->lock);
}

u32 _MST_VMON_WINDOW_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                          uintptr_t userData) {
  auto* m = reinterpret_cast<MST_VMON*>(userData);
  switch (message) {
    case ZK_WMSG_CLOSE_BOX:
      // Hiding keeps the window, its element and the menu registration alive, so the monitor's
      // pointers remain valid.
      ZK_WIND_HIDE(w);
      return 0;
    case ZK_WMSG_CREATE:
    case ZK_WMSG_IDLE:
      return 0;
    case ZK_WMSG_CLOSING:
      // Killed, perhaps by someone else (the window list's end): the idle
      // must not reach the window's element, which goes next.
      if (m && m->window == w) {
        if (m->lock) ZK_ASYNC_CRITSECT_ENTER(m->lock);
        // The display may have moved to an owner's element in another window; that one must
        // survive the closing of this window.
        if (m->element && m->element->owner == w) {
          ZK_CTXM_UNREGISTER_BY_WIND(w, m->element->index);
          m->element = nullptr;
        }
        m->window = nullptr;
        if (m->lock) ZK_ASYNC_CRITSECT_LEAVE(m->lock);
      }
      return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
    case ZK_WMSG_CONTEXT_ITEM:  // parameter: the item; data: the chosen menu's id
      if (m) MST_VMON_MENU_CHOICE(m, i16(reinterpret_cast<uintptr_t>(data)), u16(parameter));
      return 0;
    case ZK_WMSG_CONTEXT_OPENING:  // parameter: the menu id
      if (m) MST_VMON_MENU_SETUP(m, parameter);
      return 0;
    default:
      return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  }
}

// Reports finished words and lines as Pascal strings and ignores other messages and null data. The
// user word is unused, so no monitor state is touched.
u32 _MST_VMON_CAPTION_HOOK(u32, u32 message, void* data, u32, uintptr_t) {
  if ((message == CC_MSG_WORD || message == CC_MSG_LINE) && data)
    ZK_CORE_ERROR(message == CC_MSG_WORD ? PStr("Closed Caption word:") : PStr("Closed Caption line:"), 0,
                  static_cast<const u8*>(data));
  return 0;
}
