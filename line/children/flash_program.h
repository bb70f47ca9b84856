#pragma once

// The name kelvox-flash gives itself in its messages and its children.
inline constexpr const char* PROGRAM = "kelvox-flash";
