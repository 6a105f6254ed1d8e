// The file layer's pickers: the framework's own file picker of the GUI,
// reached through the core's GUI table, behind the behaviour's picker bit.
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "core/res/res.h"

namespace {

// Mask 2 of the behaviour's file flags: use the framework's own picker.
bool PickerOn() { return (ZK_CORE_BEHA_U32(ZK_BEHA_OFS_FILE_FLAGS) & 2) != 0; }

}  // namespace

u8 FT_SFSAVE(ZK_FSPEC* location, const u8* prompt) {
  if (!location || !PickerOn() || !gZK_GUI.fileStore) return 0;
  return gZK_GUI.fileStore(location, prompt);
}

u8 FT_SFOPEN(ZK_FSPEC* location, const u8* prompt, u32 typeFilter, FT_ENTRY_FILTER filter) {
  if (!location || !PickerOn() || !gZK_GUI.fileSelect) return 0;
  return gZK_GUI.fileSelect(location, prompt, typeFilter, filter);
}

u8 FT_GET_DIRECTORY(ZK_FSPEC* location) {
  if (!location || !PickerOn() || !gZK_GUI.folderSelect) return 0;
  return gZK_GUI.folderSelect(location, GETRESSTR(2052, 4), 0);
}
