// The KONA card layer: settings, board scan, card creation and disposal,
// channels, buffer sizes, sync requests, pipeline depth, capture routing.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "capture/kona/kona.h"
#include "core/core/core.h"
#include "core/msg/msg.h"
#include "core/prefs/prefs.h"

// Opens and closes capture and playout channels on KONA boards and runs one worker thread per
// card. A card stands for one board, frame store and direction; ingest opens share it as channels,
// and the close of its last channel stops the worker and frees it. AJA_CNTRL_INIT has to run
// first, since it fills the board table and makes the lock that every open requires. A worker that
// outlives a cancelled wait keeps its card on a second list until its completion frees it. The
// routing check compares the detected input with the capture format and sends mismatches through
// the board's conversion module.
_AJA_CNTRL_INFO_ gAJAINFO{};
_AJA_CNTRL_BOARD_* gKONAS = nullptr;
// Made by AJA_CNTRL_INIT and disposed of by _AJA_CNTRL_RESET; while it is 0 no channel can be
// opened. Where both locks are needed it is entered before a card's cs, and that order must stay
// the same everywhere.
ZK_CRITSECT gKONACS = 0;
// CreateCard copies this into each new card, so a later change here does not reach cards that
// already exist.
_AJA_CNTRL_SETUP_ gGLOBALKONASETUP{};

