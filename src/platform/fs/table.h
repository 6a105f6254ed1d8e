// Inside the stand-in: the id table's hook for renames.
#pragma once

#include <string>

namespace pfs {

// Called after folder `from` was renamed to `to` (both POSIX paths; `from`
// no longer exists, both parents do): the ids at and under `from` move.
void TableFolderMoved(const std::string& fromParentReal, const std::string& fromName,
                      const std::string& toParentReal, const std::string& toName);

}  // namespace pfs
