#pragma once

#include <QIcon>
#include <QPixmap>

namespace quorvel {

// Icons by their resource number: 128 (window), 138, 139, 140, 143, 144, 145,
// 164, 168. A number without an icon gives a null icon.
QIcon LoadIcon(int id);

// The power buttons' pictures by number, 150 x 149 pixels: 133 state unknown,
// 134 off, 135 on.
QPixmap LoadPicture(int id);

inline constexpr int kPictureWidth = 150;
inline constexpr int kPictureHeight = 149;

} // namespace quorvel
