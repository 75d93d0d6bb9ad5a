/*
 * Resolves a colour against the caller's palette: BtnFace reads the Window role, so it matches
 * window backgrounds.
 */
#include "colors.h"

#include <QColor>
#include <QPalette>

QColor TColor::resolved(const QPalette& palette) const
{
    switch (m_source) {
    case Source::WindowText:
        return palette.color(QPalette::WindowText);
    case Source::BtnFace:
        return palette.color(QPalette::Window);
    case Source::Rgb:
        break;
    }
    return QColor::fromRgb(m_rgb);
}
