#pragma once
// What the fuzz targets share: the input as bytes, and a check that makes a broken
// property a crash libFuzzer reports with its input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tessaro::fuzz {

inline std::string_view as_bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tessaro::fuzz

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)
