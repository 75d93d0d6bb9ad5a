#pragma once
// The few value types the clock code uses: its text, its events and the
// number conversions it reads its design captions with.
#include <QString>
#include <functional>

using String = QString;
using TNotifyEvent = std::function<void()>;

// Decimal text to a number, as the design captions hold them ("10", "00").
int StrToInt(const String& text);
// A number as decimal text, without leading zeros.
String IntToStr(long long value);
