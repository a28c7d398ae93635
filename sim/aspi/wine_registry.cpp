/*
 * Reads, edits and writes Wine's text registry files. load parses a file into header lines and an
 * ordered list of keys, each with its raw trailer, unparsed meta lines and values whose data text
 * is kept exactly as written; save writes the same structure back. Lookups compare key and value
 * names case-insensitively. The typed getters and setters convert between values and Wine's text
 * forms through decode and encode, and setting a value on a missing key first appends that key
 * with a fresh time stamp.
 */
#include "sim/aspi/wine_registry.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sim::aspi {
namespace {

constexpr std::string_view kSignature = "WINE REGISTRY Version 2";

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Requires a backslash right after the prefix, so Enum\Root matches Enum\Root\X but not
// Enum\RootX, and never the key itself.
bool is_below(std::string_view path, std::string_view key) {
  return path.size() > key.size() && path[key.size()] == '\\' && same_name(path.substr(0, key.size()), key);
}

// Returns -1 for anything not a hex digit; callers use that both to stop reading and to skip
// characters.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes Wine's escapes from text[pos] up to the unescaped `end`; pos is left after it.
std::optional<std::string> decode(std::string_view text, std::size_t& pos, char end) {
  std::string out;
  // Returns nullopt when the text ends before an unescaped end character; a backslash as the very
  // last character is kept as itself.
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == end) return out;
    if (c != '\\' || pos >= text.size()) {
      out += c;
      continue;
    }
    const char e = text[pos++];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'e': out += '\x1B'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'x': {
        unsigned value = 0;
        // \x takes up to four hex digits, matching what encode writes, and a value above 0xFF
        // becomes '?'. So \x0041 gives A, but \x41b reads three digits, 0x41b, and gives '?'.
        for (int i = 0; i < 4 && pos < text.size() && hex_digit(text[pos]) >= 0; ++i) {
          value = value * 16 + static_cast<unsigned>(hex_digit(text[pos++]));
        }
        out += value < 0x100 ? static_cast<char>(value) : '?';
        break;
      }
      default:
        // Octal takes up to three digits in all, so \101 gives A. Any other escaped character,
        // such as a quote or a backslash, stands for itself.
        if (e >= '0' && e <= '7') {
          unsigned value = static_cast<unsigned>(e - '0');
          for (int i = 0; i < 2 && pos < text.size() && text[pos] >= '0' && text[pos] <= '7'; ++i) {
            value = value * 8 + static_cast<unsigned>(text[pos++] - '0');
          }
          out += static_cast<char>(value);
        } else {
          out += e;
        }
    }
  }
  return std::nullopt;
}

std::string encode(std::string_view text, std::string_view delimiters) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Backslash and the caller's delimiters are escaped so decode reads them back literally
    // instead of stopping at them.
    if (c == '\\' || delimiters.find(c) != std::string_view::npos) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%04x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string now_stamp() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  // The leading space separates the stamp from the closing bracket, since save writes key.stamp
  // directly after ].
  std::string stamp(1, ' ');
  stamp.append(std::to_string(seconds));
  return stamp;
}

}  // namespace

