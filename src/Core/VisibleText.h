#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// Text from outside (process, project and folder names) on its way to the screen, in the
// terminal and in the popover alike. Anyone can name a process or a folder, so such text must
// not move a terminal's cursor, break a line, reorder what follows it, or hide characters that
// take no room and change what the name reads as.
namespace VisibleText {

// Every control character (C0, DEL, C1, line breaks included) becomes "?"; the line and
// paragraph separators and every default-ignorable code point (bidirectional controls,
// zero-width characters, variation selectors, tag characters, the Hangul fillers…) show as
// "<U+XXXX>", except a zero-width joiner between two emoji and VS16 after one, which make
// the emoji what it is; a lone surrogate becomes U+FFFD. Its UTF-8 is always valid.
QString sanitized(QStringView text);

// The text's code points, a lone surrogate as U+FFFD.
QList<char32_t> codePoints(QStringView text);

// Whether sanitized() lets `c` through as itself, in no context.
bool isHidden(char32_t c);
// Whether the hidden character at `index` of `text` is part of an emoji sequence and stays.
bool staysInEmoji(const QList<char32_t> &text, qsizetype index);

bool isDefaultIgnorable(char32_t c);
bool isExtendedPictographic(char32_t c);

} // namespace VisibleText
