#pragma once
// The item data role under which the window's and the dialogs' combo boxes
// keep each item's key (what the configuration stores and the code decides
// by), apart from the translated text they show.
#include <Qt>

constexpr int kComboKeyRole = Qt::UserRole;
