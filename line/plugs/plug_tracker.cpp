/*
 * Keeps one record per arrival of a unit and decides when that unit may be flashed. Added and
 * Removed take in hotplug events, Listed turns newly seen nodes into waiting plugs, Startable
 * picks those that nothing holds, and Started and Ended move them on. A running plug's record
 * stays until Ended, even when its unit has gone. At most one record on a node is not marked
 * removed.
 */
#include "line/plugs/plug_tracker.h"

#include <algorithm>

PlugTracker::Plug* PlugTracker::PresentOn(const std::string& node) {
  for (auto& [id, plug] : m_plugs) {
    if (!plug.removed && plug.unit.path == node) return &plug;
  }
  return nullptr;
}

void PlugTracker::Added(const std::string& node) {
  if (Plug* earlier = PresentOn(node)) {
    // A listing can show a unit before its own add event is read: the first
    // add on its node is its own.
    if (!earlier->announced) {
      earlier->announced = true;
      return;
    }
    // Otherwise the unit there before is gone, whether or not its remove came.
    earlier->removed = true;
  }
  // Without this mark the new plug would be taken as unannounced, and the next add on its node,
  // for yet another unit, would pass for its own.
  m_added.insert(node);
  std::erase_if(m_plugs,
                [](const auto& entry) { return entry.second.removed && entry.second.stage == Stage::Done; });
}

std::optional<PlugTracker::PlugId> PlugTracker::Removed(const std::string& node) {
  m_added.erase(node);
  for (auto it = m_plugs.begin(); it != m_plugs.end(); ++it) {
    Plug& plug = it->second;
    if (plug.removed || plug.unit.path != node) continue;
    plug.removed = true;
    const PlugId id = it->first;
    const Stage stage = plug.stage;
    // A waiting one is reported by the next listing.
    if (stage == Stage::Done) m_plugs.erase(it);
    if (stage == Stage::Running) return id;
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<HidInterfaceInfo> PlugTracker::Listed(const std::vector<HidInterfaceInfo>& units) {
  const auto listed = [&units](const std::string& node) {
    return std::any_of(units.begin(), units.end(),
                       [&](const HidInterfaceInfo& unit) { return unit.path == node; });
  };
  std::vector<HidInterfaceInfo> missed;
  // Old plugs are settled before new ones are made: a waiting plug marked removed is reported even
  // if its node is listed, since another unit is on it now.
  for (auto it = m_plugs.begin(); it != m_plugs.end();) {
    Plug& plug = it->second;
    const bool gone = plug.removed || !listed(plug.unit.path);
    if (gone && plug.stage == Stage::Waiting) {
      missed.push_back(plug.unit);
      it = m_plugs.erase(it);
    } else if (gone && plug.stage == Stage::Done) {
      it = m_plugs.erase(it);
    } else {
      // A running one stays until its child ends; only an event tells that
      // its unit went.
      ++it;
    }
  }
  for (const HidInterfaceInfo& unit : units) {
    const bool announced = m_added.erase(unit.path) != 0;
    // If a unit is pulled while plug 0 runs and one is added on the same node, PresentOn skips the
    // removed plug 0, plug 1 is made, and Startable holds it back until plug 0 ends.
    if (!announced && PresentOn(unit.path) != nullptr) continue;
    m_plugs.emplace(m_next++, Plug{unit, Stage::Waiting, false, announced});
  }
  return missed;
}

bool PlugTracker::Holds(const Plug& running, const Plug& waiting) {
  if (running.unit.path == waiting.unit.path) return true;
  // An empty port matches nothing, or units without a port would hold each other back.
  return !waiting.unit.usbPort.empty() && running.unit.usbPort == waiting.unit.usbPort;
}

std::vector<PlugTracker::PlugId> PlugTracker::Startable() const {
  std::vector<PlugId> startable;
  for (const auto& [id, waiting] : m_plugs) {
    if (waiting.stage != Stage::Waiting || waiting.removed) continue;
    const Plug& plug = waiting;
    const bool held = std::any_of(m_plugs.begin(), m_plugs.end(), [&plug](const auto& entry) {
      return entry.second.stage == Stage::Running && Holds(entry.second, plug);
    });
    if (!held) startable.push_back(id);
  }
  return startable;
}

void PlugTracker::Started(PlugId plug) {
  m_plugs.at(plug).stage = Stage::Running;
}

void PlugTracker::Ended(PlugId id) {
  const auto it = m_plugs.find(id);
  if (it == m_plugs.end()) return;
  it->second.stage = Stage::Done;
  if (it->second.removed) m_plugs.erase(it);
}
