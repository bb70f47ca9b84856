#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "link/bootloader_link.h"

// Reaches the link's private steps and buffers, for the decoder cases and for
// driving the worker's steps one at a time where a thread would make the
// order of events a matter of timing.
struct BootloaderLinkProbe {
  static void Decode(CBootloaderLink& link, const std::vector<std::uint8_t>& bytes) {
    link.DecodeBytes(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
  }
  static bool FrameReceived(const CBootloaderLink& link) { return link.m_frameReceived; }
  static void TakeFrame(CBootloaderLink& link) { link.m_frameReceived = false; }
  static std::vector<std::uint8_t> Gathered(const CBootloaderLink& link) {
    return {link.m_rxBuffer, link.m_rxBuffer + link.m_rxLength};
  }
  static std::vector<std::uint8_t> TxFrame(const CBootloaderLink& link) {
    return {link.m_txFrame, link.m_txFrame + link.m_txLength};
  }
  static std::uint8_t Command(const CBootloaderLink& link) { return link.m_command; }
  static std::uint16_t TriesLeft(const CBootloaderLink& link) { return link.m_triesLeft; }
  static std::uint16_t TriesTotal(const CBootloaderLink& link) { return link.m_triesTotal; }
  static std::uint16_t Interval(const CBootloaderLink& link) { return link.m_interval; }

  // Where posts go while the test runs the worker's steps itself.
  static void Target(CBootloaderLink& link, WindowHandle window) { link.m_hTargetWnd = window; }
  static void ReceiveStep(CBootloaderLink& link) { link.ReceiveStep(); }
  static void TransmitStep(CBootloaderLink& link) { link.TransmitStep(); }
  // One pass of the worker's loop: read, transmit step and any rest.
  static void WorkerPass(CBootloaderLink& link) { link.WorkerPass(); }
  // What the worker does on an answer with command byte 3.
  static bool BuildNextWritePacket(CBootloaderLink& link) {
    const std::lock_guard lock(link.m_lock);
    return link.ContinueWritePhaseLocked() == CBootloaderLink::WritePhase::NextPacketBuilt;
  }
};
