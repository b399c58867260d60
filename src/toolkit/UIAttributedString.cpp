/*
 * Maps numeric codes to the enums; out-of-range codes such as -1 or 7 fall back to Left or
 * TruncateTail.
 */
#include "toolkit/UIAttributedString.h"

UITextAlignment UIAttributedString::alignmentForCode(int code) {
    return code >= 0 && code <= 3 ? static_cast<UITextAlignment>(code) : UITextAlignment::Left;
}

UILineBreakMode UIAttributedString::lineBreakModeForCode(int code) {
    return code >= 0 && code <= 5 ? static_cast<UILineBreakMode>(code)
                                  : UILineBreakMode::TruncateTail;
}