namespace {

// Cards whose disposal was cancelled while their worker ran: the worker's
// completion frees them.
_AJA_CNTRL_BOARD_* gOrphans = nullptr;


// Serves as the starting default and also replaces a stored level of 0 when a card is created.
constexpr f32 kDefaultDiscontinuity = 10.5f;

// Adds at the tail, so lists keep the order of creation. The item must not be on a list already,
// because both its links are overwritten.
template <class T>
void Append(T** head, T* item) {
  item->next = nullptr;
  item->prev = nullptr;
  if (!*head) {
    *head = item;
    return;
  }
  T* last = *head;
  while (last->next) last = last->next;
  last->next = item;
  item->prev = last;
}

// An item that is on no list has null links and is not the head, so nothing happens to the list.
// The links are cleared at the end so that the item can go onto another list, as DisposeCard does
// with gOrphans.
template <class T>
void Unlink(T** head, T* item) {
  if (item->prev) item->prev->next = item->next;
  else if (*head == item) *head = item->next;
  if (item->next) item->next->prev = item->prev;
  item->next = item->prev = nullptr;
}

// Orphaned cards count as well: their worker has not completed, so the board must not be given
// back under it.
bool BoardInUse(i16 boardIndex, const _AJA_CNTRL_BOARD_* except) {
  for (_AJA_CNTRL_BOARD_* list : {gKONAS, gOrphans})
    for (_AJA_CNTRL_BOARD_* c = list; c; c = c->next)
      if (c != except && c->boardIndex == boardIndex) return true;
  return false;
}

// The driver minimum: 6.5.
bool DriverRecentEnough(const NumVersion& v) { return v.majorRev > 6 || (v.majorRev == 6 && (v.minorAndBugRev >> 4) >= 5); }

// Copes with a half-built record, since CreateCard starts from zeroed memory and each part is
// released only if it was made. The card must be off both lists by now.
void FreeRecord(_AJA_CNTRL_BOARD_* card) {
  delete card->card;  // only when the worker never ran
  if (card->cookie) ZK_ASYNC_UNREGISTER_COOKIE(card->cookie);
  while (card->channels) {
    _AJA_CNTRL_CHANNEL_* ch = card->channels;
    Unlink(&card->channels, ch);
    std::free(ch);
  }
  if (card->cs) ZK_ASYNC_CRITSECT_DISPOSE(&card->cs);
  std::free(card);
}

// The last step of a disposal, once no worker runs: gives the board back
// when no other card uses it, frees the record.
void FinishDisposal(_AJA_CNTRL_BOARD_* card) {
  if (!BoardInUse(card->boardIndex, card)) {
    // Opens a board object of its own, as card->card remains only when the worker never ran.
    CNTV2Card board(u32(card->boardIndex), false, card->boardType, nullptr);
    _AJA_CNTRL_MESSAGE("De-Initalizing Board", card->boardIndex + 1);
    board.ReleaseStreamForApplication(AJA_APPLICATION_CODE, i32(getpid()));
    board.SetEveryFrameTaskMode(0);
  }
  FreeRecord(card);
}

_AJA_CNTRL_BOARD_* CreateCard(const _AJA_CNTRL_INFO_* info, u8 ingest, i16 boardIndex, i16 frameStore,
                              u32 fbf, u32 videoFormat, i16 audioSource, i16 inputSelection) {
  auto* card = static_cast<_AJA_CNTRL_BOARD_*>(std::calloc(1, sizeof(_AJA_CNTRL_BOARD_)));
  if (!card) return nullptr;
  card->frameBufferFormat = fbf;
  card->videoFormat = videoFormat;
  card->audioSource = u16(audioSource);
  card->inputSelection = inputSelection;
  card->setup = gGLOBALKONASETUP;
  // Stored settings may hold 0 here; the card then gets 10.5.
  if (card->setup.discontinuityLevel == 0) card->setup.discontinuityLevel = kDefaultDiscontinuity;
  card->boardType = info->boards[boardIndex].boardType;
  card->audioChannels = i16(info->boards[boardIndex].audioChannels);
  card->boardIndex = boardIndex;
  card->direction = ingest ? 1 : 0;
  card->channel = u32(frameStore);
  card->cs = ZK_ASYNC_CRITSECT_CREATE();
  card->card = new (std::nothrow) CNTV2Card(u32(boardIndex), false, card->boardType, nullptr);
  if (!card->cs || !card->card || !card->card->IsOpen()) {
    FreeRecord(card);
    return nullptr;
  }
  // Only the first card on a board checks the driver and acquires the board; later ones, such as
  // the second frame store, share that claim. The new card is not listed yet, so it cannot count
  // itself.
  if (!BoardInUse(boardIndex, nullptr)) {
    NumVersion v{};
    if (!card->card->GetDriverVersion(v) || !DriverRecentEnough(v)) {
      _AJA_CNTRL_MESSAGE("KONA Driver Version to low, need 6.5.x at least", -1);
      FreeRecord(card);
      return nullptr;
    }
    _AJA_CNTRL_MESSAGE("Initalizing Board", boardIndex + 1);
    card->card->SetEveryFrameTaskMode(2);
    if (!card->card->AcquireStreamForApplication(AJA_APPLICATION_CODE, i32(getpid()))) {
      // FreeRecord and not FinishDisposal, because the board was not acquired and there is nothing
      // to release.
      FreeRecord(card);
      return nullptr;
    }
  }
  card->cookie = ZK_ASYNC_REGISTER_COOKIE(card);
  Append(&gKONAS, card);
  // The worker gets the cookie instead of a pointer, and the completion looks the card up by it.
  // From here on a failure must give the board back too, hence FinishDisposal.
  if (!card->cookie || !ZK_ASYNC_NEW_THREAD(&card->worker, 0, _AJA_CNTRL_KONA_THREAD, card->cookie,
                                            _AJA_CNTRL_KONA_THREAD_COMPLETION, card->cookie)) {
    card->worker = nullptr;
    Unlink(&gKONAS, card);
    FinishDisposal(card);
    return nullptr;
  }
  return card;
}

void DisposeCard(_AJA_CNTRL_BOARD_* card) {
  // Taken off the list before the wait, so that an open made while yielding cannot find a card
  // that is going away.
  Unlink(&gKONAS, card);
  if (card->worker) {
    // Only asks the worker to stop. _AJA_CNTRL_KONA_THREAD_COMPLETION clears card->worker, which
    // ends the loop below; a user abort ends it early.
    ZK_ASYNC_THREAD_SIGNAL_ABORT(card->worker, 0);
    while (card->worker && !ZK_CORE_USER_ABORTED()) ZK_CORE_YIELD_TO_ME();
    if (card->worker) {
      // Cancelled: the worker still uses the record; its completion frees it.
      card->orphaned = 1;
      Append(&gOrphans, card);
      return;
    }
  }
  FinishDisposal(card);
}

}  // namespace

