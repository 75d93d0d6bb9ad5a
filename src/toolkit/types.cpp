/*
 * Converts between decimal text and numbers; unreadable or overflowing text gives 0.
 */
#include "types.h"

int StrToInt(const String& text)
{
    return text.trimmed().toInt(nullptr, 10);
}

String IntToStr(long long value)
{
    return QString::number(value);
}
