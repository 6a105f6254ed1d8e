// The port list as the dialogs change it: rows against indexes, adding and
// deleting ports, and the port-name menu that follows the list.
#include <cstring>

#include "comms/cm/cm.h"
#include "core/mem/mem.h"
#include "core/num/num.h"
#include "core/str/str.h"
#include "gui/menu/menu.h"

C_CON* C_CON_FROM_ROW(u32 row) {
  if (!C_INIT()) return nullptr;
  for (C_CON* c = C_SYSTEM->list; c; c = c->next, --row)
    if (row == 0) return c;
  return nullptr;
}

i32 C_ROW_FROM_CON(const C_CON* con) {
  if (!con || !C_SYSTEM) return -1;
  i32 row = 0;
  for (C_CON* c = C_SYSTEM->list; c; c = c->next, ++row)
    if (c == con) return row;
  return -1;
}

void* _C_MENU_MAKE() {
  if (!ZK_CORE_HAS_GUI()) return nullptr;
  if (ZK_MENU* old = ZK_MENU_GET_REF(C_PORT_NAME_MENU)) return old;
  return ZK_MENU_GET(C_PORT_NAME_MENU);
}

namespace {

// The menu record while it lives: the GUI's end disposes every menu, and the
// manager outlives the GUI.
ZK_MENU* Menu() {
  if (!C_SYSTEM || !C_SYSTEM->menu) return nullptr;
  ZK_MENU* m = ZK_MENU_GET_REF(C_PORT_NAME_MENU);
  if (m != C_SYSTEM->menu) C_SYSTEM->menu = nullptr;
  return m == C_SYSTEM->menu ? m : nullptr;
}

}  // namespace

void _C_MENU_APPEND(const C_CON* con) {
  if (ZK_MENU* m = Menu(); m && con) ZK_MENU_APPEND_ITEM(m, con->name, con->index, 0);
}

void _C_MENU_KILL() {
  if (ZK_MENU* m = Menu()) ZK_MENU_KILL(m);
  if (C_SYSTEM) C_SYSTEM->menu = nullptr;
}

u8 C_PREF_ADD_PORT(C_SYSTEM_REC* system) {
  if (!system || system != C_SYSTEM) return 0;
  // One above the highest index in use: the count would repeat an index
  // after a deletion, and C_CON_FROM_INDEX would find the older port.
  u32 index = 0;
  for (C_CON* c = system->list; c; c = c->next)
    if (c->index + 1u > index) index = c->index + 1u;
  if (index > 0xFFFF) return 0;
  C_CON* c = MEM_LLD_CREATE_END(&system->list, sizeof(C_CON), 5);
  if (!c) return 0;
  c->port = PLAT_SERIAL{};
  c->type = C_TYPE_SERIAL;
  c->index = u16(index);
  c->state = C_STATE_NEVER;
  Str255 number;
  NUM_TO_STRING(index, number);
  STR_COPY(c->name, PStr("COM"));
  STR_ADD(c->name, number);
  _C_SETDEFAULTS(c, C_TYPE_SERIAL);
  ++system->count;
  _C_MENU_APPEND(c);
  return 1;
}

u8 C_PREF_DEL_PORT(C_SYSTEM_REC* system, u32 row) {
  if (!system || system != C_SYSTEM || row < 2) return 0;
  C_CON* c = C_CON_FROM_ROW(row);
  // A pipe that holds an open port keeps its record: it is not freed under it.
  if (!c || c->state == C_STATE_OPEN) return 0;
  MEM_DISPOSE_PTR(&c->modemCtx);
  MEM_LLD_DELETE(c, &system->list);
  --system->count;
  if (ZK_MENU* m = Menu()) ZK_MENU_DELETE_ITEM(m, u16(row + 1));
  return 1;
}

u8 C_PREF_EDIT_PORT(C_SYSTEM_REC* system, u32 row) {
  if (!system) return 0;
  C_CON* c = C_CON_FROM_ROW(row);
  return c && c->type == C_TYPE_SERIAL ? C_SER_PORT_SETUP(c) : 0;
}
