#pragma once

#include <QString>

// Names of files come from anyone who may write a shared folder, and reach
// a terminal, the journal and the window's dialogs. A character that could
// move the cursor, start an escape sequence, end the line or turn the text
// around is shown as an escape instead: "\n", "\r", "\t", "\x1b" for the
// other C0 controls, "\u0085", "\u2028", "\u202e" for the rest (the forms
// JSON also reads, so that JSON output passes through unchanged in meaning).

/// The name on one line: every such character escaped, line breaks too.
QString shownName(const QString& name);

/// A text of the tool's own, which may hold names: as shownName, except that
/// its line breaks and tabs stay.
QString shownText(const QString& text);
