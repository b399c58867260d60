#pragma once

#include <cstddef>
#include <string_view>

// The animatable properties of a layer.
enum class UILayerProperty {
    Position,
    Bounds,
    Opacity,
    BackgroundColor,
    CornerRadius,
    Transform,
    ZPosition,
    Contents,
};

inline constexpr std::size_t kUILayerPropertyCount = 8;

// Animation keys under which the panel adds its explicit animations.
inline constexpr std::string_view kOpacityAnimationKey = "opacityAnimation";
inline constexpr std::string_view kPositionAnimationKey = "positionAnimation";
inline constexpr std::string_view kContentsAnimationKey = "contentsAnimation";
inline constexpr std::string_view kViewToBeRemovedAnimationKey = "viewToBeRemoved";

// The key path of a property: the key an implicit animation of it is added under.
constexpr std::string_view keyPath(UILayerProperty property) {
    constexpr std::string_view names[kUILayerPropertyCount] = {
        "position",     "bounds",    "opacity",   "backgroundColor",
        "cornerRadius", "transform", "zPosition", "contents"};
    return names[static_cast<std::size_t>(property)];
}
