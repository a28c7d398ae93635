// What a file of the Windows 95 package must be, read from its PE headers
// and import table: the miniport a native-subsystem image importing only the
// port layer's published functions, with its relocations; the programs GUI
// images for subsystem 4.0 that import only from the system DLLs Windows 95
// has (ANSI functions only) and, where allowed, ASPI's SendASPI32Command by
// ordinal 2.
#pragma once

#include <string>
#include <vector>

#include "sim/cpu/pe_image.h"

namespace ks::test {

enum class Deliverable { miniport, program, aspi_program };

// Every breach of the rules, in words; empty when the image keeps them all.
std::vector<std::string> breaches_of_rules(const sim::PeImage& image, Deliverable kind);

}  // namespace ks::test
