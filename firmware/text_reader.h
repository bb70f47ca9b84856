#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "firmware/background_hash.h"
#include "firmware/file_digests.h"
#include "firmware/text_digest.h"

// Reads a text file in line pieces: CR LF reads as LF and a Ctrl-Z (0x1A)
// ends the file, since the tools that make firmware files may write both.
// One fixed buffer, no allocation while reading; the raw bytes of each pass
// from the start are digested as they are read.
class CTextReader {
 public:
  CTextReader() = default;
  ~CTextReader();
  CTextReader(const CTextReader&) = delete;
  CTextReader& operator=(const CTextReader&) = delete;

  // Opens a regular file only (see OpenRegularFileToRead); false with *why.
  bool Open(const char* path, std::string* why = nullptr);
  // A read failed since the last SeekStart; what came before it was delivered.
  bool HadReadError() const { return m_readError; }
  // The text ended at a Ctrl-Z rather than at the end of the file.
  bool EndedAtCtrlZ() const { return m_ctrlZ; }
  // Back to the start of the file, beginning a new pass; false when none is
  // open.
  bool SeekStart();
  // Before the pass reads anything: every raw byte it reads, past a Ctrl-Z
  // too, also goes into the file's SHA-256 and what also asks (FinishFile);
  // beside, which needs none of them, is done by the time FinishFile is.
  void HashFile(const FileHashing& also = {}, std::function<void()> beside = {});

  // Copies the next piece to out: the characters up to and including the
  // next LF, at most limit of them (limit <= MAX_PIECE). Returns the number
  // copied; 0 at the end of the file. out is not NUL-terminated.
  std::size_t ReadPiece(char* out, std::size_t limit);
  // The same piece, left in the reader's buffer: text points at it until
  // the next read.
  std::size_t PeekPiece(const char*& text, std::size_t limit);

  // Reads the rest of the text unseen, and gives the digest of all raw
  // bytes the pass has read: up to the Ctrl-Z that ends the text, or to the
  // end of the file.
  TextDigest FinishPass();
  // After FinishPass of a pass that HashFile began: reads what lies past a
  // Ctrl-Z too, and gives the file's size, SHA-256 and what HashFile also
  // asked for, as this pass read them. False when a read failed or no hash
  // was begun.
  bool FinishFile(FileDigests& digests);

  static constexpr std::size_t MAX_PIECE = 1024;

 private:
  void Fetch();
  std::size_t ReadRaw(char* into, std::size_t wanted);
  std::size_t DropCrBeforeLf(std::size_t from, std::size_t to);
  void HashRaw(const char* data, std::size_t length);

  static constexpr std::size_t BUFFER_SIZE = 64 * 1024;

  int m_fd = -1;
  // m_buffer[m_head, m_tail) is text ready to be delivered.
  std::size_t m_head = 0;
  std::size_t m_tail = 0;
  // A CR ended the last chunk read; whether it is a line end depends on the
  // next byte, so it waits outside [m_head, m_tail).
  bool m_crHeld = false;
  // Nothing more comes from the file (its end, a read error or a Ctrl-Z).
  bool m_exhausted = false;
  bool m_readError = false;
  bool m_ctrlZ = false;
  CTextDigester m_digester;
  bool m_hashing = false;
  std::optional<CBackgroundHashes> m_fileHashes;
  bool m_keepBytes = false;
  std::vector<std::uint8_t> m_fileKept;
  std::uint64_t m_fileBytes = 0;
  char m_buffer[BUFFER_SIZE];
};
