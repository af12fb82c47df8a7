/*
 * Turns a theme name into colours: a full style sheet for the widgets, one colour for links, and a
 * small set for charts. The style sheet comes from a single template whose markers fill_template()
 * replaces with the entries of a palette, and each finished sheet is kept for the life of the
 * program. Chart colours are read straight from the same palettes, while the link colour is
 * written out separately. The template and the two palettes belong together: a marker added to the
 * template needs an entry in both tables.
 */
#include "app/theme.h"

#include <QHash>

namespace {

// One sheet for both themes; the @name@ markers are filled from a palette.
// Keeping the rules in one place keeps the two themes consistent.
const char *const sheet_template = R"QSS(
/* ---- base ---------------------------------------------------------- */
QWidget {
    color: @text@;
    background-color: @window@;
    selection-background-color: @selection@;
    selection-color: @selection_text@;
}
QWidget:disabled {
    color: @disabled_text@;
}
QMainWindow, QDialog, QMessageBox, QInputDialog {
    background-color: @window@;
}
QMainWindow::separator {
    background-color: @border@;
    width: 1px;
    height: 1px;
}
QLabel, QCheckBox, QRadioButton {
    background-color: transparent;
}
QAbstractScrollArea::corner {
    background-color: @window@;
    border: none;
}

/* ---- menu bar and menus -------------------------------------------- */
QMenuBar {
    background-color: @bar@;
    border-bottom: 1px solid @border@;
    padding: 2px;
}
QMenuBar::item {
    background-color: transparent;
    padding: 4px 10px;
    border-radius: 4px;
}
QMenuBar::item:selected {
    background-color: @hover@;
}
QMenuBar::item:pressed {
    background-color: @selection@;
    color: @selection_text@;
}
QMenu {
    background-color: @base@;
    border: 1px solid @border_strong@;
    padding: 4px;
}
QMenu::item {
    background-color: transparent;
    padding: 5px 24px 5px 10px;
    border-radius: 4px;
}
QMenu::item:selected {
    background-color: @accent@;
    color: @accent_text@;
}
QMenu::item:disabled {
    color: @disabled_text@;
}
QMenu::icon {
    padding-left: 6px;
}
QMenu::separator {
    height: 1px;
    background-color: @border@;
    margin: 4px 8px;
}

/* ---- tool bar and status bar --------------------------------------- */
QToolBar {
    background-color: @bar@;
    border: none;
    border-bottom: 1px solid @border@;
    padding: 3px;
    spacing: 4px;
}
QToolBar::separator {
    background-color: @border_strong@;
    width: 1px;
    margin: 6px 5px;
}
QToolButton {
    background-color: transparent;
    border: 1px solid transparent;
    border-radius: 5px;
    padding: 3px;
}
QToolButton:hover {
    background-color: @hover@;
    border-color: @border@;
}
QToolButton:pressed, QToolButton:checked {
    background-color: @pressed@;
    border-color: @accent@;
}
QStatusBar {
    background-color: @bar@;
    border-top: 1px solid @border@;
    color: @text@;
}
QStatusBar::item {
    border: none;
}
QStatusBar QLabel {
    color: @text@;
}

/* ---- group boxes ----------------------------------------------------- */
QGroupBox {
    background-color: @panel@;
    border: 1px solid @border@;
    border-radius: 6px;
    margin-top: 14px;
    padding: 10px 6px 6px 6px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 10px;
    padding: 0px 4px;
    color: @title@;
    background-color: transparent;
}
QGroupBox:disabled {
    border-color: @border_disabled@;
}
QGroupBox::title:disabled {
    color: @disabled_text@;
}

/* ---- text input -------------------------------------------------------- */
QLineEdit, QPlainTextEdit, QTextEdit {
    background-color: @base@;
    color: @text@;
    border: 1px solid @border_strong@;
    border-radius: 4px;
}
QLineEdit {
    padding: 4px 6px;
    min-height: 18px;
}
QPlainTextEdit, QTextEdit {
    padding: 3px;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus {
    border-color: @accent@;
}
QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled {
    background-color: @base_disabled@;
    color: @disabled_text@;
    border-color: @border_disabled@;
}

/* ---- combo boxes ------------------------------------------------------ */
QComboBox {
    background-color: @button@;
    color: @text@;
    border: 1px solid @border_strong@;
    border-radius: 4px;
    padding: 4px 8px;
    min-height: 18px;
}
QComboBox:editable {
    background-color: @base@;
}
QComboBox:hover {
    border-color: @accent@;
}
QComboBox:focus, QComboBox:on {
    border-color: @accent@;
}
QComboBox:disabled {
    background-color: @base_disabled@;
    color: @disabled_text@;
    border-color: @border_disabled@;
}
QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: center right;
    width: 22px;
    border: none;
    border-left: 1px solid @border@;
    background-color: transparent;
}
QComboBox::down-arrow {
    width: 10px;
    height: 10px;
    image: url(@arrow@);
}
QComboBox::down-arrow:disabled {
    image: url(combo_arrow_disabled.png);
}
QComboBox QLineEdit {
    background-color: transparent;
    border: none;
    padding: 0px;
    min-height: 0px;
}
QComboBox QAbstractItemView {
    background-color: @base@;
    color: @text@;
    border: 1px solid @border_strong@;
    selection-background-color: @accent@;
    selection-color: @accent_text@;
    outline: 0px;
}

/* ---- date boxes and their calendar ------------------------------------ */
QDateEdit {
    background-color: @base@;
    color: @text@;
    border: 1px solid @border_strong@;
    border-radius: 4px;
    padding: 3px 4px;
    min-height: 18px;
}
QDateEdit:hover, QDateEdit:focus {
    border-color: @accent@;
}
QDateEdit:disabled {
    background-color: @base_disabled@;
    color: @disabled_text@;
    border-color: @border_disabled@;
}
QDateEdit::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: center right;
    width: 22px;
    border: none;
    border-left: 1px solid @border@;
    background-color: transparent;
}
QDateEdit::down-arrow {
    width: 10px;
    height: 10px;
    image: url(@arrow@);
}
QDateEdit::down-arrow:disabled {
    image: url(combo_arrow_disabled.png);
}
QCalendarWidget QWidget#qt_calendar_navigationbar {
    background-color: @bar@;
    border-bottom: 1px solid @border@;
}
QCalendarWidget QToolButton {
    color: @text@;
    background-color: transparent;
    border: none;
    padding: 3px 6px;
}
QCalendarWidget QToolButton:hover {
    background-color: @hover@;
}
QCalendarWidget QAbstractItemView {
    background-color: @base@;
    color: @text@;
    selection-background-color: @accent@;
    selection-color: @accent_text@;
    outline: 0px;
}
QCalendarWidget QAbstractItemView:disabled {
    color: @disabled_text@;
}

