#include "integrations/lyrics/LyricsTimeline.h"

#include <locale.h>
#include <algorithm>
#include <clocale>
#include <cstdlib>

namespace lyrics {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLineBreak(char c) {
    return c == '\n' || c == '\r';
}

// Minutes beyond this are clamped, so that a time can never be infinite minus infinite.
constexpr double kMaxMinutes = 1e15;

// The decimal integer at `p`, clamped to kMaxMinutes; 0 when there is no digit.
double leadingMinutes(std::string_view text, size_t p) {
    double minutes = 0;
    for (; p < text.size() && isDigit(text[p]); ++p) {
        minutes = std::min(kMaxMinutes, minutes * 10 + (text[p] - '0'));
    }
    return minutes;
}

// The end of the decimal number (digits, fraction, exponent) that starts with a digit at `p`.
size_t decimalNumberEnd(std::string_view text, size_t p) {
    const auto digitsEnd = [&text](size_t i) {
        while (i < text.size() && isDigit(text[i])) {
            ++i;
        }
        return i;
    };
    p = digitsEnd(p);
    if (p < text.size() && text[p] == '.') {
        p = digitsEnd(p + 1);
    }
    if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
        size_t exponent = p + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) {
            ++exponent;
        }
        if (exponent < text.size() && isDigit(text[exponent])) {
            p = digitsEnd(exponent);
        }
    }
    return p;
}

// The value of a decimal number whatever the process's locale says a decimal point is (a Qt
// front end sets the user's locale, and German lyrics would then lose their fractions).
double decimalValue(std::string_view number) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(number);
    return strtod_l(copy.c_str(), nullptr, cLocale);
}

}  // namespace

LyricsTimeline::LyricsTimeline(const std::map<double, std::string> &lines) {
    lines_.reserve(lines.size());
    for (const auto &[time, text] : lines) {
        lines_.push_back({time, text});
    }
}

bool LyricsTimeline::advance(uint32_t elapsedSeconds) {
    return advanceTo(elapsedSeconds);
}

bool LyricsTimeline::advanceTo(double t) {
    if (lines_.empty()) {
        return false;
    }
    const size_t before = index_;
    while (index_ + 1 < lines_.size() && t > lines_[index_ + 1].time) {
        ++index_;
    }
    return index_ != before;
}

LyricsTimeline parseLyrics(std::string_view text) {
    std::map<double, std::string> lines;
    const size_t end = text.size();
    size_t p = 0;
    std::vector<double> times;
    for (;;) {
        while (p < end && isLineBreak(text[p])) {
            ++p;
        }
        if (p == end) {
            break;
        }
        p = text.find('[', p);
        if (p == std::string_view::npos) {
            // Untagged text after the last line: it ends the lyrics, which keep what came before.
            break;
        }
        if (p + 1 == end || !isDigit(text[p + 1])) {
            // A tag without a time ([ti:...], [ar:...], [offset:...]) has no effect.
            while (p < end && !isLineBreak(text[p])) {
                ++p;
            }
            continue;
        }

        times.clear();
        while (p < end && text[p] == '[') {
            const double minutes = leadingMinutes(text, p + 1);
            const size_t colon = text.find(':', p + 1);
            if (colon == std::string_view::npos) {
                return {};
            }
            size_t q = colon + 1;
            const bool negative = q < end && text[q] == '-';
            if (negative) {
                ++q;
            }
            if (q == end || !isDigit(text[q])) {
                p = q;
                break;
            }
            const size_t numberEnd = decimalNumberEnd(text, q);
            const double seconds = decimalValue(text.substr(q, numberEnd - q));
            const size_t close = text.find(']', numberEnd);
            if (close == std::string_view::npos) {
                return {};
            }
            p = close + 1;
            while (p < end && text[p] == ' ') {
                ++p;
            }
            times.push_back(minutes * 60 + (negative ? -seconds : seconds));
        }
        if (times.empty()) {
            break;
        }

        size_t lineEnd = p;
        while (lineEnd < end && !isLineBreak(text[lineEnd]) &&
               !(text[lineEnd] == '[' && lineEnd + 1 < end && isDigit(text[lineEnd + 1]))) {
            ++lineEnd;
        }
        const std::string_view line = text.substr(p, lineEnd - p);
        for (double time : times) {
            lines.insert_or_assign(time, std::string(line));
        }
        p = lineEnd;
    }
    return LyricsTimeline(lines);
}

}  // namespace lyrics
