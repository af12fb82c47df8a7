#pragma once
#include <QColor>
#include <QString>

// The style-sheet provider: the application-wide style sheet of a theme.
// Known names are "light" and "dark", compared exactly; any other name
// ("Light", "", a name from an old configuration) gives the light sheet,
// so the program always has a complete, readable look.
//
// The sheets cover every widget kind the program shows. Checked item and
// check box indicators are drawn as filled accent boxes with the tick image
// "check.png" from the current folder (the resource folder after start-up);
// without that file the filled box alone still marks the checked state.
QString theme_stylesheet(const QString &name);

// Style sheets cannot colour links inside rich-text labels (they take the
// palette's Link role); labels that show links use this colour in their
// markup so links stay readable on both themes. Same name rule as above.
QString theme_link_color(const QString &name);

// Charts draw themselves, not through the style sheet: their colours from
// the same palette. Same name rule as above.
struct ChartColors {
    QColor background;  // the chart's area
    QColor text;        // titles and labels
    QColor grid;
    QColor axis;        // axis lines
    QColor bar;
};
ChartColors theme_chart_colors(const QString &name);
