#pragma once

// At most this many records travel in one write packet.
inline constexpr int WRITE_RECORDS_PER_PACKET = 11;

// Buffer sizes of the link.
inline constexpr int TX_PACKET_SIZE = 1000;
inline constexpr int TX_FRAME_SIZE = 1000;
inline constexpr int RX_BUFFER_SIZE = 256;

// Line limit of the reads that fill a write packet, and the most bytes one
// such read stores. A record the validation accepts always reads whole.
inline constexpr int WRITE_RECORD_LINE_LIMIT = 995;
inline constexpr int WRITE_RECORD_MAX_BYTES = (WRITE_RECORD_LINE_LIMIT - 2) / 2;
