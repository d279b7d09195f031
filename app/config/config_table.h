#pragma once
// Interface of the generated built-in configuration table.

#include <array>
#include <utility>
#include <vector>

// Keys and stored values, in table order; hidden values are in their "~" form.
const std::vector<std::pair<const char *, const char *>> &builtInConfigTable();
// The 16-byte table of the de-obfuscation step.
const std::array<unsigned char, 16> &obfuscationTable();
// The fixed 12-character text of the local cache key.
const char *localKeyFixedText();
