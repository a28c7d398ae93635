/*
 * Defines the single global state record and resets it to its member initialisers.
 */
#include "driver/frame/adapter_state.h"

namespace ksparide {

AdapterState adapter;

void reload_image() { adapter = AdapterState{}; }

}  // namespace ksparide