/* ---- lists and tables ------------------------------------------------- */
QListView, QTableView {
    background-color: @base@;
    alternate-background-color: @base_alt@;
    color: @text@;
    border: 1px solid @border_strong@;
    border-radius: 4px;
    outline: 0px;
}
QTableView {
    gridline-color: @grid@;
    border-radius: 0px;
}
QListView::item {
    padding: 3px 4px;
}
QListView::item:hover, QTableView::item:hover {
    background-color: @hover@;
}
QListView::item:selected, QTableView::item:selected {
    background-color: @selection@;
    color: @selection_text@;
}
QListView:disabled, QTableView:disabled {
    background-color: @base_disabled@;
    color: @disabled_text@;
    border-color: @border_disabled@;
}
QHeaderView {
    background-color: @header@;
    border: none;
}
QHeaderView::section {
    background-color: @header@;
    color: @text@;
    padding: 4px 6px;
    border: none;
    border-right: 1px solid @border@;
    border-bottom: 1px solid @border@;
}
QHeaderView::section:disabled {
    color: @disabled_text@;
}
QTableCornerButton::section {
    background-color: @header@;
    border: none;
    border-right: 1px solid @border@;
    border-bottom: 1px solid @border@;
}

/* ---- check indicators (check boxes, list and table items) -------------- */
QCheckBox, QRadioButton {
    spacing: 6px;
}
QCheckBox::indicator, QListView::indicator, QTableView::indicator {
    width: 14px;
    height: 14px;
    border: 1px solid @indicator_border@;
    border-radius: 3px;
    background-color: @base@;
}
QCheckBox::indicator:hover, QListView::indicator:hover, QTableView::indicator:hover {
    border-color: @accent@;
}
QCheckBox::indicator:checked, QListView::indicator:checked, QTableView::indicator:checked {
    background-color: @accent@;
    border-color: @accent@;
    image: url(check.png);
}
QCheckBox::indicator:indeterminate, QListView::indicator:indeterminate, QTableView::indicator:indeterminate {
    background-color: @indicator_partial@;
    border-color: @accent@;
}
QCheckBox::indicator:disabled, QListView::indicator:disabled, QTableView::indicator:disabled {
    background-color: @base_disabled@;
    border-color: @border_disabled@;
}
QCheckBox::indicator:checked:disabled, QListView::indicator:checked:disabled, QTableView::indicator:checked:disabled {
    background-color: @accent_disabled@;
    border-color: @accent_disabled@;
}
/* Radio buttons: round, the choice a ring of the accent colour. */
QRadioButton::indicator {
    width: 14px;
    height: 14px;
    border: 1px solid @indicator_border@;
    border-radius: 8px;
    background-color: @base@;
}
QRadioButton::indicator:hover {
    border-color: @accent@;
}
QRadioButton::indicator:checked {
    width: 8px;
    height: 8px;
    border: 4px solid @accent@;
}
QRadioButton::indicator:disabled {
    background-color: @base_disabled@;
    border-color: @border_disabled@;
}
QRadioButton::indicator:checked:disabled {
    border-color: @accent_disabled@;
}

