// A Wine registry file (system.reg: HKEY_LOCAL_MACHINE, user.reg:
// HKEY_CURRENT_USER), read and changed natively while no wineserver holds
// the prefix: what the bench reads before and after a program ran, what kssim
// reads at "system start" (the device node's settings) and how it installs
// the package the way the device installer would.
//
// Key paths are relative to the file's root and written with single
// backslashes ("Enum\Root\SCSIAdapter\0000"); keys and value names match
// without regard to case, as in Windows. Lines this class does not change
// are written back as they were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::aspi {

class RegistryFile {
 public:
  // Throws std::runtime_error when the file cannot be read or is no Wine registry file.
  static RegistryFile load(const std::filesystem::path& path);
  // Writes beside the file and renames, as wineserver does.
  void save(const std::filesystem::path& path) const;

  bool has_key(std::string_view key) const;
  // The names of the key's direct subkeys, in the file's order.
  std::vector<std::string> subkeys(std::string_view key) const;
  std::vector<std::string> value_names(std::string_view key) const;
  // REG_SZ or REG_EXPAND_SZ data; nullopt when the value is missing or of another type.
  std::optional<std::string> string_value(std::string_view key, std::string_view name) const;
  // REG_BINARY data; nullopt when missing or of another type.
  std::optional<std::vector<std::uint8_t>> binary_value(std::string_view key, std::string_view name) const;
  bool has_value(std::string_view key, std::string_view name) const;

  // Create the key (and its parents) when missing.
  void create_key(std::string_view key);
  void set_string(std::string_view key, std::string_view name, std::string_view data);
  void set_binary(std::string_view key, std::string_view name, const std::vector<std::uint8_t>& data);
  void set_dword(std::string_view key, std::string_view name, std::uint32_t data);
  // False when there was no such value.
  bool delete_value(std::string_view key, std::string_view name);
  // Removes the key with all its subkeys; false when there was none.
  bool delete_key(std::string_view key);

 private:
  struct Value {
    std::string name;  // decoded; empty for the default value (@)
    std::string text;  // what follows "=", continuation lines joined
  };
  struct Key {
    std::string path;   // decoded, single backslashes
    std::string stamp;  // what follows the closing bracket
    std::vector<std::string> meta;  // #time= and other lines
    std::vector<Value> values;
  };

  Key* find(std::string_view key);
  const Key* find(std::string_view key) const;
  Value* find_value(std::string_view key, std::string_view name);
  const Value* find_value(std::string_view key, std::string_view name) const;
  void set_text(std::string_view key, std::string_view name, std::string text);

  std::vector<std::string> header_;
  std::vector<Key> keys_;
};

// How Windows paths of the prefix map to host paths: "C:\windows\win.ini" ->
// PREFIX/drive_c/windows/win.ini (letters other than C: are not mapped).
std::optional<std::filesystem::path> host_path(const std::filesystem::path& prefix, std::string_view windows_path);

}  // namespace sim::aspi
