#pragma once
// The settings form. Both dialog forms generate a class named Ui_Dialog (their
// translation context is "Dialog"), so each lives in its own namespace to keep
// the two definitions apart. The toolkit headers the generated code uses are
// included first, outside the namespace.
#include <QtCore/QVariant>
#include <QtGui/QIcon>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QVBoxLayout>

namespace settings {
#include "ui_settings.h"
} // namespace settings
