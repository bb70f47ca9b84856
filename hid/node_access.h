#pragma once
#include <string>

// Why a unit's hidraw node did not open for this user, as far as the machine
// shows it: whether the node opens now, where udev reads rules, and what udev
// recorded for the node.
enum class NodeAccess {
  RuleMissing,     // no rule of that name where udev reads rules, or it is masked
  RuleNotApplied,  // the rule is installed, but the node was set up without it
  SeatOnly,        // the node carries the rule's uaccess tag: it opens for the user at the seat alone
  NotPermissions,  // the node opens for this user: the refusal was not about access
};

struct NodeAccessFinding {
  NodeAccess why = NodeAccess::RuleMissing;
  std::string rulePath;  // the rule udev reads, when installed
};

// Everything is looked up under root ("/" on a live system: /etc, /run,
// /usr/lib and /lib for the rules, /sys for the node's numbers, udev's
// database in /run/udev/data), so that a test can lay out a machine of its
// own. A node that cannot be looked at (no such file) counts as refused.
NodeAccessFinding DiagnoseNodeAccess(const std::string& root, const std::string& node,
                                     const std::string& ruleName);
