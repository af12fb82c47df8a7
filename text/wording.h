#pragma once
// Pieces the texts of text/ share: what a server, a proxy or a provider
// said (and the names they gave) made fit for a sentence of ours, and
// sentences put after each other. Pure functions of their inputs and the
// current translation.
#include <QString>
#include <QStringList>

// One line: control and format characters and line breaks as blanks, runs
// of blanks as one, no blanks at either end, at most 300 characters (a
// longer text is cut and ends in "…").
QString one_line(const QString &text);

// "The server answered: “…”" with the text as one_line() makes it; empty
// when the server said nothing.
QString server_answered(const QString &said);

// The non-empty sentences after each other, a blank between them except
// after a full stop that carries its own space (Chinese and Japanese).
QString sentences(const QStringList &parts);
