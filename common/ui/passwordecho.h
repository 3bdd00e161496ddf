#pragma once
// Password boxes show one "*" for every character typed, whatever mask the platform's style
// would draw.
class QLineEdit;

namespace ui {

inline constexpr char16_t PasswordMask = u'*';

// Puts the box in password mode with "*" as its mask.
void echoStars(QLineEdit* box);

} // namespace ui