/* ---- buttons ------------------------------------------------------------ */
QPushButton {
    background-color: @button@;
    color: @text@;
    border: 1px solid @border_strong@;
    border-radius: 4px;
    padding: 5px 14px;
    min-width: 64px;
}
QPushButton:hover {
    background-color: @button_hover@;
    border-color: @accent@;
}
QPushButton:focus {
    border-color: @accent@;
}
QPushButton:default {
    border: 2px solid @accent@;
    padding: 4px 13px;
}
QPushButton:pressed {
    background-color: @pressed@;
    border-color: @accent_pressed@;
}
QPushButton:disabled {
    background-color: @base_disabled@;
    color: @disabled_text@;
    border-color: @border_disabled@;
}

/* ---- scroll bars ---------------------------------------------------------- */
QScrollBar:vertical {
    background-color: @scroll_track@;
    width: 12px;
    margin: 0px;
    border: none;
}
QScrollBar:horizontal {
    background-color: @scroll_track@;
    height: 12px;
    margin: 0px;
    border: none;
}
QScrollBar::handle:vertical {
    background-color: @scroll_handle@;
    min-height: 28px;
    margin: 2px;
    border-radius: 4px;
}
QScrollBar::handle:horizontal {
    background-color: @scroll_handle@;
    min-width: 28px;
    margin: 2px;
    border-radius: 4px;
}
QScrollBar::handle:hover {
    background-color: @scroll_handle_hover@;
}
QScrollBar::add-line, QScrollBar::sub-line {
    width: 0px;
    height: 0px;
    border: none;
    background: none;
}
QScrollBar::add-page, QScrollBar::sub-page {
    background: none;
}

