#pragma once
#include <cstdint>

class QColor;
class QPalette;

// A colour as the clock names it: a fixed RGB value, or one of the platform's
// own colours, which is looked up in the palette each time it is drawn.
class TColor {
public:
    enum class Source : std::uint8_t { Rgb, WindowText, BtnFace };

    constexpr TColor() = default; // black
    constexpr explicit TColor(Source source) : m_source(source) {}
    static constexpr TColor fromRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        return TColor(Source::Rgb, (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b);
    }

    constexpr Source source() const { return m_source; }
    constexpr std::uint32_t rgb() const { return m_rgb; }

    friend constexpr bool operator==(TColor a, TColor b)
    {
        return a.m_source == b.m_source && a.m_rgb == b.m_rgb;
    }
    friend constexpr bool operator!=(TColor a, TColor b) { return !(a == b); }

    // What this colour is on screen against the given palette.
    QColor resolved(const QPalette& palette) const;

private:
    constexpr TColor(Source source, std::uint32_t rgb) : m_source(source), m_rgb(rgb) {}
    Source m_source = Source::Rgb;
    std::uint32_t m_rgb = 0;
};

inline constexpr TColor clWindowText{TColor::Source::WindowText};
// The face of buttons and the background of windows and panels: text in it vanishes.
inline constexpr TColor clBtnFace{TColor::Source::BtnFace};
inline constexpr TColor clRed = TColor::fromRgb(255, 0, 0);
inline constexpr TColor clLime = TColor::fromRgb(0, 255, 0);
inline constexpr TColor clYellow = TColor::fromRgb(255, 255, 0);