void _AJA_CNTRL_MESSAGE(const char* sentence, i32 code, const u8* text) {
  ZK_CORE_MESSAGE(PStr(sentence), code, text, PStr("AJA"), 1, 3);
}

u32 _AJA_CNTRL_TICKS() { return KONA_SIM_TICKS(); }

// Returns 0 only when the board scan cannot be allocated. A null info is allowed: the scan then
// fills a scratch table that is dropped.
u8 AJA_CNTRL_INIT(_AJA_CNTRL_INFO_* info, const u8* kernelDriver) {
  std::memset(&gGLOBALKONASETUP, 0, sizeof gGLOBALKONASETUP);
  gGLOBALKONASETUP.discontinuityLevel = kDefaultDiscontinuity;
  gGLOBALKONASETUP.vbiCompensation = 10;
  if (kernelDriver && kernelDriver[0]) {
    // A length-prefixed string: byte 0 is the length, capped at 63. A name of 70 characters keeps
    // its first 63.
    const u8 n = kernelDriver[0] > 63 ? 63 : kernelDriver[0];
    gGLOBALKONASETUP.kernelDriver[0] = n;
    std::memcpy(gGLOBALKONASETUP.kernelDriver + 1, kernelDriver + 1, n);
  }
  // Read after the defaults are in place, so stored settings go over them and over the
  // kernelDriver argument.
  FT_PREFS_READ(&gGLOBALKONASETUP, sizeof gGLOBALKONASETUP, PStr("Global KONA Settings"), nullptr, FT_PATH_APP_SETTINGS, nullptr,
                nullptr);
  // The stored block may carry any length byte, so the cap is applied again.
  if (gGLOBALKONASETUP.kernelDriver[0] > 63) gGLOBALKONASETUP.kernelDriver[0] = 63;
  auto* scan = new (std::nothrow) CNTV2BoardScan(true, BOARDTYPE_KONA);
  if (!scan) return 0;
  _AJA_CNTRL_INFO_ scratch{};
  if (!info) info = &scratch;
  const u32 found = scan->GetNumBoards();
  info->count = u16(found > AJA_MAX_BOARDS ? AJA_MAX_BOARDS : found);
  ZK_CORE_ERROR(PStr("Number of KONA Boards installed is:"), i32(found), nullptr);
  u16 n = 0;
  for (const OurBoardInfo& b : scan->GetBoardInfoList()) {
    // The list is walked separately from the count, so the fixed board table needs its own bound.
    if (n >= AJA_MAX_BOARDS) break;
    const OurBoardInfo copy = b;
    info->boards[n] = {copy.boardType, copy.boardNumber, copy.boardID, 8, copy.boardID == BOARD_ID_KONA2 ? 1u : 2u};
    ZK_CORE_ERROR(PStr("Board #"), i32(copy.boardNumber + 1), nullptr);
    ++n;
  }
  delete scan;
  // A repeated init keeps the existing lock, which open channels may be using.
  if (!gKONACS) gKONACS = ZK_ASYNC_CRITSECT_CREATE();
  return 1;
}

