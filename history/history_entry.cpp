/*
 * Turns a history entry into the digest that ties it to the row before. The fields go into one
 * JSON object, its compact text through SHA-256, and the 32 bytes into 64 hex digits. Key names,
 * value types and text layout all shape the digest, so altering one makes rows already stored read
 * as changed.
 */
#include "history/history_entry.h"

#include <nettle/sha2.h>

#include <nlohmann/json.hpp>

namespace {

template <typename T>
void Put(nlohmann::json& fields, const char* name, const std::optional<T>& value) {
  // An absent value adds no key at all; a null would change the text and so the digest.
  if (value) fields[name] = *value;
}

}  // namespace

// The fields as one JSON object with sorted names, absent ones left out:
// a database migrated from a schema without a field keeps its digests.
std::string RowSha256(const HistoryEntry& entry) {
  const UnitRecord& record = entry.record;
  nlohmann::json fields;
  fields["time"] = record.time;
  fields["tool_version"] = record.toolVersion;
  Put(fields, "port", record.port);
  Put(fields, "serial", record.serial);
  fields["firmware"] = record.firmware;
  Put(fields, "firmware_sha256", record.firmwareSha256);
  if (record.check) {
    fields["check_start"] = record.check->start;
    fields["check_length"] = record.check->length;
    fields["check_crc"] = record.check->crc;
  }
  Put(fields, "signature", record.signature);
  Put(fields, "signed_by", record.signedBy);
  Put(fields, "signed_release", record.signedRelease);
  Put(fields, "bootloader", record.bootloader);
  fields["verdict"] = record.verdict;
  fields["status"] = record.status;
  fields["duration_s"] = record.seconds;
  fields["host"] = entry.host;
  fields["previous_sha256"] = entry.previousSha256;
  // Bytes that are not valid UTF-8 become U+FFFD here, where the default handler would throw.
  const std::string text = fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  sha256_ctx context{};
  sha256_init(&context);
  sha256_update(&context, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : digest) {
    // High half first: 0x4f gives "4f".
    hex += HEX[byte >> 4];
    hex += HEX[byte & 15];
  }
  return hex;
}
