/*
 * Escapes characters that could disturb a terminal or text layout, one UTF-16 unit at a time;
 * shownName and shownText share escaped and differ only in whether newline and tab pass through.
 */
#include "core/shownname.h"

namespace {

// Controls (C0, DEL, C1), line and paragraph separators, and the marks that
// change the direction in which text is laid out.
bool unsafe(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x061c || c == 0x200e ||
         c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

QString escaped(const QString& text, bool keepLines) {
  QString shown;
  shown.reserve(text.size());
  for (const QChar qc : text) {
    const char16_t c = qc.unicode();
    // Units are tested singly, so surrogate halves are never unsafe and characters above U+FFFF
    // pass unchanged.
    if (!unsafe(c) || (keepLines && (c == u'\n' || c == u'\t'))) {
      shown += QChar(c);
    } else if (c == u'\n') {
      shown += QStringLiteral("\\n");
    } else if (c == u'\r') {
      shown += QStringLiteral("\\r");
    } else if (c == u'\t') {
      shown += QStringLiteral("\\t");
    } else if (c < 0x20) {
      shown += QStringLiteral("\\x") + QString::number(c, 16).rightJustified(2, u'0');
    } else {
      shown += QStringLiteral("\\u") + QString::number(c, 16).rightJustified(4, u'0');
    }
  }
  return shown;
}

}  // namespace

QString shownName(const QString& name) { return escaped(name, false); }

QString shownText(const QString& text) { return escaped(text, true); }
