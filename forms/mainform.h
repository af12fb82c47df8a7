#pragma once
// The generated main window form (class Ui_MainWindow, translation context
// "MainWindow"). Icons are plain file names, found in the current folder,
// which start-up makes the resource folder.
#include "ui_main.h"
