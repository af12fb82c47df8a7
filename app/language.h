#pragma once
class QWidget;

// Shows the language chooser over the files of the lang folder; stores the
// confirmed choice as `language`. True when a non-empty entry was stored.
bool select_language(QWidget *parentwindow);
