/*
 * Looks up the virtual unit's faults in both directions by scanning the one table, VIRTUAL_FAULTS,
 * so a row added there serves both lookups. A name or fault without a row, such as
 * VirtualFault::None, gives null.
 */
#include "line/options/line_options.h"

#include <algorithm>
#include <iterator>

const VirtualFaultName* FindVirtualFault(std::string_view name) {
  const auto* known = std::find_if(std::begin(VIRTUAL_FAULTS), std::end(VIRTUAL_FAULTS),
                                   [&](const VirtualFaultName& f) { return f.name == name; });
  return known == std::end(VIRTUAL_FAULTS) ? nullptr : known;
}

const char* FaultName(VirtualFault fault) {
  const auto* known = std::find_if(std::begin(VIRTUAL_FAULTS), std::end(VIRTUAL_FAULTS),
                                   [&](const VirtualFaultName& f) { return f.fault == fault; });
  // The table's names are literals, so their data ends in a NUL.
  return known == std::end(VIRTUAL_FAULTS) ? nullptr : known->name.data();
}