RegistryFile RegistryFile::load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the registry file " + path.string());
  RegistryFile file;
  std::string line;
  bool first = true;
  Key* current = nullptr;
  // Each line goes to one of three places: before the first key into header_, non-value lines
  // inside a key into its meta, and value lines into its values.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first line must match the signature exactly, and it is kept as the first header line.
    if (first && line != kSignature) throw std::runtime_error(path.string() + " is not a Wine registry file");
    first = false;
    if (!line.empty() && line[0] == '[') {
      std::size_t pos = 1;
      const std::optional<std::string> name = decode(line, pos, ']');
      if (!name) throw std::runtime_error(path.string() + ": a key line without its closing bracket");
      // Everything after the closing bracket is kept as the stamp, so save writes it back
      // unchanged.
      file.keys_.push_back(Key{*name, line.substr(pos), {}, {}});
      current = &file.keys_.back();
      continue;
    }
    if (current == nullptr) {
      file.header_.push_back(line);
      continue;
    }
    // Blank lines inside keys are dropped; save writes one blank line before each key.
    if (line.empty()) continue;
    if (line[0] != '"' && line[0] != '@') {
      current->meta.push_back(line);
      continue;
    }
    // Long binary data goes on over lines that end with a backslash.
    std::string whole = line;
    // Each continuation line is joined without its leading blanks, and the trailing backslash is
    // removed.
    while (!whole.empty() && whole.back() == '\\' && std::getline(in, line)) {
      whole.pop_back();
      const std::size_t start = line.find_first_not_of(" \t");
      whole += start == std::string::npos ? "" : line.substr(start);
    }
    Value value;
    std::size_t pos = 1;
    // A line starting with @ is the default value and keeps an empty name.
    if (whole[0] == '"') {
      const std::optional<std::string> name = decode(whole, pos, '"');
      if (!name) throw std::runtime_error(path.string() + ": a value name without its closing quote");
      value.name = *name;
    }
    if (pos >= whole.size() || whole[pos] != '=') throw std::runtime_error(path.string() + ": a value line without =");
    // The data text after = is stored undecoded; string_value and binary_value interpret it only
    // when asked.
    value.text = whole.substr(pos + 1);
    current->values.push_back(std::move(value));
  }
  // A file with no lines at all never reaches the signature check, so it is rejected here.
  if (first) throw std::runtime_error(path.string() + " is empty");
  return file;
}

void RegistryFile::save(const std::filesystem::path& path) const {
  std::ostringstream out;
  // Trailing blank header lines are dropped because each key is written with a blank line before
  // it; this keeps repeated load and save cycles from growing the file.
  std::size_t header_end = header_.size();
  while (header_end > 0 && header_[header_end - 1].empty()) --header_end;
  for (std::size_t i = 0; i < header_end; ++i) out << header_[i] << '\n';
  for (const Key& key : keys_) {
    out << "\n[" << encode(key.path, "[]") << ']' << key.stamp << '\n';
    for (const std::string& meta : key.meta) out << meta << '\n';
    for (const Value& value : key.values) {
      if (value.name.empty()) out << '@';
      else out << '"' << encode(value.name, "\"") << '"';
      out << '=' << value.text << '\n';
    }
  }
  // The whole text is written to a sibling file and renamed over the target, so the target is
  // replaced only after the write succeeded.
  const std::filesystem::path temporary = path.string() + ".ks-new";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush()) throw std::runtime_error("cannot write the registry file " + temporary.string());
  }
  std::filesystem::rename(temporary, path);
}

// Linear search by case-insensitive path; the first match in file order is returned.
RegistryFile::Key* RegistryFile::find(std::string_view key) {
  for (Key& k : keys_) {
    if (same_name(k.path, key)) return &k;
  }
  return nullptr;
}

const RegistryFile::Key* RegistryFile::find(std::string_view key) const {
  // The const overloads reuse the non-const search, which changes nothing.
  return const_cast<RegistryFile*>(this)->find(key);
}

RegistryFile::Value* RegistryFile::find_value(std::string_view key, std::string_view name) {
  Key* k = find(key);
  if (k == nullptr) return nullptr;
  for (Value& v : k->values) {
    if (same_name(v.name, name)) return &v;
  }
  return nullptr;
}

const RegistryFile::Value* RegistryFile::find_value(std::string_view key, std::string_view name) const {
  return const_cast<RegistryFile*>(this)->find_value(key, name);
}

bool RegistryFile::has_key(std::string_view key) const {
  // Wine leaves out keys that have neither values nor anything else but subkeys.
  return std::any_of(keys_.begin(), keys_.end(),
                     [&](const Key& k) { return same_name(k.path, key) || is_below(k.path, key); });
}

// Gives the immediate child names under key, each once regardless of case, in the order they first
// appear. A key with only deeper descendants still yields its child name: A\B\C under A gives B.
std::vector<std::string> RegistryFile::subkeys(std::string_view key) const {
  std::vector<std::string> names;
  for (const Key& k : keys_) {
    if (!is_below(k.path, key)) continue;
    const std::string_view rest = std::string_view(k.path).substr(key.size() + 1);
    const std::string name(rest.substr(0, rest.find('\\')));
    const bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return same_name(n, name); });
    if (!seen) names.push_back(name);
  }
  return names;
}

