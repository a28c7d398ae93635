/*
 * Turns a JSON machine description into a MachineConfig and reports on it.
 * parse_machine_description first parses the whole text while a parser callback records the first
 * key given twice in one object. It then starts from the built-in machine named by "kind", or from
 * a default MachineConfig, and overwrites only the fields whose keys are present. The Reader
 * checks every value's type and range and throws InputError naming the origin and the dotted key.
 * load_machine_file wraps this for a file on disk, machine_warnings flags texts longer than their
 * consumers read, and machine_file_help describes the accepted keys.
 */
#include "sim/machine/machine_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "sim/drives/ls120_drive.h"

namespace sim {
namespace {

using nlohmann::json;

// Carries only the origin (a file path or caller-given label), so every failure message reads like
// `disc.json: "drive.seek_ms": must not be above 10000`.
class Reader {
 public:
  explicit Reader(std::string origin) : origin_(std::move(origin)) {}

  // Marked noreturn, so callers can use a value after a failed check without an else branch;
  // nothing after a fail call runs.
  [[noreturn]] void fail(const std::string& key, const std::string& why) const {
    throw InputError(origin_ + ": \"" + key + "\": " + why);
  }

  std::string text(const json& value, const std::string& key) const {
    if (!value.is_string()) fail(key, "expected a text");
    return value.get<std::string>();
  }

  bool flag(const json& value, const std::string& key) const {
    if (!value.is_boolean()) fail(key, "expected true or false");
    return value.get<bool>();
  }

  // Accepts JSON unsigned integers and non-negative signed ones; fractions such as 1.5 and
  // negatives are refused before the range check. The bound is inclusive: with max 255, 255 passes
  // and 256 fails.
  std::uint64_t number(const json& value, const std::string& key, std::uint64_t max) const {
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
      fail(key, "expected a whole number of at least 0");
    }
    const auto n = value.get<std::uint64_t>();
    if (n > max) fail(key, "must not be above " + std::to_string(max));
    return n;
  }

  // Hex text ("3F0", "0x3F0", "3F0h") or a plain number.
  std::uint16_t hex(const json& value, const std::string& key, std::uint32_t max) const {
    // A bare JSON number is taken as already numeric and goes through the same range check, so 52
    // and "34" both give 34h for the ECR.
    if (value.is_number()) return static_cast<std::uint16_t>(number(value, key, max));
    std::string t = text(value, key);
    // Both a 0x prefix and an h suffix are stripped, so "0x3F0", "3F0h" and "3F0" all become
    // "3F0", which parses as 1008.
    if (t.starts_with("0x") || t.starts_with("0X")) t.erase(0, 2);
    if (!t.empty() && (t.back() == 'h' || t.back() == 'H')) t.pop_back();
    std::size_t used = 0;
    unsigned long n = 0;
    try {
      // An empty or non-hex text throws invalid_argument and a huge one throws out_of_range; both
      // are caught and reported as the same input error.
      n = std::stoul(t, &used, 16);
    } catch (const std::exception&) {
      fail(key, "expected a hexadecimal number");
    }
    // A partly parsed text, such as "3F0Z" where stoul stops at Z, is refused because not all of
    // its characters were used.
    if (used != t.size() || n > max) fail(key, "expected a hexadecimal number up to " + std::to_string(max));
    return static_cast<std::uint16_t>(n);
  }

  // Also checks that the value is an object at all. For the top level, where is empty, so an
  // unknown key is named alone rather than with a leading dot.
  void only_keys(const json& object, const std::string& where, std::initializer_list<const char*> keys) const {
    if (!object.is_object()) fail(where, "expected an object");
    for (const auto& [key, value] : object.items()) {
      bool known = false;
      for (const char* k : keys) known = known || key == k;
      if (!known) fail(where.empty() ? key : where + "." + key, "unknown key");
    }
  }

