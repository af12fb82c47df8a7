#pragma once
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
