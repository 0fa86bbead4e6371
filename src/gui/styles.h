#pragma once

// The dark theme of the whole application and the named colours of the widgets.

#include <string_view>

namespace styles {

inline constexpr const char* BG = "#0d1117";
inline constexpr const char* BORDER = "#1e3a4a";
inline constexpr const char* CYAN = "#00d4d8";
inline constexpr const char* AMBER = "#e8a020";
inline constexpr const char* TEXT = "#c9d1d9";
inline constexpr const char* MUTED = "#4a5568";
inline constexpr const char* GREEN = "#39d353";
inline constexpr const char* RED = "#f85149";
inline constexpr const char* CARD_BG = "#0a1520";

inline constexpr const char* FONT_UI = "Segoe UI";
inline constexpr const char* FONT_MONO = "Consolas";

// Application-wide style sheet. Buttons are styled by object name: btn_primary (connect) and
// btn_danger (disconnect).
extern const char* const DARK;

// Colour of a connection state word: the status label of the window and the state dot share it.
const char* state_colour(std::string_view state);

}  // namespace styles
