#pragma once
// The entry every fuzz target defines: libFuzzer calls it with each input, and
// the replay program with each file of the target's corpus. It returns 0, and
// stops the process through __builtin_trap when an input breaks an invariant.

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
