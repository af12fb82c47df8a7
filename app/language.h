#pragma once
class QString;
class QWidget;
class SettingsStore;

// Shows the language chooser over the files of the lang folder; stores the
// confirmed choice as `language` (and saves the settings). True when a
// non-empty entry was stored.
bool select_language(SettingsStore &settings, QWidget *parentwindow);

// Puts the toolkit's own captions (standard buttons, the file dialog, the
// edit menus) into `language`, replacing those of an earlier call; English
// captions where the system has no translation for it.
void apply_toolkit_translation(const QString &language);