std::vector<std::string> RegistryFile::value_names(std::string_view key) const {
  std::vector<std::string> names;
  if (const Key* k = find(key)) {
    for (const Value& v : k->values) names.push_back(v.name);
  }
  return names;
}

std::optional<std::string> RegistryFile::string_value(std::string_view key, std::string_view name) const {
  const Value* v = find_value(key, name);
  if (v == nullptr) return std::nullopt;
  std::string_view text = v->text;
  // Strings may carry the str(2): type prefix; values of other types, such as dword or hex, give
  // nullopt.
  if (text.starts_with("str(2):")) text.remove_prefix(7);
  if (!text.starts_with('"')) return std::nullopt;
  std::size_t pos = 1;
  return decode(text, pos, '"');
}

std::optional<std::vector<std::uint8_t>> RegistryFile::binary_value(std::string_view key, std::string_view name) const {
  const Value* v = find_value(key, name);
  // Only the plain hex: form is read. Commas, blanks and other non-digits are skipped, and an
  // unpaired last digit is dropped, so hex:01,2 gives the single byte 01.
  if (v == nullptr || !v->text.starts_with("hex:")) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (char c : v->text.substr(4)) {
    const int digit = hex_digit(c);
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

bool RegistryFile::has_value(std::string_view key, std::string_view name) const {
  return find_value(key, name) != nullptr;
}

void RegistryFile::create_key(std::string_view key) {
  // A new key goes at the end of the list, stamped with the current time in seconds; an existing
  // key is left as it is.
  if (find(key) == nullptr) keys_.push_back(Key{std::string(key), now_stamp(), {}, {}});
}

void RegistryFile::set_text(std::string_view key, std::string_view name, std::string text) {
  create_key(key);
  if (Value* v = find_value(key, name)) {
    v->text = std::move(text);
    return;
  }
  // find cannot return null here because create_key has just ensured the key.
  find(key)->values.push_back(Value{std::string(name), std::move(text)});
}

void RegistryFile::set_string(std::string_view key, std::string_view name, std::string_view data) {
  // The data is quoted and escaped in the form decode reads back in string_value.
  set_text(key, name, '"' + encode(data, "\"") + '"');
}

void RegistryFile::set_binary(std::string_view key, std::string_view name, const std::vector<std::uint8_t>& data) {
  std::string text = "hex:";
  char byte[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Bytes are joined with commas, e.g. {1, 0xab} as hex:01,ab; an empty vector gives just hex:.
    std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ",%02x", data[i]);
    text += byte;
  }
  set_text(key, name, text);
}

void RegistryFile::set_dword(std::string_view key, std::string_view name, std::uint32_t data) {
  char text[20];
  // Always eight lower-case hex digits, e.g. 255 as dword:000000ff.
  std::snprintf(text, sizeof text, "dword:%08x", data);
  set_text(key, name, text);
}

bool RegistryFile::delete_value(std::string_view key, std::string_view name) {
  Key* k = find(key);
  if (k == nullptr) return false;
  const auto before = k->values.size();
  // Removes every value whose name matches regardless of case, and returns whether any was
  // removed.
  std::erase_if(k->values, [&](const Value& v) { return same_name(v.name, name); });
  return k->values.size() != before;
}

bool RegistryFile::delete_key(std::string_view key) {
  const auto before = keys_.size();
  // Removes the key together with all keys below it.
  std::erase_if(keys_, [&](const Key& k) { return same_name(k.path, key) || is_below(k.path, key); });
  return keys_.size() != before;
}

std::optional<std::filesystem::path> host_path(const std::filesystem::path& prefix, std::string_view windows_path) {
  // Only drive C: is mapped; other drives and paths without a drive give nullopt.
  if (windows_path.size() < 2 || windows_path[1] != ':' || std::tolower(static_cast<unsigned char>(windows_path[0])) != 'c') {
    return std::nullopt;
  }
  std::filesystem::path path = prefix / "drive_c";
  std::string_view rest = windows_path.substr(2);
  // Parts are split at backslashes and empty parts skipped, so C:\windows\\system32 and
  // C:\windows\system32 map to the same host path under drive_c, with letter case unchanged.
  while (!rest.empty()) {
    const std::size_t slash = rest.find('\\');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty()) path /= std::string(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return path;
}

}  // namespace sim::aspi
