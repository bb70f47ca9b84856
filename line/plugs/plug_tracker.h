#pragma once
// The units of a production line, one per plug: a unit is known by its
// arrival (the hotplug add event and the node it names, or a listing that
// shows a node no unit holds), never by a node name alone, which the kernel
// gives again to the next unit. Each plug is flashed once, or reported.
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hid/hid_platform.h"

class PlugTracker {
 public:
  enum class Stage {
    Waiting,  // seen, not yet flashed: another run still holds its node or port
    Running,  // its child runs
    Done,     // its child ended; the unit may still be plugged in
  };
  using PlugId = std::size_t;

  // An add event for node: the next listing that shows it is a new plug.
  void Added(const std::string& node);
  // A remove event for node: the plug there went. Returns the plug, if its
  // child still runs.
  std::optional<PlugId> Removed(const std::string& node);
  // The units listed now. New plugs wait to be started; returns the units of
  // waiting plugs that went before they could start.
  std::vector<HidInterfaceInfo> Listed(const std::vector<HidInterfaceInfo>& units);
  // The waiting plugs that may start: no running plug holds their node or
  // their USB port.
  std::vector<PlugId> Startable() const;
  const HidInterfaceInfo& Unit(PlugId plug) const { return m_plugs.at(plug).unit; }
  void Started(PlugId plug);
  void Ended(PlugId plug);

 private:
  struct Plug {
    HidInterfaceInfo unit;
    Stage stage = Stage::Waiting;
    bool removed = false;    // its unit went, or a new one came on its node
    bool announced = false;  // its add event was read
  };

  // The plug on node whose unit is still there, if any.
  Plug* PresentOn(const std::string& node);
  static bool Holds(const Plug& running, const Plug& waiting);

  std::map<PlugId, Plug> m_plugs;
  PlugId m_next = 0;
  std::set<std::string> m_added;  // nodes an add event named, not yet listed
};
