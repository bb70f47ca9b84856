#pragma once
#include <fstream>
#include <string>

// The kernel's rules for links and others' files in sticky world-writable
// folders set as Debian sets them (procps' protect-links.conf) for as long
// as the object lives, and restored after. False from Set where they cannot
// be set (not root, a read-only /proc/sys). Tests that use it hold the
// resource lock kernel_link_protection, so that none restores them under
// another.
class LinkProtection {
 public:
  bool Set() {
    for (Setting& setting : m_settings) {
      std::ifstream(setting.file) >> setting.saved;
      if (setting.saved.empty() || !Write(setting.file, setting.debian)) return false;
      setting.changed = true;
    }
    return true;
  }
  ~LinkProtection() {
    for (const Setting& setting : m_settings) {
      if (setting.changed) Write(setting.file, setting.saved);
    }
  }

 private:
  struct Setting {
    const char* file;
    const char* debian;
    std::string saved;
    bool changed = false;
  };
  static bool Write(const char* file, const std::string& value) {
    std::ofstream out(file);
    out << value << '\n';
    out.close();
    return !out.fail();
  }
  Setting m_settings[4] = {{"/proc/sys/fs/protected_symlinks", "1", {}, false},
                           {"/proc/sys/fs/protected_regular", "2", {}, false},
                           {"/proc/sys/fs/protected_hardlinks", "1", {}, false},
                           {"/proc/sys/fs/protected_fifos", "1", {}, false}};
};
