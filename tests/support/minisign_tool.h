#pragma once
// Keys and signatures made by the real minisign tool (Debian's), so that
// the tests prove its files verify rather than files of our own making.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

struct MinisignKeyPair {
  std::string publicKey;  // the public key file
  std::string secretKey;
  std::string id;  // as minisign itself prints it in the public key's comment
};

inline bool HaveMinisign() {
  return std::system("minisign -v >/dev/null 2>&1") == 0;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A key pair without a password (-W), in dir as NAME.pub and NAME.key;
// empty paths when minisign failed.
inline MinisignKeyPair MakeMinisignKey(const std::string& dir, const std::string& name) {
  MinisignKeyPair pair{dir + "/" + name + ".pub", dir + "/" + name + ".key", {}};
  const std::string command =
      "minisign -G -f -W -p '" + pair.publicKey + "' -s '" + pair.secretKey + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  const std::string text = ReadAll(pair.publicKey);
  const std::string marker = "minisign public key ";
  const std::size_t at = text.find(marker);
  if (at != std::string::npos) {
    const std::size_t start = at + marker.size();
    pair.id = text.substr(start, text.find('\n', start) - start);
  }
  return pair;
}

// Signs file into file.minisig with trustedComment; legacy: minisign -l.
inline bool MinisignSign(const MinisignKeyPair& key, const std::string& file,
                         const std::string& trustedComment, bool legacy = false) {
  const std::string command = std::string("minisign -S -W") + (legacy ? " -l" : "") + " -s '" +
                              key.secretKey + "' -m '" + file + "' -t '" + trustedComment +
                              "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}
