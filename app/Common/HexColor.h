// Colours from hex text ("#34D178", "34D178", "0x34D178"): the low 24 bits of one hexadecimal
// number are red, green and blue; no shorthand, anything unreadable is black.
#pragma once

#include <QColor>
#include <QString>

namespace Ui {

QColor fromHex(const QString& text, double alpha = 1.0);

} // namespace Ui