/* ---- progress, tool tips ---------------------------------------------- */
QProgressBar {
    background-color: @base@;
    color: @text@;
    border: 1px solid @border_strong@;
    border-radius: 4px;
    text-align: center;
    min-height: 16px;
}
QProgressBar::chunk {
    background-color: @accent@;
    border-radius: 3px;
}
QToolTip {
    background-color: @tooltip@;
    color: @tooltip_text@;
    border: 1px solid @border_strong@;
    border-radius: 3px;
    padding: 3px;
}
)QSS";

using Palette = QHash<QString, QString>;

// Maps a marker's name, without its @ signs, to the text put in its place. Most entries are
// colours, but arrow is an image file name that lands inside url(). The keys must match those of
// dark_palette(): a marker with no entry stays in the sheet as it is, and a chart colour with no
// entry comes out invalid.
const Palette &light_palette()
{
    // Static, so the table is built once, at the first call, and outlives each caller's reference
    // to it. Text fields (base) are brighter than the window around them here, and fade towards
    // the window's grey when disabled. accent_disabled and indicator_partial hold the same colour
    // but mark different states, so either can change alone.
    static const Palette p{
        {"text", "#1f2328"},           {"window", "#f2f3f5"},
        {"panel", "#f7f8fa"},          {"bar", "#fbfbfc"},
        {"base", "#ffffff"},           {"base_alt", "#f5f7fa"},
        {"base_disabled", "#eceef1"},  {"disabled_text", "#7b828c"},
        {"border", "#d3d7dd"},         {"border_strong", "#aab1bb"},
        {"border_disabled", "#d9dce1"}, {"title", "#2a5db0"},
        {"accent", "#2f6fd6"},         {"accent_pressed", "#2453a3"},
        {"accent_text", "#ffffff"},    {"accent_disabled", "#9fb8e3"},
        {"selection", "#cfe0fb"},      {"selection_text", "#10233f"},
        {"hover", "#e6eefb"},          {"pressed", "#d3e1f7"},
        {"button", "#ffffff"},         {"button_hover", "#f0f5fd"},
        {"header", "#e9ecf0"},         {"grid", "#e1e4e8"},
        {"indicator_border", "#7d8591"}, {"indicator_partial", "#9fb8e3"},
        {"scroll_track", "#eef0f2"},   {"scroll_handle", "#c2c7ce"},
        {"scroll_handle_hover", "#a4abb5"},
        {"tooltip", "#fffbe6"},        {"tooltip_text", "#1f2328"},
        {"arrow", "combo_arrow_light.png"},
    };
    // Handed out by reference without a copy; const keeps one caller from changing the colours
    // that others read.
    return p;
}

// The dark counterpart, with the same 32 keys as light_palette(). Rename, add or remove a key in
// both tables together, since the template and theme_chart_colors() look up the same names
// whichever theme is chosen.
const Palette &dark_palette()
{
    // Depth is reversed within the dark range: fields (base) are darker than the window, and a
    // disabled field becomes lighter, from #17191c to #232529, to blend into it. arrow names a
    // different image from the light one, while the template names the disabled arrow's image
    // directly, so both themes share that one.
    static const Palette p{
        {"text", "#e4e6e9"},           {"window", "#202327"},
        {"panel", "#25282d"},          {"bar", "#1b1d21"},
        {"base", "#17191c"},           {"base_alt", "#1d2024"},
        {"base_disabled", "#232529"},  {"disabled_text", "#7d838c"},
        {"border", "#3a3f46"},         {"border_strong", "#535a64"},
        {"border_disabled", "#33373d"}, {"title", "#8fb8ff"},
        {"accent", "#4a8af4"},         {"accent_pressed", "#3a72d0"},
        {"accent_text", "#ffffff"},    {"accent_disabled", "#3b557f"},
        {"selection", "#2e4a76"},      {"selection_text", "#ffffff"},
        {"hover", "#2c3139"},          {"pressed", "#2a3b58"},
        {"button", "#2c3036"},         {"button_hover", "#343941"},
        {"header", "#2a2e34"},         {"grid", "#30343a"},
        {"indicator_border", "#8a929d"}, {"indicator_partial", "#3b557f"},
        {"scroll_track", "#1d2024"},   {"scroll_handle", "#474d56"},
        {"scroll_handle_hover", "#5d646f"},
        {"tooltip", "#30343b"},        {"tooltip_text", "#eceff1"},
        {"arrow", "combo_arrow_dark.png"},
    };
    // The same lifetime as the light table: the reference stays valid until the program ends.
    return p;
}

