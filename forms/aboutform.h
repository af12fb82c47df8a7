#pragma once
// The About form, in its own namespace (see settingsform.h for why). The
// toolkit headers the generated code uses are included first, outside it.
#include <QtCore/QVariant>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QVBoxLayout>

namespace about {
#include "ui_about.h"
} // namespace about
