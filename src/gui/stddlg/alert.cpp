// Alerts, questions, text entry and the save-before-closing question.
#include <cstring>

#include "core/num/num.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/dlg/dlg.h"
#include "gui/element/element.h"
#include "gui/stddlg/stddlg_internal.h"

namespace {

// Runs three modal dialogs: a message with an optional countdown, shared by alerts and questions,
// a single-line text entry, and the save question for a closing document. Each entry function
// passes a pointer through ZK_DLG_DO as userData, and the hook casts it back, so the data must
// live until that call returns. The hooks fill the fields on the create message, and the dialog's
// result code becomes the answer. With a deadline set, idle messages update the countdown and
// finally answer for the user.
constexpr u16 kMessageField = 5, kHeading = 6, kSecondsLeft = 7;
constexpr u16 kEntryField = 4, kPrompt = 5;
constexpr u16 kDocField = 4, kDocHeading = 6;
// The message fields take flags 1; the entry field is also single-line.
constexpr u16 kMessageFlags = 1, kEntryFlags = 1 | N_TN_SINGLE_LINE;
// The longest text a one-byte length can describe; with that byte it fills the 256-byte buffers
// used here.
constexpr u32 kMaxLength = 255;

ZK_STDDLG_PARAMS* ParamsOf(uintptr_t userData) { return reinterpret_cast<ZK_STDDLG_PARAMS*>(userData); }

void SetTitle(ZKWIND* w, u16 index, const u8* title) { ZK_ELEMENT_SET_PROPERTY(w, index, 20, const_cast<u8*>(title)); }

// The whole seconds left to the deadline (0 once it has passed).
u32 SecondsLeft(const ZK_STDDLG_PARAMS* p, const ZKT* now) {
  if (ZKT_AFTER(now, &p->deadline)) return 0;
  ZKD left{};
  ZKT_COMPARE(&p->deadline, now, &left);
  if (gFPS <= 0) return 0;
  // Whole days count 86400 seconds each and the rest is in frames: 0 days and 60 frames at 25 per
  // second give 2.4, cut to 2.
  return u32(f64(left.days) * 86400.0 + f64(left.total) / f64(gFPS));
}

void ShowSecondsLeft(ZKWIND* w, const ZK_STDDLG_PARAMS* p, const ZKT* now) {
  u8 text[256] = {0};
  NUM_TO_STRING(i64(SecondsLeft(p, now)), text);
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, kSecondsLeft);
  // Called on idle, so the title is set only when it differs: the length bytes are compared first,
  // then that many characters.
  if (e && (e->title[0] != text[0] || std::memcmp(e->title + 1, text + 1, text[0]) != 0)) SetTitle(w, kSecondsLeft, text);
}

// The deadline has passed: the dialog answers as a click on the button
// would; a button that cannot be hit (hidden, or disabled while the dialog
// is not in front) does not keep an unattended dialog open.
void AnswerByItself(ZKWIND* w, const ZK_STDDLG_PARAMS* p) {
  const bool no = p->flags & ZK_STDDLG_FLAG_TIMEOUT_NO;
  ZK_WIND_HIT_ELEMENT(w, no ? 3 : 1);
  // The hit may already have closed the window, so its existence is tested before its flags are
  // read.
  if (ZK_WIND_EXISTS(w) && (w->flags & ZK_WIND_DIALOG)) ZK_DLG_DONE(w, no ? 0 : 1);
}

// The deadline is fixed before the dialog opens. Zero or negative seconds set none, and the dialog
// then waits for the user.
u8 RunParams(u16 dlog, ZK_WIND_HOOK hook, ZK_STDDLG_PARAMS* p, i16 seconds) {
  if (seconds > 0) {
    p->flags |= ZK_STDDLG_FLAG_DEADLINE;
    ZKT_GET(&p->deadline);
    ZKT_ADD_SECONDS(&p->deadline, u32(seconds));
  }
  return ZK_DLG_DO(dlog, ZK_DLG_VIEW_FLAG, hook, reinterpret_cast<uintptr_t>(p));
}

}  // namespace