// Replaces each marker that has a palette entry, wherever it occurs. With the light palette,
// "border: 2px solid @accent@;" becomes "border: 2px solid #2f6fd6;". The palette is only read,
// and the result is a new string.
QString fill_template(const Palette &p)
{
    // Each byte of the template becomes one character here, so the template should stay plain
    // ASCII: a character stored as two UTF-8 bytes would turn into two wrong ones.
    QString out = QString::fromLatin1(sheet_template);
    // QHash gives its entries in no fixed order, so the result must not depend on it. It doesn't,
    // because no value contains an @ that a later pass could take for a marker. The @ on both
    // sides makes a key match whole names only: replacing @text@ leaves @selection_text@ alone,
    // and @border@ leaves @border_strong@ alone.
    for (auto it = p.cbegin(); it != p.cend(); ++it)
        out.replace(QLatin1Char('@') + it.key() + QLatin1Char('@'), it.value());
    // Nothing checks for markers left over. A misspelt one reaches Qt as literal text, so look for
    // a remaining @ in the result after changing the template.
    return out;
}

} // namespace

// Picks the palette and returns its filled sheet. Filling scans the long template once for every
// key, 32 times in all, so it is done at most once per theme, and switching from light to dark and
// back costs two fills, not three.
QString theme_stylesheet(const QString &name)
{
    // The only name tested for. The comparison is case-sensitive, so "Dark" falls through to the
    // light sheet below.
    if (name == QLatin1String("dark")) {
        // Filled the first time the dark theme is asked for, and not at all in a session that
        // stays light. C++ runs this initialisation once even if two threads arrive together.
        // Later changes to a palette would not show in a sheet already kept.
        static const QString dark = fill_template(dark_palette());
        // Returning by value is cheap: QString shares its data until one of the copies is changed.
        return dark;
    }
    // Reached for every other name, known or not, so there is no error to report and no empty
    // sheet to handle. It has its own static, apart from the dark one, so both sheets can be held
    // at once.
    static const QString light = fill_template(light_palette());
    // The caller's copy is independent: changing it does not touch the sheet kept here.
    return light;
}

// Gives the colour as text, ready to be put into a label's markup, unlike the QColor values of
// theme_chart_colors().
QString theme_link_color(const QString &name)
{
    // These are the same values as the title entries of the two palettes, but repeated by hand. If
    // title changes and links should still match the group box titles, change them here too.
    return name == QLatin1String("dark") ? QStringLiteral("#8fb8ff") : QStringLiteral("#2a5db0");
}

// Takes five palette entries as QColor values. They are looked up and parsed anew at each call, so
// nothing is kept here and the caller owns the result.
ChartColors theme_chart_colors(const QString &name)
{
    // A reference is enough, as both tables are static and outlive this call.
    const Palette &p = name == QLatin1String("dark") ? dark_palette() : light_palette();
    // Looks up one entry and parses its #rrggbb text. A misspelt key gives an empty string and so
    // an invalid QColor, with no error, so the keys below must match the palettes exactly. It
    // suits colour entries only, not arrow.
    const auto c = [&p](const char *key) { return QColor(p.value(QLatin1String(key))); };
    // Filled by position, so the order must follow the fields of ChartColors: background, text,
    // grid, axis, bar. The last one, the chart's bars, takes accent; the palette's own bar entry
    // is the background of menu, tool and status bars.
    return ChartColors{c("base"), c("text"), c("grid"), c("border_strong"), c("accent")};
}
