#pragma once
// Shared by the fuzz targets: the input as text, a failed expectation that ends the
// program (the fuzzer keeps the input as a crash), and the configuration-document check
// that the share-link and subscription targets apply to what the builder makes.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

inline std::string text(const uint8_t *data, size_t size) { return std::string(reinterpret_cast<const char *>(data), size); }

[[noreturn]] void fail(const std::string &what);

}  // namespace fuzz
