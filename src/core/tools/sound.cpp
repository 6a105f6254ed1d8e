// PLAY_SND: hands a 'snd ' resource to the sound module above the core.
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/res/res.h"
#include "core/tools/tools.h"

namespace {
ZK_CORE_SOUND_PROC gSoundProc = nullptr;
}

void ZK_CORE_SET_SOUND_PROC(ZK_CORE_SOUND_PROC proc) { gSoundProc = proc; }

void PLAY_SND(i16 id) {
  void* block = GET_RESOURCE(FOURCC("snd "), id);
  if (!block) return;
  if (gSoundProc) gSoundProc(id, block, MEM_GET_SIZE_PTR(block));
  DISPOSE_RESOURCE(block);
}
