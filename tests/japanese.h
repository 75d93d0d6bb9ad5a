#pragma once
// Whether a text would be unreadable to a speaker who reads no Japanese:
// kana, kanji, and the wide punctuation and spaces that go with them.
#include <QString>

namespace japanese {

inline bool isJapanese(QChar c)
{
    const char16_t u = c.unicode();
    return c.script() == QChar::Script_Hiragana || c.script() == QChar::Script_Katakana
           || c.script() == QChar::Script_Han || (u >= 0x3000 && u <= 0x303f) // 、。「」 and the wide space
           || (u >= 0xff00 && u <= 0xffef);                                    // full-width forms: ：（）
}

// The Japanese characters of a text, in order; empty when it has none.
inline QString in(const QString& text)
{
    QString found;
    for (const QChar c : text)
        if (isJapanese(c))
            found += c;
    return found;
}

} // namespace japanese
