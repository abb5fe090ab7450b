// See HexColor.h.
#include "HexColor.h"

namespace Ui {

QColor fromHex(const QString& text, double alpha)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1Char('#'))) {
        digits.remove(0, 1);
    }
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        digits.remove(0, 2);
    }
    // Like a scanner: the longest run of hex digits at the start; values beyond 32 bits saturate.
    quint64 value = 0;
    for (const QChar c : digits) {
        const int digit = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        if (digit < 0) {
            break;
        }
        value = qMin<quint64>(value * 16 + static_cast<quint64>(digit), 0xFFFFFFFFull);
    }
    const auto part = [value](int shift) { return static_cast<int>((value >> shift) & 0xFF) / 255.0; };
    return QColor::fromRgbF(static_cast<float>(part(16)), static_cast<float>(part(8)), static_cast<float>(part(0)),
                            static_cast<float>(alpha));
}

} // namespace Ui