// Serves both alerts and questions; the flags in the parameter block decide which buttons, heading
// and countdown appear.
u32 _ZK_STDDLG_ALERT_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                          uintptr_t userData) {
  ZK_STDDLG_PARAMS* p = ParamsOf(userData);
  switch (message) {
    case ZK_WMSG_CREATE: {
      _ZK_STDDLG_FIELD(w, kMessageField, &p->field, N_TN_TEXT_LINES, kMessageFlags, kMaxLength, nullptr);
      _ZK_STDDLG_SET_TEXT(w, kMessageField, p->text);
      if (p->flags & ZK_STDDLG_FLAG_DEADLINE) {
        _ZK_STDDLG_STATIC(w, ZK_ELEM_LABEL, kSecondsLeft, PStr(""));
        ZKT now{};
        ZKT_GET(&now);
        ShowSecondsLeft(w, p, &now);
      }
      if (p->flags & ZK_STDDLG_FLAG_ALERT) {
        // An alert offers only button 1, so button 3 is hidden.
        ZK_ELEMENT_SETVIS(w, 3, 0);
        _ZK_STDDLG_STATIC(w, ZK_ELEM_GROUP_BOX, kHeading, GETRESSTR(ZK_STDDLG_ALERT_TEXTS, 6));
      } else {
        _ZK_STDDLG_STATIC(w, ZK_ELEM_GROUP_BOX, kHeading, GETRESSTR(ZK_STDDLG_ALERT_TEXTS, 7));
        SetTitle(w, 1, GETRESSTR(ZK_STDDLG_ALERT_TEXTS, 10));
        SetTitle(w, 3, GETRESSTR(ZK_STDDLG_ALERT_TEXTS, 11));
      }
      return 0;
    }
    case ZK_WMSG_IDLE:
      if (p->flags & ZK_STDDLG_FLAG_DEADLINE) {
        ZKT now{};
        ZKT_GET(&now);
        // Checked only on idle, so the answer comes with the first idle after the deadline, not at
        // the exact moment.
        if (ZKT_AFTER(&now, &p->deadline)) AnswerByItself(w, p);
        else ShowSecondsLeft(w, p, &now);
      }
      return 0;
    default:
      return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  }
}

// The first source present wins: the given text, then string number value of list listId, then
// value itself as digits. With no text and listId 0, value 42 shows "42".
u8 ZK_STDDLG_ALERT(const u8* text, u16 listId, u32 value, i16 seconds) {
  u8 message[256] = {0};
  if (text) STR_COPY(message, text);
  else if (listId) STR_COPY(message, GETRESSTR(i16(listId), i16(value)));
  else NUM_TO_STRING(i64(value), message);
  ZK_STDDLG_PARAMS p{};
  p.text = message;
  p.flags = ZK_STDDLG_FLAG_ALERT;
  return RunParams(ZK_STDDLG_ALERT_DLOG, _ZK_STDDLG_ALERT_HOOK, &p, seconds);
}

// When the time runs out the answer is yes, unless timeoutNo is set. Without a positive seconds,
// timeoutNo has no effect.
u8 ZK_STDDLG_ASK_QUESTION(const u8* text, i16 seconds, u8 timeoutNo) {
  u8 message[256] = {0};
  if (text) STR_COPY(message, text);
  ZK_STDDLG_PARAMS p{};
  p.text = message;
  if (timeoutNo) p.flags |= ZK_STDDLG_FLAG_TIMEOUT_NO;
  return RunParams(ZK_STDDLG_ALERT_DLOG, _ZK_STDDLG_ALERT_HOOK, &p, seconds) == 1 ? 1 : 0;
}

