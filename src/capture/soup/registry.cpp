// Registry records: names, SUIDs, the helpers the back-ends register with,
// and the look-up by id.
#include <cstring>

#include "capture/soup/soup.h"
#include "core/mem/mem.h"
#include "core/tools/tools.h"

namespace {

// Byte sum of a length-prefixed name (the length byte not counted), summed
// wider than 32 bits; the low word is what the ids use.
u32 NameSum(const u8* name) {
  u64 sum = 0;
  for (u32 i = 1; i <= name[0]; ++i) sum += name[i];
  return u32(sum);
}

// The id of an input or profile of the channel: sum << 32 plus the channel's
// high word, which cannot carry into the sum.
SUID ChildId(const _SOUP_CHANNEL_* channel, const u8* name) { return SUID{channel->id.hi, NameSum(name)}; }

// A profile named "-" is a separator row of the profile menus.
bool IsSeparator(const u8* name) { return name[0] == 1 && name[1] == '-'; }

// The board number a channel's name carries after "Board " (1 without one).
// The byte sum alone gives "Board 2 - Frame Store 1" and "Board 1 - Frame
// Store 2" one id; (number - 1) << 16 on top keeps every name a board can
// have apart (a name's byte sum stays below 99 x 255 < 65536) and leaves the
// ids of the first board, and of every name without a board, as they were.
u32 BoardNumber(const u8* name) {
  static const char kBoard[] = "Board ";
  const u32 n = name[0], k = sizeof kBoard - 1;
  for (u32 at = 1; at + k <= n; ++at) {
    if (std::memcmp(name + at, kBoard, k) != 0) continue;
    u32 number = 0, i = at + k;
    for (; i <= n && name[i] >= '0' && name[i] <= '9' && number < 0xFFFF; ++i) number = number * 10 + (name[i] - '0');
    if (i > at + k) return number ? number : 1;
  }
  return 1;
}

}  // namespace

void _SOUP_SET_NAME(u8* field, const u8* name) {
  u8 n = name ? (name[0] > SOUP_NAME_MAX ? SOUP_NAME_MAX : name[0]) : 0;
  if (n) std::memcpy(field + 1, name + 1, n);
  field[0] = n;
}

void _SOUP_CHANNEL_SET_SUID(_SOUP_CHANNEL_* channel) {
  const u32 board = (BoardNumber(channel->name) - 1) << 16;
  channel->id = SUID{0, u32(channel->kind + NameSum(channel->name) + channel->direction) + board};
}

void _SOUP_INPUT_SET_SUID(const _SOUP_CHANNEL_* channel, _SOUP_CHANNEL_INPUT_* input) {
  input->id = ChildId(channel, input->name);
}

void _SOUP_PROFILE_SET_SUID(const _SOUP_CHANNEL_* channel, _SOUP_CHANNEL_PROFILE_* profile) {
  profile->id = IsSeparator(profile->name) ? SUID{0, 0} : ChildId(channel, profile->name);
}

_SOUP_API_* _SOUP_API_ADD(SOUP_API_KIND kind, const u8* name, u32 size) {
  if (!gSOUP || size < sizeof(_SOUP_API_)) return nullptr;
  _SOUP_API_* api = MEM_LLD_CREATE_END(&gSOUP->apis, size, MEM_FLAGS_DEFAULT);
  if (!api) return nullptr;
  api->kind = kind;
  _SOUP_SET_NAME(api->name, name);
  return api;
}

_SOUP_CHANNEL_* _SOUP_CHANNEL_ADD(_SOUP_API_* api, u32 kind, u32 direction, u32 flags, const u8* name, u32 size) {
  if (!api || size < sizeof(_SOUP_CHANNEL_)) return nullptr;
  _SOUP_CHANNEL_* channel = MEM_LLD_CREATE_END(&api->channels, size, MEM_FLAGS_DEFAULT);
  if (!channel) return nullptr;
  channel->kind = kind;
  channel->direction = direction;
  channel->flags = flags;
  _SOUP_SET_NAME(channel->name, name);
  _SOUP_CHANNEL_SET_SUID(channel);
  return channel;
}

_SOUP_CHANNEL_INPUT_* _SOUP_INPUT_ADD(_SOUP_CHANNEL_* channel, const u8* name, u32 inputCode, u32 size) {
  if (!channel || size < sizeof(_SOUP_CHANNEL_INPUT_)) return nullptr;
  _SOUP_CHANNEL_INPUT_* input = MEM_LLD_CREATE_END(&channel->inputs, size, MEM_FLAGS_DEFAULT);
  if (!input) return nullptr;
  _SOUP_SET_NAME(input->name, name);
  input->inputCode = inputCode;
  _SOUP_INPUT_SET_SUID(channel, input);
  return input;
}

_SOUP_CHANNEL_PROFILE_* _SOUP_PROFILE_ADD(_SOUP_CHANNEL_* channel, const u8* name, u32 size) {
  if (!channel || size < sizeof(_SOUP_CHANNEL_PROFILE_)) return nullptr;
  _SOUP_CHANNEL_PROFILE_* profile = MEM_LLD_CREATE_END(&channel->profiles, size, MEM_FLAGS_DEFAULT);
  if (!profile) return nullptr;
  _SOUP_SET_NAME(profile->name, name);
  if (!IsSeparator(profile->name)) profile->kind = channel->kind;
  _SOUP_PROFILE_SET_SUID(channel, profile);
  return profile;
}

void* _SOUP_FIND(u32 channelLo, u32 channelHi, u32 inputLo, u32 inputHi, u32 profileLo, u32 profileHi,
                 u32 channelKind) {
  if (!gSOUP) return nullptr;
  const SUID channelId{channelLo, channelHi}, inputId{inputLo, inputHi}, profileId{profileLo, profileHi};
  for (_SOUP_API_* api = gSOUP->apis; api; api = api->next) {
    for (_SOUP_CHANNEL_* c = api->channels; c; c = c->next) {
      if (!SUID_IS_NONE(channelId) && c->id == channelId && c->kind == channelKind) return c;
      if (!SUID_IS_NONE(inputId))
        for (_SOUP_CHANNEL_INPUT_* i = c->inputs; i; i = i->next)
          if (i->id == inputId) return i;
      if (!SUID_IS_NONE(profileId))
        for (_SOUP_CHANNEL_PROFILE_* p = c->profiles; p; p = p->next)
          if (p->id == profileId) return p;
    }
  }
  return nullptr;
}

_SOUP_CHANNEL_* _SOUP_FIND_CHANNEL(SUID id, u32 kind) {
  return static_cast<_SOUP_CHANNEL_*>(_SOUP_FIND(id.lo, id.hi, 0, 0, 0, 0, kind));
}

_SOUP_CHANNEL_INPUT_* _SOUP_FIND_INPUT(SUID id) {
  return static_cast<_SOUP_CHANNEL_INPUT_*>(_SOUP_FIND(0, 0, id.lo, id.hi, 0, 0, 0));
}

_SOUP_CHANNEL_PROFILE_* _SOUP_FIND_PROFILE(SUID id) {
  return static_cast<_SOUP_CHANNEL_PROFILE_*>(_SOUP_FIND(0, 0, 0, 0, id.lo, id.hi, 0));
}

u8 _SOUP_APIS_SCAN_HARDWARE() { return 1; }

SUID _SOUP_GETUID() { return SUID{GET_UID(), 0}; }