 private:
  std::string origin_;
};

// 153600 bytes per second is 150 KiB/s, the unit that read_speed_x multiplies.
constexpr std::uint64_t kCdSpeed1x = 153600;  // bytes per second at single speed
// The longest fixed or per-byte part of an EPP access a machine file may give.
constexpr std::uint64_t kLongestEppPart = 100000;

// Each fault key is optional; any that is absent leaves the field already in the FaultPlan, from
// the built-in machine or the defaults, unchanged.
void read_faults(const Reader& r, const json& j, FaultPlan& faults) {
  r.only_keys(j, "drive.faults",
              {"busy_ms", "busy_packets", "silent", "answer_from_packet", "error", "error_opcode", "error_packets",
               "bad_sectors"});
  // Milliseconds are scaled to the clock's units; the bound of 3,600,000 caps the busy time at one
  // hour.
  if (j.contains("busy_ms")) faults.busy_after_packet = r.number(j["busy_ms"], "drive.faults.busy_ms", 3'600'000) * kMillisecond;
  if (j.contains("busy_packets")) faults.busy_packets = static_cast<unsigned>(r.number(j["busy_packets"], "drive.faults.busy_packets", 1u << 30));
  if (j.contains("silent")) faults.silent = r.flag(j["silent"], "drive.faults.silent");
  if (j.contains("answer_from_packet")) {
    faults.answer_from_packet = static_cast<unsigned>(r.number(j["answer_from_packet"], "drive.faults.answer_from_packet", 1u << 30));
  }
  if (j.contains("error")) {
    const json& e = j["error"];
    r.only_keys(e, "drive.faults.error", {"key", "asc", "ascq"});
    // Sub-keys missing from "error" default to 0; the sense key is limited to 0..15 because it
    // occupies four bits.
    faults.error = Sense(static_cast<std::uint8_t>(r.number(e.value("key", json(0)), "drive.faults.error.key", 15)),
                         static_cast<std::uint8_t>(r.number(e.value("asc", json(0)), "drive.faults.error.asc", 255)),
                         static_cast<std::uint8_t>(r.number(e.value("ascq", json(0)), "drive.faults.error.ascq", 255)));
  }
  if (j.contains("error_opcode")) faults.error_opcode = static_cast<std::uint8_t>(r.number(j["error_opcode"], "drive.faults.error_opcode", 255));
  if (j.contains("error_packets")) faults.error_packets = static_cast<unsigned>(r.number(j["error_packets"], "drive.faults.error_packets", 1u << 30));
  if (j.contains("bad_sectors")) {
    const json& b = j["bad_sectors"];
    r.only_keys(b, "drive.faults.bad_sectors", {"first", "count"});
    // A range with only "first" covers one sector; {"first": 100, "count": 4} marks LBAs 100 to
    // 103.
    faults.bad_sectors = SectorRange{static_cast<std::uint32_t>(r.number(b.value("first", json(0)), "drive.faults.bad_sectors.first", 0xFFFFFFFF)),
                                     static_cast<std::uint32_t>(r.number(b.value("count", json(1)), "drive.faults.bad_sectors.count", 0xFFFFFFFF))};
  }
}

// ["other", "silent", {"kind": "other", "answer": "TEXT"}, "driver", "flagged"]
void read_host_adapters(const Reader& r, const json& j, MachineConfig& config) {
  // Each entry is either a bare kind name or an object with a required "kind" and an optional
  // "answer"; entries are appended in file order.
  if (!j.is_array()) r.fail("host_adapters", "expected a list");
  constexpr std::size_t kMaxHostAdapters = 16;
  if (j.size() > kMaxHostAdapters) r.fail("host_adapters", "at most 16 host adapters");
  unsigned drivers = 0;
  for (std::size_t i = 0; i < j.size(); ++i) {
    const std::string where = "host_adapters[" + std::to_string(i) + "]";
    const json& entry = j[i];
    HostAdapterConfig adapter;
    std::string kind;
    if (entry.is_string()) {
      kind = r.text(entry, where);
    } else {
      r.only_keys(entry, where, {"kind", "answer"});
      if (!entry.contains("kind")) r.fail(where + ".kind", "missing");
      kind = r.text(entry["kind"], where + ".kind");
      if (entry.contains("answer")) adapter.answer = r.text(entry["answer"], where + ".answer");
    }
    if (kind == "driver") adapter.kind = HostAdapterConfig::Kind::driver;
    else if (kind == "other") adapter.kind = HostAdapterConfig::Kind::other;
    else if (kind == "silent") adapter.kind = HostAdapterConfig::Kind::silent;
    else if (kind == "flagged") adapter.kind = HostAdapterConfig::Kind::flagged;
    else r.fail(where, "unknown host adapter kind \"" + kind + "\" (driver, other, silent, flagged)");
    // Counting driver entries allows zero or one; a list without "driver" is accepted.
    if (adapter.kind == HostAdapterConfig::Kind::driver) ++drivers;
    config.host_adapters.push_back(adapter);
  }
  // Checked after the whole list, so an unknown kind in a later entry is reported before the
  // duplicate-driver error.
  if (drivers > 1) r.fail("host_adapters", "the driver serves one host adapter only");
}

// Starts from the drive already in the config, or a fresh DriveConfig if the built-in has none, so
// the drive object only overrides what it names.
void read_drive(const Reader& r, const json& j, MachineConfig& config, const std::filesystem::path& base_dir) {
  r.only_keys(j, "drive",
              {"kind", "slave", "media", "media_kind", "media_size", "tray_open", "write_protected", "lenient_cdbs", "vendor",
               "product", "revision", "read_speed_x", "seek_ms", "spin_up_ms", "faults"});
  DriveConfig drive = config.drive.value_or(DriveConfig{});
  // The kind is read before "media" regardless of their order in the file, because the media path
  // is routed by kind.
  if (j.contains("kind")) {
    const std::string name = r.text(j["kind"], "drive.kind");
    const std::optional<DriveKind> kind = drive_kind_from(name);
    if (!kind) r.fail("drive.kind", "unknown drive kind \"" + name + "\" (none, cdrom, cdr, ls120, tape, disk)");
    drive.kind = *kind;
  }
  if (j.contains("slave")) drive.jumper = r.flag(j["slave"], "drive.slave") ? Jumper::slave : Jumper::master;
  if (j.contains("media")) {
    std::filesystem::path path = r.text(j["media"], "drive.media");
    // Relative image paths are taken from the machine file's folder, not from the working
    // directory.
    if (path.is_relative()) path = base_dir / path;
    if (drive.kind == DriveKind::ls120) {
      drive.disk = path;
    } else {
      // Any non-LS-120 kind gets a CD medium whose kind comes from the extension; a later
      // "media_kind" can override it.
      drive.medium = medium_from_path(path);
    }
  }
  if (j.contains("media_kind")) {
    const std::string kind = r.text(j["media_kind"], "drive.media_kind");
    // media_kind always sets the CD medium, even for an LS-120 drive, where that medium is not the
    // disk used.
    if (kind == "iso") drive.medium.kind = CdMediumConfig::Kind::iso;
    else if (kind == "cue") drive.medium.kind = CdMediumConfig::Kind::cue_bin;
    else if (kind == "blank") drive.medium.kind = CdMediumConfig::Kind::blank;
    else r.fail("drive.media_kind", "expected iso, cue or blank");
  }
  if (j.contains("media_size")) {
    drive.disk_size = r.text(j["media_size"], "drive.media_size");
    // Only the name is checked here; the size itself is kept as text for the drive to resolve.
    if (!ls120_media::by_name(drive.disk_size)) r.fail("drive.media_size", "expected 120m, 1.44m or 720k");
  }
  if (j.contains("tray_open")) drive.tray_open = r.flag(j["tray_open"], "drive.tray_open");
  if (j.contains("write_protected")) drive.write_protected = r.flag(j["write_protected"], "drive.write_protected");
  if (j.contains("lenient_cdbs")) drive.device.lenient_cdbs = r.flag(j["lenient_cdbs"], "drive.lenient_cdbs");
  if (j.contains("vendor")) drive.device.vendor = r.text(j["vendor"], "drive.vendor");
  if (j.contains("product")) drive.device.product = r.text(j["product"], "drive.product");
  if (j.contains("revision")) drive.device.revision = r.text(j["revision"], "drive.revision");
  if (j.contains("read_speed_x")) {
    // Speed is a multiple of single speed: 24 gives 24 × 153600 = 3,686,400 bytes per second. A
    // value of 0 yields 0 and is refused on the next line.
    drive.device.timing.read_bytes_per_second = kCdSpeed1x * r.number(j["read_speed_x"], "drive.read_speed_x", 200);
    if (drive.device.timing.read_bytes_per_second == 0) r.fail("drive.read_speed_x", "must be at least 1");
  }
  if (j.contains("seek_ms")) drive.device.timing.seek = r.number(j["seek_ms"], "drive.seek_ms", 10'000) * kMillisecond;
  if (j.contains("spin_up_ms")) drive.device.timing.spin_up = r.number(j["spin_up_ms"], "drive.spin_up_ms", 60'000) * kMillisecond;
  if (j.contains("faults")) read_faults(r, j["faults"], drive.device.faults);
  // Stores the drive even when the base config had none, so a "drive" key always yields a drive
  // entry; kind "none" is how to say there is none.
  config.drive = drive;
}

}  // namespace

// The extension is lowercased first, so "disc.CUE" is BIN/CUE. A name with no extension, or any
// other one, counts as ISO.
CdMediumConfig medium_from_path(const std::filesystem::path& path) {
  CdMediumConfig medium;
  medium.path = path;
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  medium.kind = ext == ".cue" ? CdMediumConfig::Kind::cue_bin : CdMediumConfig::Kind::iso;
  return medium;
}

// The order matters: duplicate and unknown keys are rejected first, then "kind" replaces the whole
// config, then every other key overrides it. So a file's "chip" wins over its built-in no matter
// where either appears in the text.
MachineConfig parse_machine_description(const std::string& json_text, const std::string& origin) {
  const Reader r(origin);
  json j;
  // The JSON library keeps the last of two equal keys; a file that says a
  // thing twice is refused instead, naming the key.
  std::vector<std::vector<std::string>> keys_seen;
  std::vector<std::string> object_path;
  std::string duplicate;
  std::string last_key;
  // keys_seen holds one list per open object and object_path the key under which each object
  // opened. For {"drive":{"faults":{"error":{},"error":{}}}} the path is "", "drive", "faults", so
  // the duplicate is named "drive.faults.error"; the root's empty part adds no dot.
  const json::parser_callback_t check_keys = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        keys_seen.emplace_back();
        object_path.push_back(last_key);
        break;
      case json::parse_event_t::object_end:
        keys_seen.pop_back();
        object_path.pop_back();
        break;
      case json::parse_event_t::key: {
        last_key = parsed.get<std::string>();
        auto& seen = keys_seen.back();
        // Only the first duplicate is kept, and the key is still recorded so later checks at this
        // level keep working.
        if (duplicate.empty() && std::find(seen.begin(), seen.end(), last_key) != seen.end()) {
          std::string where;
          for (const std::string& part : object_path) {
            if (!part.empty()) where += part + ".";
          }
          duplicate = where + last_key;
        }
        seen.push_back(last_key);
        break;
      }
      default: break;
    }
    // Returning true keeps every parsed value; the callback only observes.
    return true;
  };
  try {
    j = json::parse(json_text, check_keys);
  } catch (const json::exception& e) {
    // Besides syntax errors the parser throws for numbers too large to hold.
    throw InputError(origin + ": not valid JSON: " + e.what());
  }
  // A duplicate is reported only once the text has parsed, so syntax errors take precedence.
  if (!duplicate.empty()) r.fail(duplicate, "given twice");
  r.only_keys(j, "",
              {"kind", "chip", "adapter_port", "printer", "slow_adapter", "adapter_settle_ns", "adapter_latch_setup_ns",
               "adapter_latch_hold_ns", "epp_access_ns", "epp_byte_ns", "initial_ecr", "smc", "ns", "settings", "drive",
               "host_adapters"});
  MachineConfig config;
  if (j.contains("kind")) {
    const std::string kind = r.text(j["kind"], "kind");
    const std::optional<MachineConfig> builtin = builtin_machine(kind);
    if (!builtin) r.fail("kind", "unknown machine kind \"" + kind + "\"");
    config = *builtin;
  }
  if (j.contains("chip")) {
    const std::string name = r.text(j["chip"], "chip");
    const std::optional<ChipKind> chip = chip_kind_from(name);
    if (!chip) r.fail("chip", "unknown chip kind \"" + name + "\" (spp, ps2, epp, ecp, smc, ns, farpoint, compaq)");
    config.chip = *chip;
  }
  if (j.contains("adapter_port")) {
    // The port must be a JSON text; a bare number such as 378 is refused as "expected a text".
    const std::string port = r.text(j["adapter_port"], "adapter_port");
    if (port == "none") {
      config.adapter_port.reset();
    } else {
      config.adapter_port = printer_port_from(port);
      if (!config.adapter_port) r.fail("adapter_port", "expected 378, 278, 3BC or none");
    }
  }
  if (j.contains("printer")) config.printer_instead = r.flag(j["printer"], "printer");
  // Only true changes the settle time; false leaves whatever the built-in had. An
  // adapter_settle_ns in the same file is read next and wins.
  if (j.contains("slow_adapter") && r.flag(j["slow_adapter"], "slow_adapter")) config.adapter_settle_ns = kSlowAdapterSettle;
  if (j.contains("adapter_settle_ns")) config.adapter_settle_ns = r.number(j["adapter_settle_ns"], "adapter_settle_ns", 1'000'000);
  if (j.contains("adapter_latch_setup_ns")) {
    config.adapter_latch_setup_ns = r.number(j["adapter_latch_setup_ns"], "adapter_latch_setup_ns", 1'000'000);
  }
  if (j.contains("adapter_latch_hold_ns")) {
    config.adapter_latch_hold_ns = r.number(j["adapter_latch_hold_ns"], "adapter_latch_hold_ns", 1'000'000);
  }
  if (j.contains("epp_access_ns")) {
    // The cast cannot truncate, since the value is already bounded by kLongestEppPart.
    config.epp_cycle.per_access_ns = static_cast<std::uint32_t>(r.number(j["epp_access_ns"], "epp_access_ns", kLongestEppPart));
  }
  if (j.contains("epp_byte_ns")) {
    config.epp_cycle.per_byte_ns = static_cast<std::uint32_t>(r.number(j["epp_byte_ns"], "epp_byte_ns", kLongestEppPart));
    // A chip moves no byte in no time; the driver's rate measurement needs time to pass.
    if (config.epp_cycle.per_byte_ns == 0) r.fail("epp_byte_ns", "must be at least 1");
  }
  // Bounded to 0xFF, so the narrowing to one byte keeps the value.
  if (j.contains("initial_ecr")) config.initial_ecr = static_cast<std::uint8_t>(r.hex(j["initial_ecr"], "initial_ecr", 0xFF));
  if (j.contains("smc")) {
    const json& s = j["smc"];
    r.only_keys(s, "smc", {"model", "config_port"});
    if (s.contains("model")) {
      const std::string model = r.text(s["model"], "smc.model");
      if (model == "665") config.smc_model = SmcModel::fdc37c665;
      else if (model == "666") config.smc_model = SmcModel::fdc37c666;
      else r.fail("smc.model", "expected 665 or 666");
    }
    if (s.contains("config_port")) {
      // First parsed against the full 16-bit range, so the error for an unsupported port names the
      // allowed ports rather than a size limit.
      config.smc_config_port = r.hex(s["config_port"], "smc.config_port", 0xFFFF);
      if (config.smc_config_port != 0x3F0 && config.smc_config_port != 0x370) r.fail("smc.config_port", "expected 3F0 or 370");
    }
  }
  if (j.contains("ns")) {
    const json& n = j["ns"];
    r.only_keys(n, "ns", {"index_port", "broken_32bit_epp"});
    if (n.contains("index_port")) {
      // Same pattern: any 16-bit address parses, then only the four listed index ports are kept.
      config.ns_index_port = r.hex(n["index_port"], "ns.index_port", 0xFFFF);
      const std::uint16_t p = config.ns_index_port;
      if (p != 0x398 && p != 0x26E && p != 0x15C && p != 0x2E) r.fail("ns.index_port", "expected 398, 26E, 15C or 2E");
    }
    if (n.contains("broken_32bit_epp")) config.ns_broken_32bit_epp = r.flag(n["broken_32bit_epp"], "ns.broken_32bit_epp");
  }
  if (j.contains("settings")) config.settings = r.text(j["settings"], "settings");
  // Host adapters from the file are appended after any the config already holds.
  if (j.contains("host_adapters")) read_host_adapters(r, j["host_adapters"], config);
  if (j.contains("drive")) {
    // With the default origin "machine", parent_path is empty, so relative media paths stay
    // relative to the working directory.
    const std::filesystem::path base_dir = std::filesystem::path(origin).parent_path();
    read_drive(r, j["drive"], config, base_dir);
  }
  return config;
}