// Returns null for a bad board index, before AJA_CNTRL_INIT, for a second playout open of the same
// board and frame store, or when the card or channel cannot be made.
_AJA_CNTRL_CHANNEL_* AJA_CNTRL_OPEN_KONA_CHANNEL(u8 ingest, const _AJA_CNTRL_INFO_* info, i16 boardIndex,
                                                i16 frameStore, u32 fbf, u32 videoFormat, AJA_FRAME_PROC callback,
                                                u32 refcon, i16 audioSource, AJA_STATUS_PROC statusCallback,
                                                u32 statusRefcon, i16 inputSelection) {
  if (!info || !gKONACS || boardIndex < 0 || boardIndex >= i16(info->count) || boardIndex >= i16(AJA_MAX_BOARDS))
    return nullptr;
  // Any value other than 2 means frame store 1.
  if (frameStore != 2) frameStore = 1;
  const u8 direction = ingest ? 1 : 0;
  _AJA_CNTRL_BOARD_* card = gKONAS;
  while (card && !(card->boardIndex == boardIndex && card->channel == u32(frameStore) && card->direction == direction))
    card = card->next;
  // Ingest may share a running card, playout may not. A shared card keeps the buffer format, video
  // format and input selection of its first open; the new arguments for these are ignored.
  if (card && !ingest) return nullptr;
  if (!card) card = CreateCard(info, direction, boardIndex, frameStore, fbf, videoFormat, audioSource, inputSelection);
  if (!card) return nullptr;
  // These belong to the card, not the channel: the latest open replaces the status callback for
  // all channels sharing it.
  card->statusCallback = statusCallback;
  card->statusRefcon = statusRefcon;
  if (audioSource != 0) card->audioSource = u16(audioSource);
  ZK_ASYNC_CRITSECT_ENTER(gKONACS);
  ZK_ASYNC_CRITSECT_ENTER(card->cs);
  auto* ch = static_cast<_AJA_CNTRL_CHANNEL_*>(std::calloc(1, sizeof(_AJA_CNTRL_CHANNEL_)));
  if (ch) {
    ch->card = card;
    Append(&card->channels, ch);
    if (ingest) {
      ch->callback = callback;
      ch->refcon = refcon;
    } else {
      card->playoutCallback = callback;
      card->playoutRefcon = refcon;
    }
  }
  // True only when the channel allocation failed on a card with no other channel; such a card
  // would otherwise stay with nobody to close it.
  const bool empty = !card->channels;
  ZK_ASYNC_CRITSECT_LEAVE(card->cs);
  ZK_ASYNC_CRITSECT_LEAVE(gKONACS);
  // Runs after both locks are left, because disposal waits for the worker and destroys card->cs.
  if (empty) DisposeCard(card);
  return ch;
}

// Clears the caller's handle, so a second close through the same variable does nothing. Closing
// the last channel may block until the worker has ended or the user aborts.
void AJA_CNTRL_CLOSE_KONA_CHANNEL(_AJA_CNTRL_CHANNEL_** handle) {
  if (!handle || !*handle) return;
  _AJA_CNTRL_CHANNEL_* ch = *handle;
  *handle = nullptr;
  _AJA_CNTRL_BOARD_* card = ch->card;
  ZK_ASYNC_CRITSECT_ENTER(gKONACS);
  ZK_ASYNC_CRITSECT_ENTER(card->cs);
  Unlink(&card->channels, ch);
  std::free(ch);
  const bool empty = !card->channels;
  // Done under the card's lock, so no playout callback stays on the card while its worker is being
  // stopped.
  if (empty && !card->direction) card->playoutCallback = nullptr;
  ZK_ASYNC_CRITSECT_LEAVE(card->cs);
  ZK_ASYNC_CRITSECT_LEAVE(gKONACS);
  if (empty) DisposeCard(card);
}

void _AJA_CNTRL_KONA_THREAD_COMPLETION(_ZKASYNC_*, i32 status, u32, u32 cookie) {
  auto* card = static_cast<_AJA_CNTRL_BOARD_*>(ZK_ASYNC_FIND_COOKIE(cookie));
  if (status != 0) _AJA_CNTRL_MESSAGE("KONA Thread completed with an error", status);
  // The cookie no longer leads to a card, so there is nothing to update.
  if (!card) return;
  card->worker = nullptr;
  // Nobody is waiting for an orphan any more, so its disposal is finished here. Otherwise
  // DisposeCard sees the cleared worker and finishes it.
  if (card->orphaned) {
    Unlink(&gOrphans, card);
    FinishDisposal(card);
  }
}

