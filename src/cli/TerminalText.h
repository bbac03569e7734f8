#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// Text from outside (process and folder names, project names, arguments echoed in errors) on
// its way to a terminal. Anyone can name a process or a folder, so such text must not move the
// cursor, clear the screen, break a line or reorder what follows it.
namespace TerminalText {

// One line of plain text, as VisibleText::sanitized() makes it: every control character
// (C0, DEL, C1, line breaks included) becomes "?"; bidirectional controls and every other
// invisible character show as "<U+XXXX>", except what makes an emoji (a joiner between two,
// VS16 after one); a lone surrogate becomes U+FFFD. Its UTF-8 is always valid.
QString sanitized(QStringView text);

// The same characters in a JSON document written as \uXXXX escapes: the document still reads
// as the same data, and a terminal that shows it is safe.
QByteArray sanitizedJson(const QByteArray &json);

// Whether the character is one that sanitized() never lets through as itself.
bool isHidden(char32_t c);

} // namespace TerminalText
