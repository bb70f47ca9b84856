#pragma once
// How a line's spare child is given its unit: started with --device -, it
// reads the node from standard input, one line, when the parent has a unit
// for it; an input that ends first means the line has none.
#include <optional>
#include <string>

// The --device a spare child is started with.
inline constexpr const char* HANDED_NODE = "-";

// The line that hands a child node.
std::string HandLine(const std::string& node);
// The node handed on fd; nullopt when its input ended without one.
std::optional<std::string> ReadHandedNode(int fd);
