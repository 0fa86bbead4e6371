/*
 * Holds the application's dark style sheet as one raw string literal and maps connection state
 * words to the colour constants declared in the header. The sheet writes its colours as literals
 * that repeat several of those constants, so a colour changed in the header does not change the
 * sheet, and the two have to be edited together. Widgets that need another colour or font than the
 * sheet gives, such as the labels and the operator card, set their own sheets on top of it.
 */
#include "gui/styles.h"

namespace styles {

// Selectors such as QPushButton#btn_primary match only buttons whose objectName is exactly that
// string, so a button gets the primary or danger look only after setObjectName. The text-transform
// in the group box title rule has no effect on its own; CapsGroupBox raises the title to capitals
// when it draws. Zero-height add-line and sub-line subcontrols leave the vertical scroll bar
// without arrow buttons, only the 6-pixel track and a handle at least 20 pixels tall.
const char* const DARK = R"(
QWidget {
    background-color: #0d1117;
    color: #c9d1d9;
    font-family: "Segoe UI", "Inter", sans-serif;
    font-size: 12px;
}
QMainWindow, QDialog {
    background-color: #0d1117;
}
QLabel {
    color: #c9d1d9;
    background: transparent;
}
QGroupBox {
    border: 1px solid #1e3a4a;
    border-radius: 6px;
    margin-top: 14px;
    padding: 10px 8px 8px 8px;
    color: #00d4d8;
    font-size: 10px;
    font-weight: bold;
    letter-spacing: 1px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    padding: 0 6px;
    text-transform: uppercase;
}
QPushButton {
    background-color: #161b22;
    color: #c9d1d9;
    border: 1px solid #30363d;
    border-radius: 5px;
    padding: 7px 14px;
    font-size: 12px;
}
QPushButton:hover {
    background-color: #1f2937;
    border-color: #00d4d8;
    color: #00d4d8;
}
QPushButton:pressed {
    background-color: #0d2233;
}
QPushButton:disabled {
    color: #30363d;
    border-color: #21262d;
    background-color: #0d1117;
}
QPushButton#btn_primary {
    background-color: #0d2233;
    color: #00d4d8;
    border: 1px solid #00d4d8;
    font-weight: bold;
}
QPushButton#btn_primary:hover {
    background-color: #0a3347;
}
QPushButton#btn_primary:pressed {
    background-color: #061a26;
}
QPushButton#btn_primary:disabled {
    background-color: #0d1117;
    color: #1e3a4a;
    border: 1px solid #1a2e3a;
    font-weight: normal;
}
QPushButton#btn_danger {
    background-color: #2d1b1b;
    color: #f85149;
    border: 1px solid #f85149;
    font-weight: bold;
}
QPushButton#btn_danger:hover {
    background-color: #3d2020;
}
QPushButton#btn_danger:pressed {
    background-color: #1e0f0f;
}
QPushButton#btn_danger:disabled {
    background-color: #0d1117;
    color: #2d1f1f;
    border: 1px solid #2d1f1f;
    font-weight: normal;
}
QComboBox {
    background-color: #161b22;
    color: #c9d1d9;
    border: 1px solid #30363d;
    border-radius: 5px;
    padding: 5px 10px;
}
QComboBox:hover {
    border-color: #00d4d8;
}
QComboBox::drop-down {
    border: none;
    width: 20px;
}
QComboBox::down-arrow {
    image: url(:/tarnvale/down_arrow.png);
    width: 8px;
    height: 5px;
    margin-right: 6px;
}
QTableView {
    background-color: #0a1520;
    alternate-background-color: #0d1a26;
    color: #c9d1d9;
    border: 1px solid #1e3a4a;
    border-radius: 6px;
    gridline-color: #13202c;
    selection-background-color: #1e3a4a;
    selection-color: #00d4d8;
    font-size: 12px;
}
QHeaderView::section {
    background-color: #0d1117;
    color: #4a5568;
    border: none;
    border-bottom: 1px solid #1e3a4a;
    padding: 2px 4px;
    font-size: 11px;
    font-weight: bold;
}
QTableCornerButton::section {
    background-color: #0d1117;
    border: none;
}
QComboBox QAbstractItemView {
    background-color: #161b22;
    color: #c9d1d9;
    border: 1px solid #30363d;
    selection-background-color: #1e3a4a;
    selection-color: #00d4d8;
    outline: none;
}
QLineEdit {
    background-color: #161b22;
    color: #c9d1d9;
    border: 1px solid #30363d;
    border-radius: 5px;
    padding: 5px 10px;
}
QLineEdit:focus {
    border-color: #00d4d8;
}
QMenuBar {
    background-color: #0d1117;
    color: #c9d1d9;
    border-bottom: 1px solid #21262d;
    padding: 2px 4px;
    font-size: 12px;
}
QMenuBar::item:selected {
    background-color: #161b22;
    border-radius: 4px;
}
QMenu {
    background-color: #161b22;
    color: #c9d1d9;
    border: 1px solid #30363d;
    border-radius: 5px;
}
QMenu::item {
    padding: 6px 20px;
}
QMenu::item:selected {
    background-color: #1e3a4a;
    color: #00d4d8;
}
QMenu::indicator {
    width: 12px;
    height: 12px;
    margin-left: 4px;
    border: 1px solid #8b949e;
    border-radius: 3px;
    background-color: #0d1117;
}
QMenu::indicator:checked {
    border-color: #00d4d8;
    background-color: #00d4d8;
}
QMenu::separator {
    height: 1px;
    background-color: #30363d;
    margin: 4px 0;
}
QStatusBar {
    background-color: #090d13;
    color: #00d4d8;
    font-family: "Consolas", "Courier New", monospace;
    font-size: 11px;
    border-top: 1px solid #1e3a4a;
}
QStatusBar::item {
    border: none;
}
QScrollBar:vertical {
    background-color: #0d1117;
    width: 6px;
    border-radius: 3px;
}
QScrollBar::handle:vertical {
    background-color: #30363d;
    border-radius: 3px;
    min-height: 20px;
}
QScrollBar::handle:vertical:hover {
    background-color: #00d4d8;
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0;
}
QToolTip {
    background-color: #161b22;
    color: #c9d1d9;
    border: 1px solid #30363d;
    border-radius: 4px;
    padding: 4px 8px;
}
)";

// Compares the whole word, case and blanks included, so "Connected" or " connected" falls through
// to MUTED, as does an empty view.
const char* state_colour(std::string_view state) {
    if (state == "connected") {
        return GREEN;
    }
    // A failed connection is shown like a closed one, both in RED.
    if (state == "disconnected" || state == "error") {
        return RED;
    }
    if (state == "connecting") {
        return AMBER;
    }
    // Any other word, including states this function does not know, gets the muted grey rather
    // than a state colour.
    return MUTED;
}

}  // namespace styles