u32 _ZK_STDDLG_ASK_STRING_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                               uintptr_t userData) {
  ZK_STDDLG_PARAMS* p = ParamsOf(userData);
  if (message == ZK_WMSG_CREATE) {
    _ZK_STDDLG_FIELD(w, kEntryField, &p->field, N_TN_TEXT_LINES, kEntryFlags, kMaxLength, nullptr);
    _ZK_STDDLG_SET_TEXT(w, kEntryField, p->text);
    _ZK_STDDLG_STATIC(w, ZK_ELEM_GROUP_BOX, kPrompt, p->prompt ? p->prompt : PStr(""));
    ZK_WIND_ADD_FOCUS(w, kEntryField);
    return 0;
  }
  // The entry is read before the standard handling, which may end the dialog and take the field
  // with it.
  if (message == ZK_WMSG_HIT && index == 1) _ZK_STDDLG_GET_TEXT(w, kEntryField, p->text);
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

// The caller's buffer needs room for 256 bytes however short its present string is, since the
// entry can be 255 characters long. On any result but 1 it stays untouched.
u8 ZK_STDDLG_ASK_STRING(u8* text, const u8* prompt) {
  if (!text) return 0;
  // The entry reaches the caller's string only when it is confirmed.
  u8 entry[256] = {0};
  STR_COPY(entry, text);
  ZK_STDDLG_PARAMS p{};
  p.text = entry;
  p.prompt = prompt;
  if (ZK_DLG_DO(ZK_STDDLG_STRING_DLOG, ZK_DLG_VIEW_FLAG, _ZK_STDDLG_ASK_STRING_HOOK, reinterpret_cast<uintptr_t>(&p)) !=
      1)
    return 0;
  STR_COPY(text, entry);
  return 1;
}

// Here userData is the document name itself, not a parameter block; a null name is simply left out
// of the sentence.
u32 _ZK_STDDLG_ASK_DOC_CLOSE_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT*, void*,
                                  uintptr_t userData) {
  const u8* name = reinterpret_cast<const u8*>(userData);
  switch (message) {
    case ZK_WMSG_CREATE: {
      u8 text[256] = {0};
      STR_COPY(text, GETRESSTR(ZK_STDDLG_TEXTS, 13));
      if (name) STR_ADD(text, name);
      STR_ADD(text, GETRESSTR(ZK_STDDLG_TEXTS, 20));
      _ZK_STDDLG_FIELD(w, kDocField, nullptr, N_TN_TEXT_LINES, kMessageFlags, kMaxLength, nullptr);
      _ZK_STDDLG_SET_TEXT(w, kDocField, text);
      _ZK_STDDLG_STATIC(w, ZK_ELEM_GROUP_BOX, kDocHeading, GETRESSTR(ZK_STDDLG_TEXTS, 21));
      SetTitle(w, 1, GETRESSTR(ZK_STDDLG_ALERT_TEXTS, 10));
      SetTitle(w, 2, GETRESSTR(ZK_STDDLG_ALERT_TEXTS, 9));
      SetTitle(w, 3, GETRESSTR(ZK_STDDLG_ALERT_TEXTS, 11));
      return 0;
    }
    case ZK_WMSG_PANE_WILL_SHOW:
      // Escape hits button 2 and Return button 1.
      for (ZKELEMENT* b = w->elements; b; b = b->next) {
        if (b->type != ZK_ELEM_PUSH_BUTTON) continue;
        // Both flags are cleared on every push button first, so the roles set before cannot remain
        // on another button.
        b->flags &= ~(ZK_ELEM_DEFAULT | ZK_ELEM_CANCEL);
        if (b->index == 1) b->flags |= ZK_ELEM_DEFAULT;
        if (b->index == 2) b->flags |= ZK_ELEM_CANCEL;
      }
      return 0;
    case ZK_WMSG_HIT:
      if (index == 1) ZK_DLG_DONE(w, 1);
      else if (index == 2) ZK_DLG_DONE(w, 3);
      else if (index == 3) ZK_DLG_DONE(w, 2);
      return 0;
    case ZK_WMSG_KEY:
      switch (parameter) {
        // Letters hit the button rather than end the dialog, so the result codes are decided in
        // the hit case alone: N hits button 3.
        case 'Y': case 'y': ZK_WIND_HIT_ELEMENT(w, 1); break;
        case 'N': case 'n': ZK_WIND_HIT_ELEMENT(w, 3); break;
        case 'C': case 'c': ZK_WIND_HIT_ELEMENT(w, 2); break;
        default: break;
      }
      return 0;
    default:
      return 0;
  }
}

u8 ZK_STDDLG_ASK_DOC_CLOSE(const u8* documentName) {
  return ZK_DLG_DO(ZK_STDDLG_DOC_CLOSE_DLOG, ZK_DLG_VIEW_FLAG, _ZK_STDDLG_ASK_DOC_CLOSE_HOOK,
                   reinterpret_cast<uintptr_t>(documentName));
}
