#pragma once

// Protocol constants shared by the radio side and the network side.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace constants {

// ---- Serial side: frames to and from the radio ----
// (radio link owner: add the serial constants and frame templates here)

// ---- Network side: YSFD packets ----
inline constexpr std::string_view YSF_MAGIC = "YSFD";
inline constexpr std::size_t YSF_PKT_LEN = 155;
// (coding owner: add the remaining YSF network constants here)

}  // namespace constants