// Either result pointer may be null. The line pitch counts 32-bit words, so 1080 lines of 960
// words need 4147200 bytes. Audio takes 4 bytes per sample and channel plus a fixed 1000: 1920
// samples on 8 channels give 62440.
u8 AJA_CNTRL_GET_BUFFER_SIZES(u32 fbf, u32 videoFormat, u8 tall, u32* pictureBytes, u32* audioBytes,
                              u16 audioChannels) {
  if (pictureBytes) {
    const NTV2FormatDescriptor d =
        GetFormatDescriptor(GetNTV2StandardFromVideoFormat(videoFormat), fbf, tall != 0, false, false);
    *pictureBytes = d.numLines * d.linePitch * 4;
  }
  if (audioBytes)
    *audioBytes = GetAudioSamplesPerFrame(GetNTV2FrameRateFromVideoFormat(videoFormat), NTV2_AUDIO_48K, 0, false) *
                      audioChannels * 4 + 1000;
  return 1;
}

// Only leaves a request flag on the card, and only when its settings let SDI output 1 follow the
// input; otherwise the call has no effect.
void AJA_CNTRL_SET_SDI_IN_SYNC(_AJA_CNTRL_CHANNEL_* handle, u8 toSDI) {
  if (!handle || !handle->card || !(handle->card->setup.options & AJA_OPTION_SDI1_FOLLOWS)) return;
  if (toSDI) handle->card->syncToSDI = 1;
  else handle->card->syncToRef = 1;
}

// Without refresh this is the last stored depth. A refresh stores the buffer level plus one, so
// level 3 gives 4; if the board cannot be asked, the old value stays.
i16 AJA_CNTRL_GETPIPELINE_KONA_CHANNEL(_AJA_CNTRL_CHANNEL_* handle, u8 refresh) {
  if (!handle || !handle->card) return 0;
  _AJA_CNTRL_BOARD_* card = handle->card;
  if (refresh) {
    ZK_ASYNC_CRITSECT_ENTER(card->cs);
    AUTOCIRCULATE_STATUS_STRUCT st{};
    // The channel's own capture crosspoint.
    if (card->card && card->card->GetAutoCirculate(card->channel == 2 ? NTV2CROSSPOINT_INPUT2 : NTV2CROSSPOINT_INPUT1, &st))
      card->pipelineDepth = i16(st.bufferLevel + 1);
    ZK_ASYNC_CRITSECT_LEAVE(card->cs);
  }
  return card->pipelineDepth;
}

// Each pixel takes two bytes, chroma 0x80 then luma 0x10, which is video-range black; line must
// hold 2 * pixels bytes.
void make2vuyBlackLine(u8* line, u32 pixels) {
  if (!line) return;
  for (u32 i = 0; i < pixels; ++i) {
    line[2 * i] = 0x80;
    line[2 * i + 1] = 0x10;
  }
}