// Reads the whole file into memory and parses it with the file path as origin, so errors name the
// file.
MachineConfig load_machine_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  // errno is read right after the failed open, so the message carries the system's reason, such as
  // a missing file.
  if (!in) throw InputError("cannot read the machine file " + path.string() + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  MachineConfig config = parse_machine_description(text.str(), path.string());
  // A config still carrying the name "default", or none, is renamed after the file, e.g.
  // "lab.json"; any other name taken from the config stays.
  if (config.name == "default" || config.name.empty()) config.name = path.filename().string();
  return config;
}

}  // namespace sim

namespace sim {

// Reports without refusing: each over-long text yields one message. A 15-character vendor gives
// "the drive's vendor has 15 characters; only the first 8 are used". The result is empty when
// everything fits.
std::vector<std::string> machine_warnings(const MachineConfig& config) {
  // What the driver and the drive's INQUIRY answer can carry; the rest would
  // be dropped without a word.
  constexpr std::size_t kSettingsRead = 254;
  // INQUIRY carries a fixed-width vendor, product and revision of 8, 16 and 4 characters.
  constexpr std::size_t kVendorChars = 8, kProductChars = 16, kRevisionChars = 4;
  std::vector<std::string> warnings;
  auto check = [&](const std::string& text, std::size_t limit, const std::string& what) {
    if (text.size() > limit) {
      warnings.push_back(what + " has " + std::to_string(text.size()) + " characters; only the first " +
                         std::to_string(limit) + " are used");
    }
  };
  // An absent settings value is not checked; an empty one passes.
  if (config.settings) check(*config.settings, kSettingsRead, "the settings text");
  if (config.drive) {
    check(config.drive->device.vendor, kVendorChars, "the drive's vendor");
    check(config.drive->device.product, kProductChars, "the drive's product");
    check(config.drive->device.revision, kRevisionChars, "the drive's revision");
  }
  return warnings;
}

// Free text for the front end; the key names and ranges here repeat those enforced above and must
// be changed with them.
std::string machine_file_help() {
  return R"(kssim machine files (--machine FILE): one JSON object. Every key is optional;
a key that is not listed here, a key given twice and a value out of its range
are refused with the key named. Options given after --machine on the command
line override the file.

  kind               built-in machine to start from: default spp ps2 epp ecp
                     smc ns farpoint compaq (default: "default")
  chip               printer-port chip: spp ps2 epp ecp smc ns farpoint compaq
  adapter_port       "378", "278", "3BC" or "none" (no adapter anywhere)
  printer            true: a printer, not the adapter, on that port
  slow_adapter       true: an adapter that takes 2500 ns to settle
  adapter_settle_ns  0..1000000
  adapter_latch_setup_ns, adapter_latch_hold_ns
                     0..1000000: how long the adapter's address and register
                     latch needs the data lines steady before and after its
                     edge (each access takes 1000 ns)
  epp_access_ns, epp_byte_ns
                     what one EPP data access costs: epp_access_ns once
                     (0..100000, default 0) plus epp_byte_ns per byte moved
                     (1..100000, default 500); a fixed part makes 16- and
                     32-bit accesses cheaper per byte than 8-bit ones
  initial_ecr        ECR value at power-on, hex "00".."FF" (default "34")
  smc                {"model": "665" | "666", "config_port": "3F0" | "370"}
  ns                 {"index_port": "398" | "26E" | "15C" | "2E",
                      "broken_32bit_epp": true | false}
  settings           the device node's AdapterSettings text, e.g. "EPP SFS";
                     the driver reads its first 254 characters
  host_adapters      kssim win: the ASPI layer's host adapters in order, a list
                     of "driver" (the driver's, at most once), "other" (every
                     command reads back a text: {"kind": "other", "answer":
                     "TEXT"}), "silent" (never completes a request) and
                     "flagged" (answers the control command as the driver,
                     with drive flag 40h); default ["driver"]
  drive              the drive behind the adapter, an object:
    kind             none cdrom cdr ls120 tape disk (default cdrom)
    slave            true: jumpered as slave
    media            disc image (.iso, .cue) or LS-120 disk image; relative
                     to the machine file's folder
    media_kind       iso | cue | blank (default: by the file's extension)
    tray_open        true: the tray is open (CD drives)
    write_protected  true: the LS-120 disk is write-protected
    lenient_cdbs     true: accept MODE SENSE(6) with reserved bits set, MODE
                     SELECT with SP=1 and impossible READ CD field choices,
                     which typical drives refuse
    vendor           INQUIRY vendor, up to 8 characters
    product          INQUIRY product, up to 16 characters
    revision         INQUIRY revision, up to 4 characters
    read_speed_x     1..200 (times 150 KiB/s)
    seek_ms          0..10000
    spin_up_ms       0..60000
    faults           what goes wrong, an object:
      busy_ms             0..3600000: BSY this long after each packet
      busy_packets        ...for the first N packets (0: all)
      silent              true: the drive never answers
      answer_from_packet  packets before the Nth end NOT READY, becoming ready
      error               {"key": 0..15, "asc": 0..255, "ascq": 0..255}:
                          packets end CHECK CONDITION with this sense
      error_opcode        0..255: only packets with this operation code
                          (READ(10) reaches the drive as READ(12), 168)
      error_packets       ...for the first N matching packets (0: always)
      bad_sectors         {"first": LBA, "count": N}: MEDIUM ERROR there

Example:
  {"chip": "spp", "settings": "SFS",
   "drive": {"kind": "cdrom", "slave": true, "media": "disc.iso",
             "faults": {"bad_sectors": {"first": 100, "count": 4}}}}
)";
}

}  // namespace sim
