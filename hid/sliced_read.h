#pragma once
#include <atomic>
#include <chrono>
#include <functional>

// A timed read that another thread can cut short, over a read that cannot be
// woken (hidapi's: it polls a descriptor it does not share). The wait runs in
// short slices and looks for a wake between them, so a wake ends it within
// one slice while a silent unit still costs the whole time-out.
inline constexpr std::chrono::milliseconds HID_READ_SLICE{4};

// Waits for one slice of at most sliceMs; returns 0 when nothing came.
using ReadSliceFunction = std::function<int(int sliceMs)>;

// Calls readSlice until it returns nonzero (that result is returned) or the
// time-out has passed (0). A wake found set before a slice is taken and ends
// the read with 0. A negative time-out counts as 0: one slice of 0 ms.
int ReadInSlices(std::atomic<bool>& wake, int timeoutMs, const ReadSliceFunction& readSlice);