void _AJA_CNTRL_KONA_CHECK_CAPTURE_CROSSPOINTS(_AJA_CNTRL_BOARD_* card, u8 force) {
  CNTV2Card* c = card->card;
  const u32 now = _AJA_CNTRL_TICKS();
  // The signed difference keeps working when the tick counter wraps: at 0xFFFFFFFB with a deadline
  // of 5 it is -10, so not yet due. force skips this wait, but not the test for an unchanged
  // status below.
  if (!force && i32(now - card->routingDeadline) < 0) return;
  card->routingDeadline = now + 60;
  u32 status = 0;
  c->ReadRegister(kRegInputStatus, &status);
  // Keeps two 3-bit format codes, bits 4 to 6 for input source 1 and bits 12 to 14 for the other.
  // From 0x2040 they read 4 (1080) and 2 (PAL).
  status &= 0x7070;
  if (status == card->lastInputStatus) return;
  card->lastInputStatus = status;

  enum { C1080, C720, C525, C625 };
  int formatClass = C1080;
  // Uses the same codes as the input status: 1 is 525, 2 is 625, 3 is 720p and 4 is 1080.
  u32 expected = 4;
  bool flag = false;
  switch (card->videoFormat) {
    case 1: flag = true; break;
    case 4: case 5: case 21: case 22: formatClass = C720; expected = 3; break;
    case 17: formatClass = C720; expected = 3; flag = true; break;
    case 32: case 34: case 35: formatClass = C525; expected = 1; break;
    case 33: formatClass = C625; expected = 2; break;
    default: break;
  }
  const u32 code = card->inputSource == 1 ? (status >> 4) & 7 : (status >> 12) & 7;
  int inputClass = C1080;
  switch (code) {
    case 1: inputClass = C525; _AJA_CNTRL_MESSAGE("Input is NTSC", 0); break;
    case 2: inputClass = C625; _AJA_CNTRL_MESSAGE("Input is PAL", 0); break;
    case 3: inputClass = C720; _AJA_CNTRL_MESSAGE("Input is 720p", 0); break;
    case 4: _AJA_CNTRL_MESSAGE("Input is 1080x", 0); break;
    default: break;
  }
  const bool differ = code != expected;
  // On a mismatch 6 replaces the input source, while the conversion module is fed the real input
  // further down.
  const u32 routed = differ ? 6 : card->inputSource;
  u32 source = routed;
  // Some buffer formats need a stage before the frame buffer: a colour space converter, one per
  // channel, or the compression module. The stage takes the routed signal, and source becomes the
  // value the frame buffer selects instead.
  switch (card->frameBufferFormat) {
    case 2: case 3: case 4: case 6: case 12: case 13: case 20:
      if (card->channel == 2) {
        c->SetXptCSC2VidInputSelect(source);
        source = 144;
      } else {
        c->SetXptCSC1VidInputSelect(source);
        source = 133;
      }
      break;
    case 9: case 11:
      c->SetXptCompressionModInputSelect(source);
      source = 7;
      break;
    default: break;
  }
  if (card->channel == 2) c->SetXptFrameBuffer2InputSelect(source);
  else c->SetXptFrameBuffer1InputSelect(source);
  // The outputs take routed, not source, so they follow the signal ahead of the colour space or
  // compression stage.
  if (card->setup.options & AJA_OPTION_SDI1_FOLLOWS) c->SetXptSDIOut1InputSelect(routed);
  if (card->setup.options & AJA_OPTION_SDI2_FOLLOWS) c->SetXptSDIOut2InputSelect(routed);
  if (!differ) return;
  c->SetXptConversionModInputSelect(card->inputSource);
  // Conversion modes by format class (rows) and input class (columns); -1 none.
  static const i32 kModes[4][4] = {
      // input 1080, 720p, 525, 625
      {-1, 9, 4, 6},   // format 1080
      {18, -1, 5, 7},  // format 720p
      {0, 2, -1, -1},  // format 525
      {1, 3, -1, -1},  // format 625
  };
  // NTSC on input 1 for a 1080 format reads row 0, column 2, so mode 4. The flag only shifts two
  // entries: format 17 with a 1080 input finds 18 and uses 17. A result of -1 leaves the board's
  // conversion mode as it was.
  i32 mode = kModes[formatClass][inputClass];
  if (mode == 9 && flag) mode = 8;
  if (mode == 18 && flag) mode = 17;
  if (mode < 0) _AJA_CNTRL_MESSAGE("Unknown Conversion Mode", -1);
  else c->SetConversionMode(u32(mode));
  c->SetUpConvertMode(1);
  c->SetDownConvertMode(0);
}

// Closes every channel and card, then drops the lock and the settings, so AJA_CNTRL_INIT must run
// again before the next open. Orphaned cards are left to their worker's completion.
void _AJA_CNTRL_RESET() {
  while (gKONAS) {
    _AJA_CNTRL_BOARD_* card = gKONAS;
    while (card->channels) {
      _AJA_CNTRL_CHANNEL_* ch = card->channels;
      AJA_CNTRL_CLOSE_KONA_CHANNEL(&ch);
      // Closing the last channel also disposes of the card, so card->channels may not be read
      // again once the card has left the list.
      if (gKONAS != card) break;
    }
    // Reached with the card still listed only if it has no channels.
    if (gKONAS == card) DisposeCard(card);
  }
  if (gKONACS) ZK_ASYNC_CRITSECT_DISPOSE(&gKONACS);
  std::memset(&gAJAINFO, 0, sizeof gAJAINFO);
  std::memset(&gGLOBALKONASETUP, 0, sizeof gGLOBALKONASETUP);
}
